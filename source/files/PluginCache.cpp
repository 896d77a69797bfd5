#include "files/PluginCache.h"
#include "files/LogLine.h"
#include "files/HostTextFile.h"

#include <map>
#include <tuple>

namespace
{
// What makes two entries one plug-in for JUCE's list: the file or identifier
// and both unique ids, read as PluginDescription::loadFromXml reads them.
using EntryKey = std::tuple<juce::String, int, int>;

EntryKey keyOf (const juce::XmlElement& element)
{
    return { element.getStringAttribute ("file"),
             element.getStringAttribute ("uid").getHexValue32(),
             element.getStringAttribute ("uniqueId", "0").getHexValue32() };
}
}

//==============================================================================
PluginCache::PluginCache (std::unique_ptr<juce::XmlElement> root)
    : document (std::move (root))
{
    if (document == nullptr || ! document->hasTagName ("KNOWNPLUGINS"))
        return;

    // The list puts each new plug-in first and overwrites a duplicate where
    // it stands; these entries stay in the file's order, so that a list made
    // from any of them (entriesFor) holds them as the whole cache's list would.
    std::map<EntryKey, size_t> indexOfKey;

    for (auto* element : document->getChildIterator())
    {
        if (! element->hasTagName ("PLUGIN"))
            continue;

        // JUCE's list reads an entry's attributes alone, so a job carries
        // nothing else: text and elements inside an entry mean nothing to
        // it, and some of them (an element after text, holding one of its
        // own) break JUCE's single-line writer, which entriesFor uses.
        element->deleteAllChildElements();

        const Entry entry { element, element->getStringAttribute ("name"), element->getStringAttribute ("file"),
                            element->getStringAttribute ("format") == "AudioUnit" };
        const auto [found, isNew] = indexOfKey.emplace (keyOf (*element), entries.size());

        if (isNew)
            entries.push_back (entry);
        else
            entries[found->second] = entry;
    }

    for (const auto& entry : entries)
        versionOfFile.emplace (entry.file, entry.element->getStringAttribute ("version"));
}

juce::String PluginCache::versionOf (const juce::String& pluginFile) const
{
    const auto found = versionOfFile.find (pluginFile);
    return found != versionOfFile.end() ? found->second : juce::String();
}

juce::String PluginCache::fileForName (const juce::String& pluginName) const
{
    const auto index = findPluginNamed ((int) entries.size(), [this] (int i) { return entries[(size_t) i].name; },
                                        pluginName);
    return index >= 0 ? entries[(size_t) index].file : juce::String();
}

std::optional<int> PluginCache::getNumPlugins() const
{
    if (document == nullptr)
        return std::nullopt;

    return (int) entries.size();
}

juce::String PluginCache::entriesFor (const juce::String& pluginPath, const juce::String& pluginName,
                                      bool lookupByName) const
{
    const auto pluginFile = juce::File::isAbsolutePath (pluginPath) ? juce::File (pluginPath).getFullPathName()
                                                                    : pluginPath;
    const auto nameToMatch = lookupByName ? pluginName : juce::String();
    const auto codes = getAudioUnitCodes (pluginPath);
    const auto subtype = codes && codes->size() == 3 ? (*codes)[1] : juce::String();

    juce::XmlElement picked ("KNOWNPLUGINS");

    for (const auto& entry : entries)
        if (isCandidate (entry, pluginPath, pluginFile, nameToMatch, subtype))
            picked.addChildElement (new juce::XmlElement (*entry.element));

    if (picked.getNumChildElements() == 0)
        return {};

    return picked.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
}

bool PluginCache::isCandidate (const Entry& entry, const juce::String& pluginPath, const juce::String& pluginFile,
                               const juce::String& nameToMatch, const juce::String& subtype)
{
    if (pluginPath.isNotEmpty() && (entry.file == pluginPath || entry.file == pluginFile))
        return true;

    if (nameToMatch.isNotEmpty() && namesOverlap (entry.name, nameToMatch))
        return true;

    return entry.isAudioUnit && subtype.isNotEmpty()
           && (entry.name.containsIgnoreCase (subtype) || entry.file.containsIgnoreCase (subtype));
}

//==============================================================================
Expected<PluginCache> readPluginCache (const HostFolder& hostFolder)
{
    const auto cacheFile = hostFolder.getPluginCache();

    if (! cacheFile.existsAsFile())
        return PluginCache();

    const auto text = readTextFile (cacheFile);

    if (! text)
        return Expected<PluginCache>::failure ("not a readable file of UTF-8 or UTF-16 text");

    auto document = readHostXml (*text);

    if (! document)
        return Expected<PluginCache>::failure (document.getReason());

    return PluginCache (std::move (*document));
}

juce::String describePluginCache (int count)
{
    return "Loaded plugin cache: " + juce::String (count) + " plugins";
}

juce::String describeUnreadablePluginCache (const juce::File& cacheFile, const juce::String& reason)
{
    return warningLine ("Could not read the plugin cache, so plug-ins are found without it: ",
                        cacheFile.getFullPathName(), ": ", reason);
}

std::optional<juce::StringArray> getAudioUnitCodes (const juce::String& identifier)
{
    const auto slash = identifier.indexOfChar ('/');

    if (slash < 0)
        return std::nullopt;

    juce::StringArray codes;
    codes.addTokens (identifier.substring (slash + 1), ",", "");
    codes.trim();
    return codes;
}

bool namesOverlap (const juce::String& a, const juce::String& b)
{
    // Letter case folds one character to one, so only the longer name can
    // contain the other; checking lengths first spares most case-folding.
    return a.length() >= b.length() ? a.containsIgnoreCase (b) : b.containsIgnoreCase (a);
}

int findPluginNamed (int count, const std::function<juce::String (int)>& nameAt, const juce::String& name)
{
    for (int i = 0; i < count; ++i)
        if (nameAt (i).equalsIgnoreCase (name))
            return i;

    for (int i = 0; i < count; ++i)
        if (namesOverlap (nameAt (i), name))
            return i;

    return -1;
}
