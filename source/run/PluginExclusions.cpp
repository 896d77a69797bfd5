#include "run/PluginExclusions.h"
#include "files/HostTextFile.h"
#include "files/LogLine.h"
#include "worker/PluginJob.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace
{
// A list that cannot be read whole as text keeps its bytes: the entry is
// added behind them, on a line of its own, rewriting it from what could be
// read would drop the rest.
FileWriteResult addToExcludeListFile (const juce::File& listFile, const juce::String& entry)
{
    if (! listFile.existsAsFile())
        return replaceFileWhole (listFile, addToExcludeListText ({}, entry));

    auto bytes = readFileBytes (listFile);

    if (! bytes)
        return { FileWriteResult::failed, EIO };

    if (const auto text = decodeHostText (*bytes))
        return replaceFileWhole (listFile, addToExcludeListText (*text, entry));

    const auto line = "\n" + entry + "\n";
    bytes->append (line.toRawUTF8(), line.getNumBytesAsUTF8());

    // Broken UTF-16 (after its byte order mark) could now read as UTF-16 text
    // that hides the new line; one more line break keeps it what it was.
    if (decodeHostText (*bytes))
        bytes->append ("\n", 1);

    return replaceFileWhole (listFile, bytes->getData(), bytes->getSize());
}

juce::StringArray trimmedLines (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}

// A line of an exclude list's UTF-8 bytes: its text from start to end, its
// line break from end to next, and its trimmed text.
struct ListedLine
{
    size_t start = 0, end = 0, next = 0;
    juce::String text;
};

// The first line that names the entry as removeFromExcludeListText says, in
// bytes split as UTF-8 text is; a line that is not UTF-8 text names nothing.
// Line breaks are never part of a multi-byte sequence, so the bytes can be
// split before they are known to be text.
std::optional<ListedLine> findListedLine (const juce::uint8* data, size_t size, const juce::String& entry)
{
    const auto wanted = entry.trim();

    if (wanted.isEmpty() || wanted.startsWithChar ('#'))
        return std::nullopt;

    for (size_t start = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data) ? 3 : 0; start < size;)
    {
        ListedLine line { start, start, start, {} };

        while (line.end < size && data[line.end] != '\n' && data[line.end] != '\r')
            ++line.end;

        line.next = line.end;

        if (line.next < size && data[line.next] == '\r')
            ++line.next;

        if (line.next < size && data[line.next] == '\n')
            ++line.next;

        if (isUtf8Text (data + start, line.end - start))
        {
            line.text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + start), (int) (line.end - start)).trim();

            if (line.text.equalsIgnoreCase (wanted))
                return line;
        }

        start = line.next;
    }

    return std::nullopt;
}

// The list's new bytes without the entry's line, and that line's text.
struct ListRemoval
{
    juce::MemoryBlock bytes;
    juce::String line;
};

// UTF-8 bytes lose the line's bytes alone, whatever the other lines hold;
// UTF-16 text (after its byte order mark) is written back as UTF-8.
std::optional<ListRemoval> removeListedLine (const juce::MemoryBlock& bytes, const juce::String& entry)
{
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();

    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)
                      || juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)))
    {
        const auto text = decodeHostText (bytes);
        const auto removal = text ? removeFromExcludeListText (*text, entry) : std::nullopt;

        if (! removal)
            return std::nullopt;

        return ListRemoval { { removal->text.toRawUTF8(), removal->text.getNumBytesAsUTF8() }, removal->line };
    }

    const auto line = findListedLine (data, size, entry);

    if (! line)
        return std::nullopt;

    juce::MemoryBlock kept (data, line->start);
    kept.append (data + line->next, size - line->next);
    return ListRemoval { std::move (kept), line->text };
}
}

//==============================================================================
juce::StringArray parseExcludeList (const juce::String& fileText)
{
    juce::StringArray entries;

    for (const auto& line : trimmedLines (fileText))
        if (! line.startsWithChar ('#'))
            entries.add (line);

    return entries;
}

bool isOnExcludeList (const juce::StringArray& entries, const juce::String& pluginPath)
{
    return pluginPath.isNotEmpty() && entries.contains (pluginPath, true);
}

juce::String addToExcludeListText (const juce::String& fileText, const juce::String& entry)
{
    auto lines = trimmedLines (fileText);
    lines.add (entry);
    return lines.joinIntoString ("\n") + "\n";
}

std::optional<ExcludeListRemoval> removeFromExcludeListText (const juce::String& fileText, const juce::String& entry)
{
    const auto* text = fileText.toRawUTF8();
    const auto size = fileText.getNumBytesAsUTF8();
    const auto line = findListedLine (reinterpret_cast<const juce::uint8*> (text), size, entry);

    if (! line)
        return std::nullopt;

    return ExcludeListRemoval { juce::String::fromUTF8 (text, (int) line->start)
                                    + juce::String::fromUTF8 (text + line->next, (int) (size - line->next)),
                                line->text };
}

//==============================================================================
PluginExclusions::PluginExclusions (HostFolder folder)
    : hostFolder (std::move (folder))
{
    loadExcludeList();
    handleLeftOverMarker();
}

juce::StringArray PluginExclusions::takeStartupMessages()
{
    return std::exchange (startupMessages, {});
}

void PluginExclusions::loadExcludeList()
{
    excludedPlugins.clear();
    const auto listFile = getExcludeListFile();

    const auto bytes = readFileBytes (listFile);

    if (! bytes)
        return;

    if (const auto text = decodeHostText (*bytes))
    {
        excludedPlugins = parseExcludeList (*text);
    }
    else
    {
        // Entries on the readable lines still keep their plug-ins from crashing this run.
        startupMessages.add (errorLine ("Exclude list is not UTF-8 text, only its readable lines are used: ",
                                        listFile.getFullPathName()));
        excludedPlugins = parseExcludeList (getUtf8TextLines (*bytes));
    }

    if (! excludedPlugins.isEmpty())
        startupMessages.add ("Loaded " + juce::String (excludedPlugins.size()) + " excluded plugins from: "
                             + listFile.getFullPathName());
}

void PluginExclusions::handleLeftOverMarker()
{
    const auto marker = getLoadingMarkerFile();

    if (! marker.existsAsFile())
        return;

    markerWasLeft = true;
    bool allListed = true;

    for (const auto& crashedPlugin : readCrashedPlugins (marker))
    {
        startupMessages.add ("Detected crashed plugin from previous session: " + crashedPlugin);

        const auto added = exclude (crashedPlugin);

        if (const auto line = describeExclusion (added, crashedPlugin); line.isNotEmpty())
            startupMessages.add (line);

        if (! added)
            allListed = false;
        else if (*added)
            startupMessages.add ("To load it again, remove its line from: " + getExcludeListFile().getFullPathName());
    }

    // Until its plug-in is on the list in the file, the marker is the only
    // trace of the crash: the next start tries again.
    if (allListed)
        marker.deleteFile();
    else
        startupMessages.add ("Kept the loading marker, the next start adds its plug-in to the exclude list: "
                             + marker.getFullPathName());
}

juce::StringArray PluginExclusions::readCrashedPlugins (const juce::File& marker)
{
    const auto bytes = readFileBytes (marker);
    const auto text = bytes ? decodeHostText (*bytes) : Expected<juce::String>::failure (bytes.getReason());

    if (text)
        return text->trim().isEmpty() ? juce::StringArray() : juce::StringArray (text->trim());

    // Whatever can be read of it may still name the plug-in that crashed.
    startupMessages.add (errorLine (bytes ? "Loading marker is not UTF-8 text, only its readable lines are used: "
                                          : "Could not read loading marker: ",
                                    marker.getFullPathName()));
    return bytes ? trimmedLines (getUtf8TextLines (*bytes)) : juce::StringArray();
}

Expected<bool> PluginExclusions::exclude (const juce::String& entry)
{
    if (excludedPlugins.contains (entry, true))
        return false;

    excludedPlugins.add (entry);
    const auto listFile = getExcludeListFile();

    if (const auto written = addToExcludeListFile (listFile, entry); ! written)
        return Expected<bool>::failure ("Failed to write to exclude list file: " + listFile.getFullPathName()
                                        + describeWriteFailure (written.systemError));

    return true;
}

juce::String describeExclusion (const Expected<bool>& added, const juce::String& entry)
{
    if (! added)
        return errorLine (added.getReason());

    return *added ? "Added to exclude list: " + entry : juce::String();
}

juce::StringArray readExcludeListEntries (const juce::File& listFile)
{
    const auto bytes = readFileBytes (listFile);

    if (! bytes)
        return {};

    const auto text = decodeHostText (*bytes);
    return parseExcludeList (text ? *text : getUtf8TextLines (*bytes));
}

AllowAgainResult PluginExclusions::allowAgain (const juce::String& asked, const std::vector<NamedPlugin>& known)
{
    using Outcome = AllowAgainResult::Outcome;
    const auto listed = readExcludeListEntries (getExcludeListFile());
    const auto meant = findExcludedLines (listed, asked, known);

    if (meant.size() > 1)
        return { Outcome::several, warningLine ("Several lines of the exclude list match ", asked.trim().quoted(), ": ",
                                                meant.joinIntoString (", "), "; nothing was changed, name the line to allow again") };

    const auto listFile = getExcludeListFile();
    const auto bytes = readFileBytes (listFile);
    const auto entry = meant.isEmpty() ? asked : meant[0];
    const auto removal = bytes ? removeListedLine (*bytes, entry) : std::nullopt;

    if (! removal)
    {
        forget (entry);
        return { Outcome::notListed, warningLine ("Not on the exclude list: ", asked, listed.isEmpty() ? juce::String ("; the list is empty")
                                                                                      : "; it holds: " + listed.joinIntoString (", ")) };
    }

    if (const auto written = replaceFileWhole (listFile, removal->bytes.getData(), removal->bytes.getSize()); ! written)
        return { Outcome::failed, errorLine ("Failed to write to exclude list file: ", listFile.getFullPathName(),
                                             describeWriteFailure (written.systemError)) };

    forget (removal->line);
    return { Outcome::allowed, "Allowed again: " + removal->line + " (removed from " + listFile.getFileName() + ")" };
}

// One entry of the list in memory goes, as one line of the file did: an entry
// listed twice stays excluded.
void PluginExclusions::forget (const juce::String& entry)
{
    excludedPlugins.remove (excludedPlugins.indexOf (entry.trim(), true));
}

bool PluginExclusions::isExcluded (const juce::String& entry) const
{
    return isOnExcludeList (excludedPlugins, entry);
}

StepResult PluginExclusions::markLoading (const juce::String& pluginPath, const juce::String& pluginName)
{
    const auto marker = getLoadingMarkerFile();

    // The preset goes on without it; a crash of the whole tool during it then goes unnoticed.
    if (const auto written = replaceFileWhole (marker, pluginEntryFor (pluginPath, pluginName)); ! written)
        return StepResult::failure ("Failed to write loading marker file: " + marker.getFullPathName()
                                    + describeWriteFailure (written.systemError));

    return StepResult::done();
}

StepResult PluginExclusions::clearLoading() const
{
    const auto marker = getLoadingMarkerFile().getFullPathName();

    // A read-only file system refuses the unlink of a marker that is not
    // there (EROFS before ENOENT): only one that is there failed to go.
    if (! somethingIsAt (getLoadingMarkerFile()))
        return StepResult::done();

    const auto error = ::unlink (marker.toRawUTF8()) == 0 ? 0 : errno;

    if (error != 0 && error != ENOENT)
        return StepResult::failure (errorLine ("Failed to delete loading marker file: ", marker, describeWriteFailure (error)));

    return StepResult::done();
}

namespace
{
bool namesEntryFile (const juce::String& entry, const juce::String& asked)
{
    if (! juce::File::isAbsolutePath (entry))
        return false;

    const auto file = juce::File::createFileWithoutCheckingPath (entry);
    return file.getFileName().equalsIgnoreCase (asked) || file.getFileNameWithoutExtension().equalsIgnoreCase (asked);
}
}

juce::StringArray findExcludedLines (const juce::StringArray& entries, const juce::String& asked,
                                     const std::vector<NamedPlugin>& known)
{
    const auto wanted = asked.trim();

    if (wanted.isEmpty() || wanted.startsWith ("#"))
        return {};

    for (const auto& entry : entries)
        if (entry.trim().equalsIgnoreCase (wanted))
            return juce::StringArray (entry);

    juce::StringArray meant;

    for (const auto& entry : entries)
    {
        const auto namedByKnown = std::any_of (known.begin(), known.end(), [&] (const NamedPlugin& plugin)
        {
            return plugin.name.trim().equalsIgnoreCase (wanted) && plugin.entry.trim().equalsIgnoreCase (entry.trim());
        });

        if (namedByKnown || namesEntryFile (entry.trim(), wanted))
            meant.addIfNotAlreadyThere (entry, true);
    }

    return meant;
}
