// Runs that work on several presets at once, each in a worker process of its
// own, with the fixture plug-ins: every picture is its own editor's, a crash or
// a hang fails only its preset, a plug-in's presets wait for its first
// thumbnail, each preset's log lines stay together, and a stop ends every
// worker without excluding anything.
#include "RunFixture.h"
#include "capture/WindowCapture.h"
#include "worker/WorkerStepRunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
constexpr int workers = 3;

fixture::Colours coloursFor (int number)
{
    return { juce::Colour::fromHSV ((float) number / 8.0f, 0.8f, 0.8f, 1.0f),
             juce::Colour::fromHSV ((float) number / 8.0f + 0.5f, 0.6f, 0.5f, 1.0f) };
}

class SideBySideRun : public RunTest
{
protected:
    SideBySideRun() : RunTest ([] (const auto&) { return testing_support::quickWorkers (workers); })
    {
        // One stream of the log and the results, in the order the queue gave them.
        queue.onLog = [this, forward = queue.onLog] (const juce::String& line)
        {
            stream.add (line);
            forward (line);
        };

        queue.onResult = [this, forward = queue.onResult] (const ProcessingQueue::ProcessingResult& result)
        {
            stream.add ("RESULT " + result.presetName);
            forward (result);
        };
    }

    ~SideBySideRun() override
    {
        queue.stopProcessing();
    }

    juce::File preset (const juce::String& name, Behaviour behaviour, fixture::Colours colours = fixture::defaultColours) const
    {
        return writeFixturePreset (home.home().getChildFile ("Presets/" + name + ".xml"), behaviour, colours);
    }

    bool pumpUntilComplete (int presets)
    {
        return pumpUntilCompleteWithin (presets * 15000 + 20000);
    }

    int busyWorkers() const
    {
        int busy = 0;

        for (size_t slot = 0; slot < (size_t) queue.getWorkerCount(); ++slot)
            busy += dynamic_cast<WorkerStepRunner&> (queue.getRunner (slot)).getWorkerProcessId() != 0 ? 1 : 0;

        return busy;
    }

    // No worker, nothing it started, no editor window, no marker.
    void expectNothingLeft()
    {
        EXPECT_EQ (busyWorkers(), 0);
        EXPECT_TRUE (testing_support::pumpUntil ([] { return testing_support::childProcesses().empty(); }, 5000));
        EXPECT_TRUE (testing_support::pumpUntil ([] { return WindowCapture::getOnScreenWindows().empty(); }, 5000));
        EXPECT_FALSE (HostFolder().getLoadingMarker().exists());
    }

    const ProcessingQueue::ProcessingResult* resultFor (const juce::String& presetName) const
    {
        for (const auto& result : recorder.results)
            if (result.presetName == presetName)
                return &result;

        return nullptr;
    }

    juce::StringArray stream;
};

// Good presets, a crash and a hang on screen, with three workers: every good
// preset's thumbnail shows its own colours (no neighbour's window in it), the
// faulty ones fail with their steps, and both lists are saved.
TEST_F (SideBySideRun, EachPictureIsItsOwnAndFaultsStayWithTheirPresets)
{
    const juce::StringArray good { "Good1", "Good2", "Good3", "Good4", "Good5" };
    start ({ { preset ("Good1", Behaviour::patternEffect, coloursFor (1)) },
             { preset ("Good2", Behaviour::patternEffect, coloursFor (2)) },
             { preset ("Crash", Behaviour::abortOnScreen) },
             { preset ("Good3", Behaviour::patternEffect, coloursFor (3)) } },
           { { preset ("Hang", Behaviour::hangOnScreen) },
             { preset ("Good4", Behaviour::patternEffect, coloursFor (4)) },
             { preset ("Good5", Behaviour::patternEffect, coloursFor (5)) } });

    ASSERT_TRUE (pumpUntilComplete (7)) << stream.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 5/2");
    EXPECT_TRUE (recorder.listsSaved);
    ASSERT_EQ (recorder.results.size(), 7u);

    for (int i = 0; i < good.size(); ++i)
    {
        const auto* result = resultFor (good[i]);
        ASSERT_NE (result, nullptr) << good[i];
        EXPECT_TRUE (result->success) << good[i] << ": " << result->errorMessage;
        expectPatternThumbnail (juce::File (result->thumbnailPath), coloursFor (i + 1));
    }

    const auto crash = fixture::bundleFor (Behaviour::abortOnScreen).getFullPathName();
    const auto hang = fixture::bundleFor (Behaviour::hangOnScreen).getFullPathName();
    ASSERT_NE (resultFor ("Crash"), nullptr);
    ASSERT_NE (resultFor ("Hang"), nullptr);
    EXPECT_EQ (resultFor ("Crash")->errorMessage, "Plugin crashed (SIGABRT) while showing its editor: " + crash);
    EXPECT_TRUE (resultFor ("Hang")->errorMessage.startsWith ("Plugin did not respond within "));
    EXPECT_TRUE (resultFor ("Hang")->errorMessage.endsWith (" while showing its editor: " + hang));

    // Each list holds its own presets' thumbnails on disk.
    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { resultFor ("Good1")->thumbnailPath,
                                                                   resultFor ("Good2")->thumbnailPath, {},
                                                                   resultFor ("Good3")->thumbnailPath }));
    EXPECT_EQ (imagesOnDisk (instList), (std::vector<juce::String> { {}, resultFor ("Good4")->thumbnailPath,
                                                                     resultFor ("Good5")->thumbnailPath }));
    expectNothingLeft();
}

// Each preset's lines reach the log together, its result last: between two
// results lie the lines of one preset only, so one editor window at most, and
// exactly one for a preset that got its thumbnail.
TEST_F (SideBySideRun, EachPresetsLinesStayTogether)
{
    std::vector<Favorite> favorites;

    for (int i = 0; i < 6; ++i)
        favorites.push_back ({ preset ("Preset" + juce::String (i),
                                       i % 2 == 0 ? Behaviour::patternEffect : Behaviour::growingEditor, coloursFor (i)) });

    start (favorites);
    ASSERT_TRUE (pumpUntilComplete (6)) << stream.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 6/0");

    juce::StringArray block;

    for (const auto& line : stream)
    {
        if (! line.startsWith ("RESULT "))
        {
            block.add (line);
            continue;
        }

        SCOPED_TRACE (line + ":\n" + block.joinIntoString ("\n"));
        EXPECT_EQ (countOf (block, "Creating window at size: "), 1);
        EXPECT_EQ (countOf (block, "Captured screenshot: "), 1);
        block.clear();
    }

    expectNothingLeft();
}

struct Lifetime
{
    juce::int64 begin = 0, end = 0;
};

// The instances a fixture of RecordsLifetime recorded, each as it began and
// ended, in the order they began.
std::vector<Lifetime> readLifetimes (const juce::File& file)
{
    std::vector<Lifetime> lifetimes;
    std::vector<size_t> open;

    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString().trim()))
    {
        const auto moment = line.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();

        if (line.startsWith ("begin "))
        {
            open.push_back (lifetimes.size());
            lifetimes.push_back ({ moment, 0 });
        }
        else if (line.startsWith ("end ") && ! open.empty())
        {
            // Instances live in separate workers, so any one that began may end first.
            const auto first = std::find_if (open.begin(), open.end(), [&] (size_t i) { return lifetimes[i].end == 0; });
            lifetimes[*first].end = moment;
            open.erase (first);
        }
    }

    return lifetimes;
}

// Three presets of one plug-in, three workers: the second and third start
// only once the first gave its thumbnail, and then run side by side.
TEST_F (SideBySideRun, PresetsOfAPluginWaitForItsFirstThumbnail)
{
    const auto lifetimeFile = home.home().getChildFile ("lifetimes.txt");
    setenv (fixture::lifetimeFileVariable, lifetimeFile.getFullPathName().toRawUTF8(), 1);

    start ({ { preset ("First", Behaviour::recordsLifetime, coloursFor (1)) },
             { preset ("Second", Behaviour::recordsLifetime, coloursFor (2)) },
             { preset ("Third", Behaviour::recordsLifetime, coloursFor (3)) } });

    const bool completed = pumpUntilComplete (3);
    unsetenv (fixture::lifetimeFileVariable);
    ASSERT_TRUE (completed) << stream.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 3/0") << stream.joinIntoString ("\n");

    // Every instance ended, so one that never ended cannot hide an overlap.
    const auto lifetimes = readLifetimes (lifetimeFile);
    ASSERT_EQ (lifetimes.size(), 3u) << lifetimeFile.loadFileAsString();

    for (const auto& lifetime : lifetimes)
        ASSERT_NE (lifetime.end, 0) << lifetimeFile.loadFileAsString();

    EXPECT_LE (lifetimes[0].end, lifetimes[1].begin) << lifetimeFile.loadFileAsString();
    EXPECT_LT (lifetimes[2].begin, lifetimes[1].end) << "after the first thumbnail they run side by side\n"
                                                     << lifetimeFile.loadFileAsString();
    expectNothingLeft();
}

// Stop while three workers each show an editor: every worker and window goes
// at once, nothing is excluded, no result or completion follows. Six presets
// of six plug-ins keep the workers busy, so that a slow start of one worker
// (a sanitized build) cannot leave the others without an editor on screen.
TEST_F (SideBySideRun, StopWithThreeWorkersBusyExcludesNothingAndLeavesNothing)
{
    start ({ { preset ("Late", Behaviour::latePaintingEditor) },
             { preset ("Slow", Behaviour::slowPaintingEditor) },
             { preset ("Growing", Behaviour::lateGrowingEditor) },
             { preset ("Pattern", Behaviour::patternEffect) },
             { preset ("Flat", Behaviour::flatEditor) },
             { preset ("Tiny", Behaviour::growingEditor) } });

    ASSERT_TRUE (testing_support::pumpUntil ([this]
    {
        return busyWorkers() == workers && WindowCapture::getOnScreenWindows().size() == (size_t) workers;
    }, 60000)) << stream.joinIntoString ("\n");

    const auto resultsBeforeStop = recorder.results.size();
    queue.stopProcessing();
    EXPECT_FALSE (queue.isProcessing);
    expectNothingLeft();

    testing_support::pumpFor (500);
    EXPECT_EQ (recorder.results.size(), resultsBeforeStop);
    EXPECT_EQ (recorder.completions, 0);
    EXPECT_FALSE (HostFolder().getExcludeList().exists());
}
}
