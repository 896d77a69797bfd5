/*
 * Turns finished thumbnails into escaped, tab-separated lines, appends them to a text file with a
 * sync, and reads them back at the next start to fill the favorites lists. Formatting and parsing
 * mirror each other, and a line that does not parse is dropped without stopping the rest. Recovery
 * groups the lines by list and deletes the file when no list failed. FinishedThumbnailRecord
 * brackets one run: begin notes the file's size, add appends, and end cuts back to that size, so
 * the lines of earlier runs survive.
 */
#include "FinishedThumbnails.h"
#include "HostTextFile.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

juce::File getFinishedThumbnailsFile (const juce::File& hostDirectory)
{
    return hostDirectory.getChildFile ("ThumbnailGenerator-Finished.txt");
}

//==============================================================================
namespace
{
constexpr int fieldCount = 5;

// The backslash is doubled first. Done last, it would also double the backslashes that the other
// replacements add, and a tab would come back as a backslash and a "t".
juce::String escapeField (const juce::String& field)
{
    return field.replace ("\\", "\\\\").replace ("\t", "\\t").replace ("\n", "\\n").replace ("\r", "\\r");
}

std::optional<juce::String> unescapeField (const juce::String& field)
{
    juce::String text;

    for (auto p = field.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c != '\\')
        {
            text << juce::String::charToString (c);
            continue;
        }

        // A backslash at the very end escapes nothing. The whole field is refused here, before the
        // switch would step past the terminator.
        if (p.isEmpty())
            return std::nullopt;

        switch (p.getAndAdvance())
        {
            case '\\': text << "\\"; break;
            case 't':  text << "\t"; break;
            case 'n':  text << "\n"; break;
            case 'r':  text << "\r"; break;
            default:   return std::nullopt;
        }
    }

    return text;
}

// Nine digits at most keep the value at 999999999 or below, under the int limit of 2147483647. The
// digits-only test also refuses signs and blanks.
std::optional<int> parseIndex (const juce::String& field)
{
    if (field.isEmpty() || field.length() > 9 || ! field.containsOnly ("0123456789"))
        return std::nullopt;

    return field.getIntValue();
}

std::optional<FinishedThumbnail> parseLine (const juce::String& line)
{
    juce::StringArray fields;

    // Empty fields are kept: two tabs in a row yield an empty field between them, so the count
    // below stays honest. Tabs within paths were escaped, so each raw tab is a separator.
    for (int start = 0;;)
    {
        const auto tab = line.indexOfChar (start, '\t');
        fields.add (line.substring (start, tab < 0 ? line.length() : tab));

        if (tab < 0)
            break;

        start = tab + 1;
    }

    if (fields.size() != fieldCount)
        return std::nullopt;

    const auto listPath = unescapeField (fields[0]);
    const auto group = parseIndex (fields[1]);
    const auto position = parseIndex (fields[2]);
    const auto presetPath = unescapeField (fields[3]);
    const auto thumbnailPath = unescapeField (fields[4]);

    // The absolute path test also refuses an empty list or thumbnail path, while the preset path
    // only needs to hold some text. The optionals are tested first, since the later conditions
    // dereference them.
    if (! (listPath && group && position && presetPath && thumbnailPath) || presetPath->isEmpty()
        || ! juce::File::isAbsolutePath (*listPath) || ! juce::File::isAbsolutePath (*thumbnailPath))
        return std::nullopt;

    return FinishedThumbnail { *listPath, { *presetPath, *group, *position, *thumbnailPath } };
}

// A new file's name reaches the disk with its folder.
void syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    // Best effort: a failure here does not reach the caller, whose line is already synced by this
    // time.
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

// Judges the file by its leading bytes, not by its extension, and does not decode the picture. A
// missing file fails at openedOk.
bool isJpegFile (const juce::String& path)
{
    juce::FileInputStream stream { juce::File (path) };
    return stream.openedOk() && juce::JPEGImageFormat().canUnderstand (stream);
}
}

// parseLine picks the fields by position, so order and count here must stay in step with it and
// with fieldCount. A changed layout would make it drop or misread the lines already on disk.
juce::String formatFinishedThumbnail (const FinishedThumbnail& thumbnail)
{
    const auto& writeBack = thumbnail.writeBack;
    return escapeField (thumbnail.listPath) + "\t" + juce::String (writeBack.groupIndex) + "\t"
         + juce::String (writeBack.presetIndex) + "\t" + escapeField (writeBack.presetPath) + "\t"
         + escapeField (writeBack.thumbnailPath) + "\n";
}

std::vector<FinishedThumbnail> parseFinishedThumbnails (const juce::MemoryBlock& bytes)
{
    std::vector<FinishedThumbnail> thumbnails;
    const auto* data = static_cast<const char*> (bytes.getData());

    // Each line is taken up to its "\n"; what follows the last one is a line cut short.
    for (size_t start = 0, end = 0; end < bytes.getSize(); ++end)
    {
        // For "ab", a break and "cd", the loop takes "ab" at end 2, sets start to 3 and finishes
        // without taking "cd".
        if (data[end] != '\n')
            continue;

        if (isUtf8Text (data + start, end - start))
            if (auto thumbnail = parseLine (juce::String::fromUTF8 (data + start, (int) (end - start))))
                thumbnails.push_back (std::move (*thumbnail));

        start = end + 1;
    }

    return thumbnails;
}

bool appendFinishedThumbnail (const juce::File& record, const FinishedThumbnail& thumbnail)
{
    if (! record.getParentDirectory().createDirectory().wasOk())
        return false;

    // Read access is needed for the pread below, and O_APPEND puts each write at the current end
    // of the file.
    const auto fd = ::open (record.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    struct stat info {};
    // A pipe or device is refused. When fstat fails, info is still zeroed, so S_ISREG is false
    // further down as well and nothing is truncated.
    bool written = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    auto line = formatFinishedThumbnail (thumbnail);

    // A line cut short by a crash must not run into this one.
    if (written && info.st_size > 0)
    {
        char last = 0;
        written = ::pread (fd, &last, 1, info.st_size - 1) == 1;

        // The added break closes the torn line, which the parser then judges on its own.
        if (last != '\n')
            line = "\n" + line;
    }

    written = written && writeAllAndSync (fd, line.toRawUTF8(), line.getNumBytesAsUTF8());

    // info.st_size dates from before the write, so the cut removes the added leading break along
    // with the partial line.
    if (! written && S_ISREG (info.st_mode))
        juce::ignoreUnused (::ftruncate (fd, info.st_size));

    // The close stands left of the "&&", so the descriptor is released even when the write failed.
    written = ::close (fd) == 0 && written;

    // Size 0 before the write means that the file may be new, so its folder entry needs a sync
    // too. Later appends change just the file.
    if (written && info.st_size == 0)
        syncFolder (record.getParentDirectory());

    return written;
}

//==============================================================================
namespace
{
// Writes one list's recovered thumbnails; false when the list could not be written.
bool recoverIntoList (const juce::File& list, const std::vector<FavoritesParser::WriteBack>& writeBacks,
                      const std::function<void (const juce::String&)>& log)
{
    // Nothing can be written into a list that is gone; its thumbnails stay on disk.
    if (! list.existsAsFile())
    {
        if (log != nullptr)
            log ("ERROR: Favorites list not found, its recovered thumbnails are not recorded: " + list.getFullPathName());

        // Counts as handled. Returning false would keep the record at every start for as long as
        // the list is missing.
        return true;
    }

    FavoritesParser parser;
    int recovered = 0;

    if (parser.loadFavoritesFile (list))
    {
        recovered = parser.applyWriteBacks (writeBacks);

        // No favorite took a thumbnail, so there is nothing to save and no reason to keep the
        // record for this list.
        if (recovered == 0)
            return true;

        const auto result = parser.saveChanges();

        if (result.outcome == FavoritesParser::SaveResult::merged)
            recovered = result.mergedCount;

        if (result.succeeded())
        {
            if (log != nullptr && recovered > 0)
                log ("Recovered " + juce::String (recovered) + " thumbnails from an interrupted run: " + list.getFullPathName());

            return true;
        }
    }

    if (log != nullptr)
        log ("ERROR: Could not write recovered thumbnails into favorites list: " + list.getFullPathName());

    return false;
}
}

void recoverFinishedThumbnails (const juce::File& hostDirectory, const std::function<void (const juce::String&)>& log)
{
    const auto record = getFinishedThumbnailsFile (hostDirectory);
    const auto bytes = readFileBytes (record);

    if (! bytes)
        return;

    // Each list's thumbnails, lists in the order the record first names them.
    std::vector<std::pair<juce::String, std::vector<FavoritesParser::WriteBack>>> lists;

    for (const auto& thumbnail : parseFinishedThumbnails (*bytes))
    {
        if (! isJpegFile (thumbnail.writeBack.thumbnailPath))
            continue;

        auto list = std::find_if (lists.begin(), lists.end(), [&] (const auto& l) { return l.first == thumbnail.listPath; });

        if (list == lists.end())
        {
            lists.push_back ({ thumbnail.listPath, {} });
            list = std::prev (lists.end());
        }

        list->second.push_back (thumbnail.writeBack);
    }

    bool allWritten = true;

    // The call stands left of the "&&", so a list that failed does not stop the later ones from
    // being tried.
    for (const auto& [listPath, writeBacks] : lists)
        allWritten = recoverIntoList (juce::File (listPath), writeBacks, log) && allWritten;

    if (! allWritten)
    {
        if (log != nullptr)
            log ("Kept the record of finished thumbnails for the next start: " + record.getFullPathName());
    }
    else if (! record.deleteFile() && log != nullptr)
    {
        log ("ERROR: Could not remove the record of finished thumbnails: " + record.getFullPathName());
    }
}

//==============================================================================
void FinishedThumbnailRecord::begin (const juce::File& recordFile)
{
    // This size is the border between the lines of earlier runs and those of this one, so begin
    // has to come before the first add.
    file = recordFile;
    sizeBefore = file.existsAsFile() ? file.getSize() : 0;
    running = true;
    added = false;
}

bool FinishedThumbnailRecord::add (const FinishedThumbnail& thumbnail)
{
    if (! running)
        return false;

    // Set before the append, so that end also cleans up after an append that failed halfway.
    added = true;
    return appendFinishedThumbnail (file, thumbnail);
}

bool FinishedThumbnailRecord::end()
{
    // The exchange makes a second end, or an end after keep, return true without touching the
    // file.
    if (! std::exchange (running, false) || ! added)
        return true;

    // With nothing in the file before the run, all of it belongs to the run and the file goes. One
    // that is already gone counts as success.
    if (sizeBefore == 0)
        return ! file.existsAsFile() || file.deleteFile();

    // With 120 bytes before the run and two added lines of 80 bytes, the file shrinks from 280
    // back to 120.
    return ::truncate (file.getFullPathName().toRawUTF8(), sizeBefore) == 0;
}

// Clearing the flag is enough: a later end returns early and leaves the lines in place.
void FinishedThumbnailRecord::keep()
{
    running = false;
}
