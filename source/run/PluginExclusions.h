#pragma once

#include "files/HostFolder.h"

#include <juce_core/juce_core.h>

#include <optional>

// The two files in the host directory that keep a plug-in that crashed or hung
// the tool from being loaded again: the loading marker names the plug-in of the
// preset in progress, and the exclude list names the plug-ins that are skipped.
// A marker left behind at start-up means that the tool itself ended in the
// middle of a preset; that plug-in is excluded from then on.
// Message thread only.
class PluginExclusions
{
public:
    // Reads the exclude list and turns a left-over marker into an entry; the
    // messages of these steps are kept for takeStartupMessages(), since the
    // log is not wired up yet when the object is made. Both files are the
    // given host folder's.
    explicit PluginExclusions (HostFolder folder = {});

    // The start-up messages in the order they happened, once; later calls give nothing.
    juce::StringArray takeStartupMessages();

    // True when the entry (pluginEntryFor: a plug-in path, or a name when the
    // path is empty) is on the list, ignoring case; an empty entry never is.
    bool isExcluded (const juce::String& entry) const;

    // Adds the plug-in to the list in memory and in the file, unless it is on
    // it already. Returns the line to log: that the entry was added, or an
    // error when the file could not be written (the entry still holds for
    // this start); nothing when the entry was listed already.
    std::optional<juce::String> exclude (const juce::String& entry);

    // Writes the marker (the path, or the name when the path is empty); the
    // error line to log when it could not be written.
    std::optional<juce::String> markLoading (const juce::String& pluginPath, const juce::String& pluginName);

    // Deletes the marker; a missing marker is no error.
    void clearLoading() const;

    const juce::StringArray& getExcludedPlugins() const noexcept { return excludedPlugins; }

    // True when a loading marker was left at start-up: the previous start
    // ended in the middle of a preset.
    bool foundLeftOverMarker() const noexcept  { return markerWasLeft; }

    juce::File getExcludeListFile() const     { return hostFolder.getExcludeList(); }
    juce::File getLoadingMarkerFile() const   { return hostFolder.getLoadingMarker(); }

private:
    void loadExcludeList();
    void handleLeftOverMarker();
    juce::StringArray readCrashedPlugins (const juce::File& marker);

    const HostFolder hostFolder;
    juce::StringArray excludedPlugins;
    juce::StringArray startupMessages;
    bool markerWasLeft = false;

    JUCE_DECLARE_NON_COPYABLE (PluginExclusions)
};

// The entries of an exclude list file's text: lines trimmed; blank lines and
// lines starting with "#" skipped.
juce::StringArray parseExcludeList (const juce::String& fileText);

// True when pluginPath is not empty and equals an entry, ignoring case.
bool isOnExcludeList (const juce::StringArray& entries, const juce::String& pluginPath);

// The new text of an exclude list file when entry is added: every non-blank
// line of fileText trimmed (comments kept), then entry, each ending in "\n".
juce::String addToExcludeListText (const juce::String& fileText, const juce::String& entry);
