// Runs that work on several presets at once, each in a worker process of its
// own, with the fixture plug-ins: every picture is its own editor's, a crash or
// a hang fails only its preset, a plug-in's presets wait for its first
// thumbnail without holding up other plug-ins, each log line names its
// preset, a worker that cannot start costs only its slot, and a stop ends
// every worker without excluding anything, naming the presets in work.
#include "RunFixture.h"
#include "capture/WindowCapture.h"
#include "worker/WorkerStepRunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>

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
    explicit SideBySideRun (const MakeRunners& makeRunners = [] (const auto&) { return testing_support::quickWorkers (workers); })
        : RunTest (makeRunners)
    {
        // One stream of the log and the results, in the order the queue gave them.
        queue.onLog = [this, forward = queue.onLog] (const juce::String& line)
        {
            stream.add (line);
            forward (line);
        };

        queue.onResult = [this, forward = queue.onResult] (const PresetResult& result)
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
        EXPECT_TRUE (testing_support::pumpUntil ([] { return testing_support::childProcesses().empty(); }, 5000))
            << testing_support::describeChildren();
        EXPECT_TRUE (testing_support::pumpUntil ([] { return WindowCapture::getOnScreenWindows().empty(); }, 5000));
        EXPECT_FALSE (HostFolder().getLoadingMarker().exists());
    }

    const PresetResult* resultFor (const juce::String& presetName) const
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
        EXPECT_TRUE (result->madeThumbnail()) << good[i] << ": " << result->errorMessage;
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

// Every line of a preset reaches the log as it happens, marked with the
// preset's number: read by its mark, each preset's lines show one editor
// window and one capture, and every preset of the run has lines.
TEST_F (SideBySideRun, EachLineNamesItsPreset)
{
    std::vector<Favorite> favorites;

    for (int i = 0; i < 6; ++i)
        favorites.push_back ({ preset ("Preset" + juce::String (i),
                                       i % 2 == 0 ? Behaviour::patternEffect : Behaviour::growingEditor, coloursFor (i)) });

    start (favorites);
    ASSERT_TRUE (pumpUntilComplete (6)) << stream.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 6/0");

    std::map<int, juce::StringArray> linesOf;

    for (const auto& line : stream)
        if (const auto number = presetNumberOf (line); number != 0)
            linesOf[number].add (line.fromFirstOccurrenceOf (" ", false, false));

    ASSERT_EQ (linesOf.size(), 6u) << stream.joinIntoString ("\n");

    for (const auto& [number, lines] : linesOf)
    {
        SCOPED_TRACE ("#" + juce::String (number) + ":\n" + lines.joinIntoString ("\n"));
        EXPECT_GE (number, 1);
        EXPECT_LE (number, 6);
        EXPECT_EQ (countOf (lines, "Creating window at size: "), 1);
        EXPECT_EQ (countOf (lines, "Captured screenshot: "), 1);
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
    const auto linesBeforeStop = stream.size();
    queue.stopProcessing();
    EXPECT_FALSE (queue.isProcessing());
    expectNothingLeft();

    // Each preset cut off is named once, with its own mark.
    std::set<int> named;

    for (int i = linesBeforeStop; i < stream.size(); ++i)
        if (stream[i].fromFirstOccurrenceOf (" ", false, false).startsWith ("Stopped while in work: "))
            named.insert (presetNumberOf (stream[i]));

    EXPECT_EQ (named.size(), (size_t) workers) << stream.joinIntoString ("\n");
    EXPECT_EQ (named.count (0), 0u);

    testing_support::pumpFor (500);
    EXPECT_EQ (recorder.results.size(), resultsBeforeStop);
    EXPECT_EQ (recorder.completions, 0);
    EXPECT_FALSE (HostFolder().getExcludeList().exists());
}

//==============================================================================
// Seven presets of a plug-in that hangs, then one of another: the seven wait
// for the first one's thumbnail, and the list is read past them, so that the
// other plug-in's preset runs beside the hang and ends before it.
class SixWorkerRun : public SideBySideRun
{
protected:
    SixWorkerRun() : SideBySideRun ([] (const auto&) { return testing_support::quickWorkers (6); }) {}
};

TEST_F (SixWorkerRun, PresetsWaitingForAPluginLetOthersGoAhead)
{
    std::vector<Favorite> favorites;

    for (int i = 1; i <= 7; ++i)
        favorites.push_back ({ preset ("Hang" + juce::String (i), Behaviour::hangOnCreate) });

    favorites.push_back ({ preset ("Good", Behaviour::patternEffect, coloursFor (1)) });
    start (favorites);
    ASSERT_TRUE (pumpUntilComplete (8)) << stream.joinIntoString ("\n");

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/7");
    const auto results = stream.joinIntoString ("\n");
    EXPECT_LT (results.indexOf ("RESULT Good"), results.indexOf ("RESULT Hang1")) << results;
    EXPECT_EQ (countOf (withoutPresetMarks (recorder.log), "ERROR: Plugin did not respond within "), 1) << results;
    expectNothingLeft();
}

// The cache lists the lifetime-recording fixture, so that a preset that
// names it by its name reaches the same plug-in as one that names its file.
class SideBySideByNameRun : public SideBySideRun
{
protected:
    SideBySideByNameRun() : SideBySideRun ([] (const auto&)
    {
        juce::OwnedArray<juce::PluginDescription> scanned;
        juce::VST3PluginFormat().findAllTypesForFile (scanned, fixture::bundleFor (Behaviour::recordsLifetime).getFullPathName());
        EXPECT_EQ (scanned.size(), 1);

        if (! scanned.isEmpty())
            writePluginCache ({ *scanned[0] });

        return testing_support::quickWorkers (workers);
    })
    {
    }
};

// Presets of one plug-in named in two ways are presets of one plug-in: the
// second waits for the first one's thumbnail.
TEST_F (SideBySideByNameRun, APluginNamedByPathAndByNameIsOnePlugin)
{
    const auto lifetimeFile = home.home().getChildFile ("lifetimes.txt");
    setenv (fixture::lifetimeFileVariable, lifetimeFile.getFullPathName().toRawUTF8(), 1);

    const auto byName = writePreset (home.home().getChildFile ("Presets/ByName.xml"), {}, fixture::pluginName, coloursFor (2));
    start ({ { preset ("ByPath", Behaviour::recordsLifetime, coloursFor (1)) }, { byName } });

    const bool completed = pumpUntilComplete (2);
    unsetenv (fixture::lifetimeFileVariable);
    ASSERT_TRUE (completed) << stream.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 2/0") << stream.joinIntoString ("\n");

    const auto lifetimes = readLifetimes (lifetimeFile);
    ASSERT_EQ (lifetimes.size(), 2u) << lifetimeFile.loadFileAsString();
    ASSERT_NE (lifetimes[0].end, 0) << lifetimeFile.loadFileAsString();
    EXPECT_LE (lifetimes[0].end, lifetimes[1].begin) << lifetimeFile.loadFileAsString();
    expectNothingLeft();
}

// One slot's worker cannot start: its preset goes back and runs in the other
// slot, and after three failed starts the slot takes no more presets; every
// preset still gets its thumbnail.
class OneSlotCannotStart : public SideBySideRun
{
protected:
    OneSlotCannotStart() : SideBySideRun ([] (const testing_support::TempHome& tempHome)
    {
        auto runners = testing_support::quickWorkers (1);
        runners.insert (runners.begin(), testing_support::workerRunner (tempHome.home().getChildFile ("no-such-program")));
        return runners;
    })
    {
    }
};

TEST_F (OneSlotCannotStart, ItsPresetsRunInTheOtherSlot)
{
    std::vector<Favorite> favorites;

    for (int i = 1; i <= 5; ++i)
        favorites.push_back ({ preset ("Preset" + juce::String (i), Behaviour::patternEffect, coloursFor (i)) });

    start (favorites);
    ASSERT_TRUE (pumpUntilComplete (5)) << stream.joinIntoString ("\n");

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 5/0") << stream.joinIntoString ("\n");
    EXPECT_TRUE (recorder.endedEarlyBecause.isEmpty());
    const auto log = withoutPresetMarks (recorder.log);
    EXPECT_EQ (countOf (log, "ERROR: "), 0) << stream.joinIntoString ("\n");
    EXPECT_GE (countOf (log, "WARNING: Worker process could not start: could not run "), 1) << stream.joinIntoString ("\n");
    expectNothingLeft();
}

//==============================================================================
// Presets that end at once, in the tool or in a worker's first moments: each
// slot pauses between its presets, and one wake-up serves them all, so the run
// takes about its pauses, and a call posted to the message loop in the middle
// of it is not kept waiting behind a pile of timers.
struct QuickEndCase
{
    int workers;
};

class RunOfQuickEnds : public RunTest, public ::testing::WithParamInterface<QuickEndCase>
{
protected:
    RunOfQuickEnds() : RunTest ([] (const auto&)
    {
        testing_support::writeHostFile ("Plugin-Exclude-List.txt", fixture::bundleFor (Behaviour::flatEditor).getFullPathName() + "\n");
        return testing_support::quickWorkers (GetParam().workers);
    })
    {
    }

    ~RunOfQuickEnds() override  { queue.stopProcessing(); }

    std::vector<Favorite> quickEnds (int count) const
    {
        const auto folder = home.home().getChildFile ("Presets");
        std::vector<Favorite> favorites;

        for (int i = 0; i < count; ++i)
        {
            const auto name = "Quick" + juce::String (i);

            switch (i % 4)
            {
                case 0:  favorites.push_back ({ writeFixturePreset (folder.getChildFile (name + ".xml"), Behaviour::flatEditor) }); break;
                case 1:  favorites.push_back ({ writePreset (folder.getChildFile (name + ".xml"), "/nonexistent/Gone.vst3") }); break;
                case 2:  favorites.push_back ({ folder.getChildFile (name + ".xml") }); break; // never written
                default: favorites.push_back ({ writeFixturePreset (folder.getChildFile (name + ".xml"), Behaviour::noEditor) }); break;
            }
        }

        return favorites;
    }
};

TEST_P (RunOfQuickEnds, EndsWithinItsPausesAndKeepsTheMessageLoopFree)
{
    constexpr int presets = 40;
    const auto began = juce::Time::getMillisecondCounterHiRes();
    start (quickEnds (presets));

    // Halfway through, a posted call measures how long the message loop keeps it waiting.
    double postedAt = 0, ranAt = 0;
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder.results.size() >= presets / 2; }, 120000));
    postedAt = juce::Time::getMillisecondCounterHiRes();
    juce::MessageManager::callAsync ([&ranAt] { ranAt = juce::Time::getMillisecondCounterHiRes(); });

    ASSERT_TRUE (pumpUntilCompleteWithin (120000)) << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 0/" + juce::String (presets));
    ASSERT_GT (ranAt, 0.0);
    EXPECT_LT (ranAt - postedAt, 200.0);

    // Each slot's share of the presets, a pause each, and a few seconds for
    // the workers that start; a pile of timers would take many times that.
    const auto pauses = presets / GetParam().workers * 100.0;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - began, pauses + 30000.0) << recorder.log.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (ProcessingQueueSideBySideTests, RunOfQuickEnds,
                          ::testing::Values (QuickEndCase { 2 }, QuickEndCase { 6 }, QuickEndCase { 8 }),
                          [] (const auto& param) { return std::to_string (param.param.workers) + "Workers"; });
}
