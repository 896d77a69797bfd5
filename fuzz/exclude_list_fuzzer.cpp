// An exclude list file and a loading marker of arbitrary bytes, read by the
// plug-in host's start-up as after a crash.
#include "FuzzSupport.h"
#include "files/HostTextFile.h"
#include "run/PluginExclusions.h"
#include "files/HostFolder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

namespace
{
void checkParsed (const juce::StringArray& entries)
{
    for (const auto& entry : entries)
    {
        fuzz::check (entry.isNotEmpty(), "an empty exclude list entry");
        fuzz::check (entry == entry.trim(), "an exclude list entry is not trimmed");
        fuzz::check (! entry.startsWithChar ('#'), "a comment became an entry");
        fuzz::check (! entry.containsAnyOf ("\r\n"), "an entry spans lines");
    }
}

// Allowing a plug-in again takes exactly its first entry off the list, and
// only when it is listed.
void checkAllowedAgain (const juce::String& listText, const juce::StringArray& entries, const juce::String& plugin)
{
    const auto removal = removeFromExcludeListText (listText, plugin);
    fuzz::check (removal.has_value() == entries.contains (plugin, true), "allowing again disagrees with the entries");

    if (! removal)
        return;

    auto left = entries;
    left.remove (left.indexOf (plugin, true));
    fuzz::check (parseExcludeList (removal->text) == left, "allowing again took other entries than the first named");
    fuzz::check (removal->line.equalsIgnoreCase (plugin), "allowing again took another line");
}

// What an Allow Again of `asked` means is some of the entries, each once; the
// entry equal to it (letter case ignored) alone where there is one.
void checkMatched (const juce::StringArray& entries, const juce::String& asked)
{
    const auto meant = findExcludedLines (entries, asked);
    auto unique = meant;
    unique.removeDuplicates (true);
    fuzz::check (unique.size() == meant.size(), "Allow Again matched an entry twice");

    for (const auto& line : meant)
        fuzz::check (entries.contains (line), "Allow Again matched what is no entry");

    if (const auto exact = entries.indexOf (asked.trim(), true); exact >= 0 && ! asked.trim().startsWith ("#"))
        fuzz::check (meant == juce::StringArray (entries[exact]), "Allow Again passed by the entry it was given");
}

// True when the entries start with all of before, in order.
bool startsWith (const juce::StringArray& entries, const juce::StringArray& before)
{
    if (entries.size() < before.size())
        return false;

    for (int i = 0; i < before.size(); ++i)
        if (entries[i] != before[i])
            return false;

    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    const auto listBytes = input.ConsumeRandomLengthString();
    const auto markerBytes = input.ConsumeRemainingBytes<uint8_t>();

    // A list or a marker that is not text yields its lines that are.
    const auto listText = fuzz::toText (reinterpret_cast<const uint8_t*> (listBytes.data()), listBytes.size());
    const auto fileEntries = parseExcludeList (listText ? *listText
                                                        : getUtf8TextLines (juce::MemoryBlock (listBytes.data(), listBytes.size())));
    checkParsed (fileEntries);

    const auto markerText = fuzz::toText (markerBytes.data(), markerBytes.size());
    juce::StringArray crashedPlugins;

    if (markerText)
        crashedPlugins.add (markerText->trim());
    else
        crashedPlugins.addLines (getUtf8TextLines (juce::MemoryBlock (markerBytes.data(), markerBytes.size())));

    crashedPlugins.trim();
    crashedPlugins.removeEmptyStrings();

    for (const auto& crashed : crashedPlugins)
    {
        fuzz::check (isOnExcludeList (fileEntries, crashed) == fileEntries.contains (crashed, true),
                     "the exclusion check disagrees with the entries");
        checkMatched (fileEntries, crashed);

        if (listText)
        {
            const auto rewritten = parseExcludeList (addToExcludeListText (*listText, crashed));
            fuzz::check (startsWith (rewritten, fileEntries), "adding an entry loses or reorders entries");
            checkParsed (rewritten);
            checkAllowedAgain (*listText, fileEntries, crashed);
        }
    }

    // Start-up after a crash: the marker names the plug-in that was loading.
    const auto host = getVerrinHostDirectory();
    host.deleteRecursively();
    fuzz::check (host.createDirectory(), "could not create the host folder");
    const auto listFile = host.getChildFile ("Plugin-Exclude-List.txt");
    const auto markerFile = host.getChildFile ("ThumbnailGenerator-Loading.txt");
    listFile.replaceWithData (listBytes.data(), listBytes.size());
    markerFile.replaceWithData (markerBytes.data(), markerBytes.size());
    fuzz::check (readExcludeListEntries (listFile) == fileEntries, "the list file's entries are not its text's");

    juce::StringArray afterCrash;

    {
        PluginExclusions pluginHost;
        afterCrash = pluginHost.getExcludedPlugins();
    }

    fuzz::check (! markerFile.exists(), "the loading marker survived the start-up");

    if (! listText)
    {
        juce::MemoryBlock after;
        listFile.loadFileAsData (after);
        fuzz::check (after.getSize() >= listBytes.size()
                         && std::memcmp (after.getData(), listBytes.data(), listBytes.size()) == 0,
                     "a list that is not text was rewritten");
    }

    fuzz::check (startsWith (afterCrash, fileEntries), "the start-up lost entries of the file");

    for (const auto& crashed : crashedPlugins)
        fuzz::check (isOnExcludeList (afterCrash, crashed), "the crashed plug-in is not excluded");

    // A later start reads the list back: an entry that fits on a line and is
    // no comment stays excluded.
    PluginExclusions nextStart;
    checkParsed (nextStart.getExcludedPlugins());
    fuzz::check (startsWith (nextStart.getExcludedPlugins(), fileEntries), "the rewritten file lost entries");

    for (const auto& crashed : crashedPlugins)
        fuzz::check (crashed.containsAnyOf ("\r\n") || crashed.startsWithChar ('#')
                         || isOnExcludeList (nextStart.getExcludedPlugins(), crashed),
                     "the crashed plug-in is not excluded at the next start");

    return 0;
}
