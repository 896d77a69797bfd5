#pragma once

#include "PluginHostTestHelpers.h"
#include "TestSupport.h"

namespace bench_support
{
inline constexpr int cacheSize = 5000;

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
}
