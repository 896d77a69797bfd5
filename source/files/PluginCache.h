#pragma once

#include "files/Expected.h"
#include "files/HostFolder.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The host application's plug-in cache ("scannedplugins.xml"), which the tool
// reads once. It keeps the entries as JUCE's KnownPluginList::recreateFromXml
// keeps them, without that function's cost: the list compares each entry it
// adds with every one before it, so 5,000 entries take most of a second, which
// every worker used to pay again at its start. A job carries only the entries
// its plug-in's look-up can consult (entriesFor), so no worker reads the cache.
class PluginCache
{
public:
    // No cache was read.
    PluginCache() = default;

    // The "PLUGIN" children of a "KNOWNPLUGINS" document, element names in any
    // letter case (a root of another name holds none). Duplicates, entries
    // with the same "file", "uid" and "uniqueId", are kept once: in the first
    // one's place, with the last one's attributes.
    explicit PluginCache (std::unique_ptr<juce::XmlElement> document);

    PluginCache (PluginCache&&) noexcept = default;
    PluginCache& operator= (PluginCache&&) noexcept = default;

    // How many plug-ins the cache holds, or nothing when none was read.
    std::optional<int> getNumPlugins() const;

    // The entries that PluginHost's look-up of this plug-in can consult, as
    // the text of a "KNOWNPLUGINS" document in the cache's order, each with
    // its attributes alone (all that JUCE's list reads of an entry), or empty
    // when there are none: every entry whose "file" is pluginPath (as given,
    // or as a juce::File spells it, which a scan's descriptions use); with
    // lookupByName, every entry whose name contains pluginName or is
    // contained in it, ignoring case; and for an Audio Unit identifier, every
    // "AudioUnit" entry whose name or identifier contains its subtype code.
    // The look-up takes the first entry of each kind in the list's order, so
    // every candidate must come along, in that order: a file rescanned in a
    // worker takes its cached entries out of the worker's list.
    juce::String entriesFor (const juce::String& pluginPath, const juce::String& pluginName, bool lookupByName) const;

    // The file (or identifier) of the entry that a look-up by this name
    // finds: the first whose name is pluginName, ignoring case, else the
    // first whose name overlaps it (namesOverlap); empty when none does.
    juce::String fileForName (const juce::String& pluginName) const;

    // The "version" of the first entry whose "file" is pluginFile, as
    // written; empty when no entry has that file, or it gives no version.
    // A look-up in a map: a scan asks it for every favorite with a picture.
    juce::String versionOf (const juce::String& pluginFile) const;

private:
    struct Entry
    {
        const juce::XmlElement* element = nullptr;
        juce::String name, file;
        bool isAudioUnit = false;
    };

    static bool isCandidate (const Entry& entry, const juce::String& pluginPath, const juce::String& pluginFile,
                             const juce::String& nameToMatch, const juce::String& subtype);

    std::unique_ptr<juce::XmlElement> document;
    std::vector<Entry> entries;
    std::map<juce::String, juce::String> versionOfFile;
};

// Reads the host folder's plug-in cache: a cache of nothing read when there
// is none; the reason when it is there but cannot be read, or is no text or
// no well-formed XML (the parser's reason).
Expected<PluginCache> readPluginCache (const HostFolder& hostFolder);

// "Loaded plugin cache: <count> plugins".
juce::String describePluginCache (int count);

// The warning that the cache file is there but could not be read, and why.
juce::String describeUnreadablePluginCache (const juce::File& cacheFile, const juce::String& reason);

// The rules of a look-up in the cache, shared by the tool, which picks a job's
// entries, and the host, which looks them up.

// The codes after the first "/" of an Audio Unit identifier, each trimmed
// (normally type, subtype, manufacturer), or nothing when it has no "/".
std::optional<juce::StringArray> getAudioUnitCodes (const juce::String& identifier);

// True when one name contains the other, ignoring case.
bool namesOverlap (const juce::String& a, const juce::String& b);

// Where a look-up by name finds its plug-in among count names (nameAt gives
// each): the first name equal to the one sought, ignoring case, else the
// first that overlaps it; -1 when none does.
int findPluginNamed (int count, const std::function<juce::String (int)>& nameAt, const juce::String& name);
