#pragma once

#include "ProcessingQueueTestHelpers.h"
#include "Runners.h"

#include <functional>
#include <memory>

namespace queue_testing
{
// A run of the queue over an effects list, started as the panel starts one:
// the favorites written as the host folder's "FXFavorites.xml", that list
// loaded, and its favorites that need a thumbnail queued; every report
// recorded. The temporary home comes first, so that the runner is made, and
// the queue starts, with the test's own host folder.
class RunTest : public ::testing::Test
{
protected:
    using MakeRunner = std::function<std::unique_ptr<PluginStepRunner> (const testing_support::TempHome&)>;

    explicit RunTest (const MakeRunner& makeRunner = [] (const auto&) { return testing_support::inProcessRunner(); })
        : queue (makeRunner (home))
    {
    }

    void start (const std::vector<Favorite>& favorites)
    {
        listFile = writeFavorites ("FXFavorites.xml", favorites);
        ASSERT_TRUE (fx.loadFavoritesFile (listFile));
        queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);
    }

    bool pumpUntilCompleteWithin (int timeoutMs)
    {
        return testing_support::pumpUntil ([this] { return recorder.completions > 0; }, timeoutMs);
    }

    testing_support::TempHome home;
    juce::File listFile;
    FavoritesParser fx;
    ProcessingQueue queue;
    Recorder recorder { queue };
};
}
