#include "run/PluginExclusions.h"
#include "files/HostTextFile.h"
#include "files/LogLine.h"
#include "worker/PluginJob.h"

namespace
{
// A list that cannot be read whole as text keeps its bytes: the entry is
// added behind them, on a line of its own, rewriting it from what could be
// read would drop the rest.
bool addToExcludeListFile (const juce::File& listFile, const juce::String& entry)
{
    if (! listFile.existsAsFile())
        return replaceFileWhole (listFile, addToExcludeListText ({}, entry));

    auto bytes = readFileBytes (listFile);

    if (! bytes)
        return false;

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

        if (const auto line = exclude (crashedPlugin))
        {
            startupMessages.add (*line);

            if (line->startsWith ("Added to exclude list: "))
                startupMessages.add ("To load it again, remove its line from: " + getExcludeListFile().getFullPathName());
            else
                allListed = false;
        }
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

    if (const auto text = bytes ? decodeHostText (*bytes) : std::nullopt)
        return text->trim().isEmpty() ? juce::StringArray() : juce::StringArray (text->trim());

    // Whatever can be read of it may still name the plug-in that crashed.
    startupMessages.add (errorLine (bytes ? "Loading marker is not UTF-8 text, only its readable lines are used: "
                                          : "Could not read loading marker: ",
                                    marker.getFullPathName()));
    return bytes ? trimmedLines (getUtf8TextLines (*bytes)) : juce::StringArray();
}

std::optional<juce::String> PluginExclusions::exclude (const juce::String& entry)
{
    if (excludedPlugins.contains (entry, true))
        return std::nullopt;

    excludedPlugins.add (entry);
    const auto listFile = getExcludeListFile();

    if (addToExcludeListFile (listFile, entry))
        return "Added to exclude list: " + entry;

    return errorLine ("Failed to write to exclude list file: ", listFile.getFullPathName());
}

bool PluginExclusions::isExcluded (const juce::String& entry) const
{
    return isOnExcludeList (excludedPlugins, entry);
}

std::optional<juce::String> PluginExclusions::markLoading (const juce::String& pluginPath, const juce::String& pluginName)
{
    const auto marker = getLoadingMarkerFile();

    // The preset goes on without it; a crash of the whole tool during it then goes unnoticed.
    if (replaceFileWhole (marker, pluginEntryFor (pluginPath, pluginName)))
        return std::nullopt;

    return errorLine ("Failed to write loading marker file: ", marker.getFullPathName());
}

void PluginExclusions::clearLoading() const
{
    getLoadingMarkerFile().deleteFile();
}
