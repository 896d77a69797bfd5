#include "../tests/PluginHostTestHelpers.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int cacheSize = 5000;

// A host folder with a plug-in cache of cacheSize entries: one in five is an
// Audio Unit, the rest VST3 bundles.
struct LargeCache
{
    LargeCache()
    {
        juce::Array<juce::PluginDescription> descriptions;

        for (int i = 0; i < cacheSize; ++i)
        {
            const auto number = juce::String (i).paddedLeft ('0', 4);

            if (i % 5 == 0)
                descriptions.add (plugin_host_testing::makeDescription ("Unit " + number, "AudioUnit",
                                                                        "AudioUnit:Effects/aufx,s" + number + ",mf" + number.substring (2)));
            else
                descriptions.add (plugin_host_testing::makeDescription ("Plugin " + number, "VST3",
                                                                        "/usr/lib/vst3/Plugin" + number + ".vst3"));
        }

        plugin_host_testing::writeCache (descriptions);
    }

    testing_support::TempHome home;
};

void PluginHost_ConstructWith5000CachedPlugins (benchmark::State& state)
{
    LargeCache cache;

    for (auto _ : state)
    {
        PluginHost host;
        benchmark::DoNotOptimize (host.getKnownPluginList().getNumTypes());
    }
}

// Both passes run over the whole list and find nothing.
void lookUpMissing (benchmark::State& state, const juce::String& path, const juce::String& name, bool byName)
{
    LargeCache cache;
    PluginHost host;
    bool failed = false;

    for (auto _ : state)
        failed = host.loadPluginByPath (path, name, byName).has_value();

    if (! failed)
        state.SkipWithError ("the look-up found something");
}

void PluginHost_NameLookupMissIn5000 (benchmark::State& state)
{
    lookUpMissing (state, "", "Nonexistent Synth", true);
}

void PluginHost_AudioUnitLookupMissIn5000 (benchmark::State& state)
{
    lookUpMissing (state, "AudioUnit:Synths/aumu,zzzz,qqqq", "", false);
}
}

BENCHMARK (PluginHost_ConstructWith5000CachedPlugins)->Unit (benchmark::kMillisecond);
BENCHMARK (PluginHost_NameLookupMissIn5000)->Unit (benchmark::kMicrosecond);
BENCHMARK (PluginHost_AudioUnitLookupMissIn5000)->Unit (benchmark::kMicrosecond);
