// The host application's plug-in cache of arbitrary bytes, read as the tool
// reads it at its start, held against JUCE's own reading of the same document
// (KnownPluginList::recreateFromXml), which the tool's reading stands in for.
#include "FuzzSupport.h"
#include "files/HostFolder.h"
#include "files/HostTextFile.h"
#include "files/PluginCache.h"
#include "plugin/PluginHost.h"
#include "PluginLists.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto host = getVerrinHostDirectory();
    host.createDirectory();
    host.getChildFile ("scannedplugins.xml").replaceWithData (data, (size_t) size);

    const auto read = readPluginCache (HostFolder (host));
    const auto text = fuzz::toText (data, size);
    const auto document = text ? parseHostXml (*text) : nullptr;

    // No bytes leave no file (JUCE deletes a file replaced with nothing): no cache, and nothing wrong.
    const bool isThere = host.getChildFile ("scannedplugins.xml").existsAsFile();
    fuzz::check ((bool) read == (document != nullptr || ! isThere), "the cache is read when JUCE's parser fails, or not when it reads");
    fuzz::check ((bool) read || read.getReason().isNotEmpty(), "a cache that could not be read has no reason");

    if (document == nullptr)
        return 0;

    const auto& cache = *read;
    fuzz::check (cache.getNumPlugins().has_value(), "a cache read holds no count");

    juce::KnownPluginList list;
    list.recreateFromXml (*document);
    const auto types = list.getTypes();

    fuzz::check (cache.getNumPlugins() == list.getNumTypes(), "the plug-in count disagrees with JUCE's list");

    // What a job takes for each plug-in holds it, as JUCE's list holds it and
    // where; a host made of it finds the plug-in by its name.
    const auto typesDescribed = testing_support::describePlugins (types);

    for (int i = 0; i < juce::jmin (types.size(), 8); ++i)
    {
        const auto& type = types.getReference (i);
        PluginHost pluginHost;
        pluginHost.useCachedPlugins (cache.entriesFor (type.fileOrIdentifier, type.name, true));
        const auto part = pluginHost.getKnownPluginList().getTypes();

        fuzz::check (testing_support::isOrderedPartOf (part, typesDescribed), "a job's entries are not the whole list's, in its order");
        fuzz::check (type.name.isEmpty() || findPluginByName (part, type.name) >= 0, "a cached plug-in is not found by its name");
    }

    return 0;
}
