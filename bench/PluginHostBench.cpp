#include "LargePluginCache.h"

#include <benchmark/benchmark.h>

namespace
{

juce::File cacheFile()
{
    return getVerrinHostDirectory().getChildFile ("scannedplugins.xml");
}

// The tool's one read of the cache at its start.
void PluginCache_Read5000 (benchmark::State& state)
{
    bench_support::LargeCache cache;

    for (auto _ : state)
        benchmark::DoNotOptimize (readPluginCache (HostFolder())->getNumPlugins());
}

// How the cache used to be read, by each worker and the tool: JUCE's list,
// which compares each entry it adds with all before it.
void KnownPluginList_RecreateFromXml5000 (benchmark::State& state)
{
    bench_support::LargeCache cache;
    const auto document = juce::parseXML (cacheFile());

    for (auto _ : state)
    {
        juce::KnownPluginList list;
        list.recreateFromXml (*document);
        benchmark::DoNotOptimize (list.getNumTypes());
    }
}

// What a job costs the tool: the entries of one plug-in picked from 5,000.
void PluginCache_EntriesForAJobIn5000 (benchmark::State& state)
{
    bench_support::LargeCache cache;
    const auto pluginCache = readPluginCache (HostFolder());

    for (auto _ : state)
        benchmark::DoNotOptimize (pluginCache->entriesFor ("/usr/lib/vst3/Plugin1234.vst3", "Plugin 1234", true));
}

// A worker's plug-in host made and given its job's entries, picked from 5,000.
void PluginHost_BuildFromJobEntriesOf5000 (benchmark::State& state)
{
    bench_support::LargeCache cache;
    const auto entries = readPluginCache (HostFolder())
                             ->entriesFor ("/usr/lib/vst3/Plugin1234.vst3", "Plugin 1234", true);

    int numTypes = 0;

    for (auto _ : state)
    {
        PluginHost host;
        host.useCachedPlugins (entries);
        numTypes = host.getKnownPluginList().getNumTypes();
    }

    if (numTypes != 1)
        state.SkipWithError ("the job did not carry the plug-in's one entry");
}

// Both passes run over the whole list and find nothing.
void lookUpMissing (benchmark::State& state, const juce::String& path, const juce::String& name, bool byName)
{
    bench_support::LargeCache cache;
    PluginHost host;
    host.useCachedPlugins (cacheFile().loadFileAsString()); // as if a job carried every entry
    bool failed = false;

    for (auto _ : state)
        failed = ! host.loadPluginByPath (path, name, byName);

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

BENCHMARK (PluginCache_Read5000)->Unit (benchmark::kMillisecond);
BENCHMARK (KnownPluginList_RecreateFromXml5000)->Unit (benchmark::kMillisecond);
BENCHMARK (PluginCache_EntriesForAJobIn5000)->Unit (benchmark::kMicrosecond);
BENCHMARK (PluginHost_BuildFromJobEntriesOf5000)->Unit (benchmark::kMicrosecond);
BENCHMARK (PluginHost_NameLookupMissIn5000)->Unit (benchmark::kMicrosecond);
BENCHMARK (PluginHost_AudioUnitLookupMissIn5000)->Unit (benchmark::kMicrosecond);
