#pragma once

#include "files/Expected.h"
#include "files/HostFolder.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// A plug-in's name as the favorites show it (the name a preset gives, or its
// file's name), and its entry on the exclude list (a path, or the name).
struct NamedPlugin
{
    juce::String name;
    juce::String entry;
};

// What PluginExclusions::allowAgain did, and the line to log.
struct AllowAgainResult
{
    enum class Outcome
    {
        allowed,     // its line is gone from the list
        notListed,   // no line of the list names it
        several,     // more than one line matches what was asked: nothing changed
        failed       // the list could not be written: nothing changed
    };

    Outcome outcome = Outcome::failed;
    juce::String line;
};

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
    // it already: true when it was added, false when it was listed already;
    // the failure "Failed to write to exclude list file: <path>" when the file
    // could not be written (the entry still holds for this start).
    Expected<bool> exclude (const juce::String& entry);

    // Takes the plug-in off the list, in the file and in memory, so that its
    // presets run again. It is named as the user sees it (findExcludedLines:
    // the line, its file's name, or a name of `known`); where several lines
    // match and none is the line itself, nothing changes and the warning
    // names them (several). The first line of the file that is the one named
    // goes (as removeFromExcludeListText says) through a whole
    // replace of the file: a link stays a link and its target gets the new
    // bytes, and every other byte stays (a list of UTF-16 text is written
    // back as UTF-8, as an added entry writes it). One entry in memory goes
    // with the line, so a plug-in listed twice stays excluded. The line to
    // log: "Allowed again: <the line> (removed from Plugin-Exclude-List.txt)";
    // a warning when no line of the file names it (a missing or unreadable
    // list names none), which says what the list holds, and then an entry
    // that only this start holds (one the file could not take) goes all the
    // same; an error with the system's reason when the file could not be
    // written, and then nothing changed.
    AllowAgainResult allowAgain (const juce::String& asked, const std::vector<NamedPlugin>& known = {});


    // Writes the marker (the path, or the name when the path is empty), or
    // fails with "Failed to write loading marker file: <path>".
    StepResult markLoading (const juce::String& pluginPath, const juce::String& pluginName);

    // Deletes the marker; a missing marker is no error. One that cannot be
    // deleted would exclude a healthy plug-in at the next start, so its
    // failure is the line to log: "ERROR: Failed to delete loading marker
    // file: <path> (<the system's reason>)".
    StepResult clearLoading() const;

    const juce::StringArray& getExcludedPlugins() const noexcept { return excludedPlugins; }

    // True when a loading marker was left at start-up: the previous start
    // ended in the middle of a preset.
    bool foundLeftOverMarker() const noexcept  { return markerWasLeft; }

    juce::File getExcludeListFile() const     { return hostFolder.getExcludeList(); }
    juce::File getLoadingMarkerFile() const   { return hostFolder.getLoadingMarker(); }

private:
    void loadExcludeList();
    void forget (const juce::String& entry);
    void handleLeftOverMarker();
    juce::StringArray readCrashedPlugins (const juce::File& marker);

    const HostFolder hostFolder;
    juce::StringArray excludedPlugins;
    juce::StringArray startupMessages;
    bool markerWasLeft = false;

    JUCE_DECLARE_NON_COPYABLE (PluginExclusions)
};

// The line to log for what PluginExclusions::exclude did with the entry:
// "Added to exclude list: <entry>", or the error line of its failure; empty
// when the entry was listed already.
juce::String describeExclusion (const Expected<bool>& added, const juce::String& entry);

// The entries of an exclude list file's text: lines trimmed; blank lines and
// lines starting with "#" skipped.
juce::StringArray parseExcludeList (const juce::String& fileText);

// True when pluginPath is not empty and equals an entry, ignoring case.
bool isOnExcludeList (const juce::StringArray& entries, const juce::String& pluginPath);

// The new text of an exclude list file when entry is added: every non-blank
// line of fileText trimmed (comments kept), then entry, each ending in "\n".
juce::String addToExcludeListText (const juce::String& fileText, const juce::String& entry);

// What removeFromExcludeListText gives: the list's new text, and the text of
// the line removed (trimmed, in its own letter case).
struct ExcludeListRemoval
{
    juce::String text;
    juce::String line;
};

// The text of an exclude list file without the entry's line: the first line
// (lines end in "\r\n", "\n" or "\r") that is no comment ("#" first) and
// whose trimmed text equals the trimmed entry, ignoring case. Exactly that
// line goes, with its line break; every other character stays as it was
// (comments, blank lines, the other lines' padding and line breaks, a last
// line without a line break, a leading byte order mark). Nothing when no line
// matches, also for an entry that is empty or starts with "#".
std::optional<ExcludeListRemoval> removeFromExcludeListText (const juce::String& fileText, const juce::String& entry);

// The entries of an exclude list (as parseExcludeList gives them) that an
// Allow Again of `asked` means, each once, in the list's order; the texts are
// trimmed and letter case is ignored, as the list compares. An entry equal to
// `asked` is the one meant: then only the first such entry. Otherwise every
// entry whose file's name (for an entry that is a path), or that name without
// its extension, equals `asked`, and every entry of a plug-in of `known`
// whose name equals `asked`. Nothing for an empty `asked`, or one starting
// with "#".
juce::StringArray findExcludedLines (const juce::StringArray& entries, const juce::String& asked,
                                     const std::vector<NamedPlugin>& known = {});

// The entries of an exclude list file as it is now: its readable lines
// (parseExcludeList, of UTF-8 or UTF-16 text; of other bytes the lines that
// are UTF-8), comments and blank lines left out; nothing for a missing list.
juce::StringArray readExcludeListEntries (const juce::File& listFile);
