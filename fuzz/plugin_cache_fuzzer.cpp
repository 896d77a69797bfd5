// The host application's plug-in cache of arbitrary bytes, read as the plug-in
// host's start-up reads it.
#include "FuzzSupport.h"
#include "files/HostFolder.h"
#include "plugin/PluginHost.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto host = getVerrinHostDirectory();
    host.createDirectory();
    host.getChildFile ("scannedplugins.xml").replaceWithData (data, (size_t) size);

    PluginHost pluginHost;
    const auto& list = pluginHost.getKnownPluginList();
    const auto types = list.getTypes();

    fuzz::check (types.size() == list.getNumTypes(), "the plug-in count disagrees with the list");

    // What the list holds survives its own XML form unchanged.
    juce::KnownPluginList copy;

    if (const auto xml = list.createXml())
        copy.recreateFromXml (*xml);

    fuzz::check (copy.getNumTypes() == list.getNumTypes(), "the cache changes size through its XML form");

    for (int i = 0; i < types.size(); ++i)
    {
        const auto& type = types.getReference (i);
        fuzz::check (copy.getTypeForFile (type.fileOrIdentifier) != nullptr || type.fileOrIdentifier.isEmpty(),
                     "a cached plug-in is lost through the XML form");
        fuzz::check (type.name.isEmpty() || findPluginByName (types, type.name) >= 0, "a cached plug-in is not found by its name");
    }

    return 0;
}
