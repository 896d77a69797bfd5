#include "run/FinishedThumbnails.h"
#include "files/HostFolder.h"
#include "files/HostTextFile.h"
#include "files/JsonLine.h"
#include "files/LogLine.h"
#include "files/PictureFile.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

//==============================================================================
namespace
{
// A line's fields: list, group, position, favorite's "file", thumbnail; then
// the picture's size and modification time, which lines of a thumbnail whose
// picture had no stamp lack; then, for a picture made again, the "image" it
// replaces.
constexpr int shortFieldCount = 5;
constexpr int stampedFieldCount = 7;
constexpr int replacingFieldCount = 8;

bool isWholeNumber (const juce::var& value)    { return value.isInt() || value.isInt64(); }

// A line without the stamp's two fields has no stamp; a line with them must
// hold a size and a time there.
bool hasStampFields (const juce::Array<juce::var>& fields)
{
    return fields.size() >= stampedFieldCount && isWholeNumber (fields[5]) && isWholeNumber (fields[6])
           && (juce::int64) fields[5] >= 0;
}

// The replaced "image" of a stamped line that has one: a string, not empty.
bool hasReplacingField (const juce::Array<juce::var>& fields)
{
    return fields.size() == replacingFieldCount && fields[7].isString() && fields[7].toString().isNotEmpty();
}

std::optional<FinishedThumbnail> parseLine (const juce::String& line)
{
    const auto parsed = parseJsonLine (line);

    if (! parsed)
        return std::nullopt;

    const auto& fields = *parsed;

    const bool fieldsFit = fields.size() == shortFieldCount
                           || (hasStampFields (fields) && (fields.size() == stampedFieldCount || hasReplacingField (fields)));

    if (! fieldsFit)
        return std::nullopt;

    const auto listPath = parsePathField (fields[0]);
    const auto group = parseIndexField (fields[1]);
    const auto position = parseIndexField (fields[2]);
    const auto thumbnailPath = parsePathField (fields[4]);
    const auto stamp = fields.size() >= stampedFieldCount
                           ? std::optional<FileStamp> ({ (juce::int64) fields[5], (juce::int64) fields[6] })
                           : std::nullopt;
    const auto replacing = fields.size() == replacingFieldCount ? fields[7].toString() : juce::String();

    if (! (listPath && group && position && thumbnailPath) || ! fields[3].isString() || fields[3].toString().isEmpty())
        return std::nullopt;

    return FinishedThumbnail { *listPath, { fields[3].toString(), *group, *position, *thumbnailPath, replacing }, stamp };
}

// True when the thumbnail's picture is still the one that was recorded: a
// regular JPEG file, with the recorded stamp when the line has one. A pipe
// or a device in its place is never waited on, also one put there after the
// stamp was read.
bool isRecordedPicture (const FinishedThumbnail& thumbnail)
{
    const juce::File picture (thumbnail.writeBack.thumbnailPath);
    const auto stamp = getFileStamp (picture);

    if (! stamp || (thumbnail.pictureStamp && *thumbnail.pictureStamp != *stamp))
        return false;

    const auto bytes = readRegularFile (picture, maxPictureFileBytes);

    if (! bytes)
        return false;

    juce::MemoryInputStream stream (*bytes, false);
    return juce::JPEGImageFormat().canUnderstand (stream);
}
}

std::optional<FileStamp> getFileStamp (const juce::File& file)
{
    if (! isRegularFile (file))
        return std::nullopt;

    return FileStamp { file.getSize(), file.getLastModificationTime().toMilliseconds() };
}

juce::String formatFinishedThumbnail (const FinishedThumbnail& thumbnail)
{
    const auto& writeBack = thumbnail.writeBack;
    juce::Array<juce::var> fields { thumbnail.listPath, writeBack.groupIndex, writeBack.presetIndex,
                                    writeBack.presetPath, writeBack.thumbnailPath };

    if (thumbnail.pictureStamp)
    {
        fields.add (thumbnail.pictureStamp->size);
        fields.add (thumbnail.pictureStamp->modified);

        if (writeBack.replacing.isNotEmpty())
            fields.add (writeBack.replacing);
    }

    return formatJsonLine (fields);
}

std::vector<FinishedThumbnail> parseFinishedThumbnails (const juce::MemoryBlock& bytes, int* linesTooLong)
{
    std::vector<FinishedThumbnail> thumbnails;
    int tooLong = 0;

    for (const auto& line : juce::StringArray::fromLines (getUtf8TextLines (bytes)))
    {
        if (line.getNumBytesAsUTF8() > (size_t) maxFinishedThumbnailLineBytes)
            ++tooLong;
        else if (auto thumbnail = parseLine (line))
            thumbnails.push_back (std::move (*thumbnail));
    }

    if (linesTooLong != nullptr)
        *linesTooLong = tooLong;

    return thumbnails;
}

FileWriteResult appendFinishedThumbnail (const juce::File& record, const FinishedThumbnail& thumbnail)
{
    if (! createFolderSynced (record.getParentDirectory()))
        return { FileWriteResult::failed, errno };

    const auto fd = ::open (record.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    if (fd < 0)
        return { FileWriteResult::failed, errno };

    struct stat info {};
    bool written = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    int error = written ? 0 : EISDIR;
    auto line = formatFinishedThumbnail (thumbnail);

    // A line cut short by a crash must not run into this one.
    if (written && info.st_size > 0)
    {
        char last = 0;
        written = ::pread (fd, &last, 1, info.st_size - 1) == 1;

        if (last != '\n')
            line = "\n" + line;
    }

    if (written && ! writeAllAndSync (fd, line.toRawUTF8(), line.getNumBytesAsUTF8()))
    {
        error = errno;
        written = false;
    }

    if (! written && S_ISREG (info.st_mode))
        juce::ignoreUnused (::ftruncate (fd, info.st_size));

    if (::close (fd) != 0 && written)
    {
        error = errno;
        written = false;
    }

    if (written && info.st_size == 0)
        syncFolder (record.getParentDirectory());

    return written ? FileWriteResult { FileWriteResult::written } : FileWriteResult { FileWriteResult::failed, error };
}

//==============================================================================
namespace
{
// Writes one list's recovered thumbnails; false when they must stay in the
// record: the list is missing, or could not be written.
bool recoverIntoList (const juce::File& list, const std::vector<FinishedThumbnail>& thumbnails, const LogSink& log)
{
    // A list that is gone now may come back (a synced folder, a restored backup).
    if (! list.existsAsFile())
    {
        logTo (log, warningLine ("Favorites list not found, its finished thumbnails stay in the record: ",
                                 list.getFullPathName()));

        return false;
    }

    std::vector<FavoritesParser::WriteBack> writeBacks;

    for (const auto& thumbnail : thumbnails)
        writeBacks.push_back (thumbnail.writeBack);

    FavoritesParser parser;
    const auto loaded = parser.loadFavoritesFile (list);

    if (! loaded)
    {
        logTo (log, errorLine ("Could not write recovered thumbnails into favorites list: ", list.getFullPathName(),
                               ": ", loaded.getReason()));
        return false;
    }

    int recovered = parser.applyWriteBacks (writeBacks);

    if (recovered == 0)
        return true;

    const auto result = parser.saveChanges();

    if (result.outcome == FavoritesParser::SaveResult::merged)
        recovered = result.mergedCount;

    if (result.succeeded())
    {
        if (recovered > 0)
            logTo (log, "Recovered ", describeCount (recovered, "thumbnail"), " from an interrupted run: ", list.getFullPathName());

        return true;
    }

    logTo (log, errorLine ("Could not write recovered thumbnails into favorites list: ", list.getFullPathName(),
                           describeWriteFailure (result.systemError)));

    return false;
}

// The thumbnails whose picture is still the recorded one, by list, lists in
// the order the record first names them.
std::vector<std::pair<juce::String, std::vector<FinishedThumbnail>>> groupByList (const std::vector<FinishedThumbnail>& recorded)
{
    std::vector<std::pair<juce::String, std::vector<FinishedThumbnail>>> lists;

    for (const auto& thumbnail : recorded)
    {
        if (! isRecordedPicture (thumbnail))
            continue;

        auto list = std::find_if (lists.begin(), lists.end(), [&] (const auto& l) { return l.first == thumbnail.listPath; });

        if (list == lists.end())
        {
            lists.push_back ({ thumbnail.listPath, {} });
            list = std::prev (lists.end());
        }

        list->second.push_back (thumbnail);
    }

    return lists;
}

// The record's lines, those that name a file other than the host folder's own
// two lists left out (and logged, as are lines too long to be the tool's).
std::vector<FinishedThumbnail> readOwnListsLines (const HostFolder& hostFolder, const juce::MemoryBlock& recordBytes,
                                                  const LogSink& log)
{
    const auto record = hostFolder.getFinishedThumbnails();
    const juce::StringArray ownLists { hostFolder.getEffectFavorites().getFullPathName(),
                                       hostFolder.getInstrumentFavorites().getFullPathName() };
    int tooLong = 0, foreign = 0;
    std::vector<FinishedThumbnail> thumbnails;

    for (auto& thumbnail : parseFinishedThumbnails (recordBytes, &tooLong))
    {
        if (ownLists.contains (thumbnail.listPath))
            thumbnails.push_back (std::move (thumbnail));
        else
            ++foreign;
    }

    if (tooLong > 0)
        logTo (log, warningLine ("Skipped ", describeCount (tooLong, "line"), " of the record of finished thumbnails that ",
                                 tooLong == 1 ? "is" : "are", " too long: ", record.getFullPathName()));

    if (foreign > 0)
        logTo (log, warningLine ("Skipped ", describeCount (foreign, "line"), " of the record of finished thumbnails that ",
                                 foreign == 1 ? "names" : "name", " no favorites list of the host folder: ",
                                 record.getFullPathName()));

    return thumbnails;
}

// Replaces the record with these bytes, or removes it when there are none.
FileWriteResult rewriteRecord (const juce::File& record, const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return record.deleteFile() ? FileWriteResult { FileWriteResult::written } : FileWriteResult { FileWriteResult::failed, errno };

    return replaceFileWhole (record, bytes.getData(), bytes.getSize());
}

void appendLine (juce::MemoryBlock& bytes, const FinishedThumbnail& thumbnail)
{
    // Behind a line cut short, the new one starts on a line of its own.
    if (! bytes.isEmpty() && bytes[bytes.getSize() - 1] != '\n')
        bytes.append ("\n", 1);

    const auto line = formatFinishedThumbnail (thumbnail);
    bytes.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
}
}

void recoverFinishedThumbnails (const HostFolder& hostFolder, const LogSink& log)
{
    const auto record = hostFolder.getFinishedThumbnails();
    const auto bytes = readFileBytes (record);

    if (! bytes)
        return;

    juce::MemoryBlock kept;

    for (const auto& [listPath, thumbnails] : groupByList (readOwnListsLines (hostFolder, *bytes, log)))
        if (! recoverIntoList (juce::File (listPath), thumbnails, log))
            for (const auto& thumbnail : thumbnails)
                appendLine (kept, thumbnail);

    if (const auto written = rewriteRecord (record, kept); ! written)
        logTo (log, errorLine ("Could not rewrite the record of finished thumbnails: ", record.getFullPathName(),
                               describeWriteFailure (written.systemError)));
    else if (! kept.isEmpty())
        logTo (log, "Kept the record of finished thumbnails for the next start: ", record.getFullPathName());
}

//==============================================================================
void FinishedThumbnailRecord::begin (const juce::File& recordFile)
{
    file = recordFile;
    sizeBefore = file.existsAsFile() ? file.getSize() : 0;
    savedLists.clear();
    running = true;
    added = false;
}

FileWriteResult FinishedThumbnailRecord::add (const FinishedThumbnail& thumbnail)
{
    if (! running)
        return { FileWriteResult::failed };

    added = true;
    auto stamped = thumbnail;
    stamped.pictureStamp = getFileStamp (juce::File (thumbnail.writeBack.thumbnailPath));
    return appendFinishedThumbnail (file, stamped);
}

void FinishedThumbnailRecord::listSaved (const juce::String& listPath)
{
    savedLists.addIfNotAlreadyThere (listPath);
}

FileWriteResult FinishedThumbnailRecord::keep()
{
    if (! std::exchange (running, false) || ! added)
        return { FileWriteResult::written };

    return removeRunsLines ([this] (const juce::String& listPath) { return savedLists.contains (listPath); });
}

FileWriteResult FinishedThumbnailRecord::end()
{
    if (! std::exchange (running, false) || ! added)
        return { FileWriteResult::written };

    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager != nullptr && messageManager->hasStopMessageBeenSent())
        return { FileWriteResult::written };

    return removeRunsLines ([] (const juce::String&) { return true; });
}

// Rewrites the record without this run's lines whose list `goes`; the lines
// from before the run stay as they were.
FileWriteResult FinishedThumbnailRecord::removeRunsLines (const std::function<bool (const juce::String&)>& goes)
{
    const auto bytes = readFileBytes (file);

    if (! bytes)
        return file.exists() ? FileWriteResult { FileWriteResult::failed, EIO } : FileWriteResult { FileWriteResult::written };

    const auto before = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) bytes->getSize(), sizeBefore);
    juce::MemoryBlock kept (bytes->getData(), before);
    const juce::MemoryBlock runsPart (static_cast<const char*> (bytes->getData()) + before, bytes->getSize() - before);

    for (const auto& thumbnail : parseFinishedThumbnails (runsPart))
        if (! goes (thumbnail.listPath))
            appendLine (kept, thumbnail);

    return rewriteRecord (file, kept);
}
