#pragma once

#include "ProcessingQueueTestHelpers.h"
#include "Runners.h"

#include <functional>
#include <memory>

namespace queue_testing
{
// A run of the queue over an effects list (and an instruments list, when it
// has favorites), started as the panel starts one: the favorites written as
// the host folder's lists, the lists loaded, and their favorites that need a
// thumbnail queued, the effects first; every report recorded. The temporary
// home comes first, so that the runners are made, and the queue starts, with
// the test's own host folder.
class RunTest : public ::testing::Test
{
protected:
    using MakeRunners = std::function<StepRunners (const testing_support::TempHome&)>;

    explicit RunTest (const MakeRunners& makeRunners = [] (const auto&) { return onlyRunner (testing_support::inProcessRunner()); })
        : madeRunners (makeRunners (home)), queue (std::move (madeRunners), plugins)
    {
    }

    void start (const std::vector<Favorite>& effects, const std::vector<Favorite>& instruments = {})
    {
        listFile = writeFavorites ("FXFavorites.xml", effects);
        ASSERT_TRUE (fx.loadFavoritesFile (listFile));
        auto list = fx.getPresetsNeedingThumbnails();
        FavoritesParser* instParser = nullptr;

        if (! instruments.empty())
        {
            instList = writeFavorites ("INSTFavorites.xml", instruments);
            ASSERT_TRUE (inst.loadFavoritesFile (instList));
            instParser = &inst;

            for (const auto& entry : inst.getPresetsNeedingThumbnails())
                list.push_back (entry);
        }

        queue.startProcessing (list, &fx, instParser);
    }

    bool pumpUntilCompleteWithin (int timeoutMs)
    {
        return testing_support::pumpUntil ([this] { return recorder.completions > 0; }, timeoutMs);
    }

    testing_support::TempHome home;
    juce::File listFile, instList;
    FavoritesParser fx, inst;

    // Made first: making them may write the host folder's plug-in cache or
    // exclude list, which the plug-ins are read from.
    StepRunners madeRunners;
    HostPlugins plugins;
    ProcessingQueue queue;
    Recorder recorder { queue };
};
}
