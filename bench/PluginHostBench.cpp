#include "LargePluginCache.h"

#include <benchmark/benchmark.h>

namespace
{

void PluginHost_ConstructWith5000CachedPlugins (benchmark::State& state)
{
    bench_support::LargeCache cache;

    for (auto _ : state)
    {
        PluginHost host;
        benchmark::DoNotOptimize (host.getKnownPluginList().getNumTypes());
    }
}

// Both passes run over the whole list and find nothing.
void lookUpMissing (benchmark::State& state, const juce::String& path, const juce::String& name, bool byName)
{
    bench_support::LargeCache cache;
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
