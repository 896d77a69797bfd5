// Runs whose plug-in work goes to a worker process (the tool's own program,
// started with the worker arguments), with the fixture plug-ins that crash or
// hang at every step of a preset: each fails only its own preset, is
// excluded, and the run goes on with a new worker.
#include "ProcessingQueueTestHelpers.h"
#include "WindowCapture.h"
#include "WorkerStepRunner.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <sys/wait.h>
#include <thread>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
const fixture::Colours colours { juce::Colour (0xff20c040), juce::Colour (0xff8020a0) };

// Quick limits, so that a hang is found in seconds; starting the worker keeps
// its own (a sanitized build starts slowly).
StepTimeLimits quickLimits()
{
    StepTimeLimits limits;

    for (auto& ms : limits.ms)
        ms = 4000;

    limits.ms[(size_t) PluginStep::startingWorker] = StepTimeLimits().ms[(size_t) PluginStep::startingWorker];
    limits.ms[(size_t) PluginStep::showingEditor] = StepTimeLimits::waitsWhileShowingMs + 4000;
    return limits;
}

class WorkerRunTest : public ::testing::Test
{
protected:
    WorkerRunTest()
    {
        queue.useWorkerProcess (juce::File (VERRIN_APP_BINARY));
        worker().setTimeLimits (quickLimits());
    }

    WorkerStepRunner& worker()  { return dynamic_cast<WorkerStepRunner&> (queue.getRunner()); }

    juce::File preset (const juce::String& name, Behaviour behaviour) const
    {
        return writeFixturePreset (home.home().getChildFile ("Presets/" + name + ".xml"), behaviour, colours);
    }

    void start (const std::vector<Favorite>& favorites)
    {
        listFile = writeFavorites ("FXFavorites.xml", favorites);
        ASSERT_TRUE (fx.loadFavoritesFile (listFile));
        queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);
    }

    bool pumpUntilComplete (int presets)
    {
        return testing_support::pumpUntil ([this] { return recorder.completions > 0; }, presets * 15000 + 20000);
    }

    // No worker, no editor window and no marker outlive the run.
    void expectNothingLeft()
    {
        EXPECT_EQ (worker().getWorkerProcessId(), 0);
        EXPECT_TRUE (testing_support::childProcesses().empty());
        EXPECT_TRUE (WindowCapture::getOnScreenWindows().empty());
        EXPECT_FALSE (PluginExclusions::getLoadingMarkerFile().exists());
    }

    testing_support::TempHome home;
    juce::File listFile;
    FavoritesParser fx;
    ProcessingQueue queue;
    Recorder recorder { queue };
};

struct FaultCase
{
    Behaviour behaviour;
    const char* step;
    bool hangs;
};

const FaultCase faultCases[] = {
    { Behaviour::abortOnCreate,     "being created",                false },
    { Behaviour::abortInPrepare,    "preparing to play",            false },
    { Behaviour::abortInRestore,    "restoring its state",          false },
    { Behaviour::abortInWarmUp,     "processing its warm-up block", false },
    { Behaviour::abortInEditor,     "creating its editor",          false },
    { Behaviour::abortOnScreen,     "showing its editor",           false },
    { Behaviour::segvOnScreen,      "showing its editor",           false },
    { Behaviour::abortInDestructor, "being torn down",              false },
    { Behaviour::hangOnCreate,      "being created",                true },
    { Behaviour::hangInPrepare,     "preparing to play",            true },
    { Behaviour::hangInRestore,     "restoring its state",          true },
    { Behaviour::hangInWarmUp,      "processing its warm-up block", true },
    { Behaviour::hangInEditor,      "creating its editor",          true },
    { Behaviour::hangOnScreen,      "showing its editor",           true },
    { Behaviour::hangInDestructor,  "being torn down",              true },
};

juce::String describeExpectedFault (const FaultCase& c, const juce::String& plugin)
{
    if (! c.hangs)
        return "Plugin crashed while " + juce::String (c.step) + ": " + plugin;

    const auto limitMs = juce::String (c.step) == "showing its editor" ? StepTimeLimits::waitsWhileShowingMs + 4000 : 4000;
    return "Plugin did not respond within " + juce::String ((limitMs + 999) / 1000) + " s while " + c.step + ": " + plugin;
}

class FaultyPluginRun : public WorkerRunTest,
                        public ::testing::WithParamInterface<FaultCase> {};
}

//==============================================================================
// [faulty plug-in, the same plug-in again, a good one]: the first fails naming
// its step (one that fails while torn down has given its picture, which is
// kept), the second is skipped, the good one gets its picture, and the run
// completes with the list saved and nothing left behind.
TEST_P (FaultyPluginRun, FailsOnlyItsPresetAndIsExcluded)
{
    const auto& c = GetParam();
    const auto plugin = fixture::bundleFor (c.behaviour).getFullPathName();
    const bool keepsPicture = juce::String (c.step) == "being torn down";

    start ({ { preset ("Faulty", c.behaviour) }, { preset ("Again", c.behaviour) }, { preset ("Good", Behaviour::patternEffect) } });
    ASSERT_TRUE (pumpUntilComplete (3));

    ASSERT_EQ (recorder.results.size(), 3u);
    const auto reason = describeExpectedFault (c, plugin);
    EXPECT_EQ (recorder.results[0].success, keepsPicture);
    EXPECT_EQ (recorder.results[0].errorMessage, keepsPicture ? juce::String() : reason);
    EXPECT_EQ (recorder.results[1].errorMessage, "Plugin is in exclude list (previously crashed)");
    EXPECT_TRUE (recorder.results[2].success) << recorder.results[2].errorMessage;
    EXPECT_EQ (recorder.events.strings.getLast(), keepsPicture ? "complete 2/1" : "complete 1/2");

    EXPECT_TRUE (containsInOrder (recorder.log, { "ERROR: " + reason, "Added to exclude list: " + plugin,
                                                  "SKIPPED (excluded): " + plugin }));
    EXPECT_EQ (countOf (recorder.log, "Added to exclude list: "), 1);
    EXPECT_EQ (PluginExclusions::getExcludeListFile().loadFileAsString(), plugin + "\n");

    const auto good = thumbnailFolder().getChildFile ("Good.jpg");
    expectPatternThumbnail (good, colours);
    const auto faulty = thumbnailFolder().getChildFile ("Faulty.jpg");

    if (keepsPicture)
        expectPatternThumbnail (faulty, colours);

    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { keepsPicture ? faulty.getFullPathName() : juce::String(),
                                                                     {}, good.getFullPathName() }));
    expectNothingLeft();
}

static std::string faultCaseName (const ::testing::TestParamInfo<FaultCase>& param)
{
    return fixture::nameOf (param.param.behaviour);
}

INSTANTIATE_TEST_SUITE_P (WorkerStepRunnerTests, FaultyPluginRun, ::testing::ValuesIn (faultCases), faultCaseName);

//==============================================================================
// One worker serves preset after preset; a crash costs that worker, and the
// next preset gets a new one.
TEST_F (WorkerRunTest, OneWorkerServesTheRunUntilItDies)
{
    std::vector<int> workers, groups;
    queue.onResult = [this, &workers, &groups, forward = queue.onResult] (const ProcessingQueue::ProcessingResult& result)
    {
        workers.push_back (worker().getWorkerProcessId());
        groups.push_back (getpgid (workers.back()));
        forward (result);
    };

    start ({ { preset ("One", Behaviour::patternEffect) }, { preset ("Two", Behaviour::patternEffect) },
             { preset ("Crash", Behaviour::abortInWarmUp) }, { preset ("Three", Behaviour::patternEffect) } });
    ASSERT_TRUE (pumpUntilComplete (4));

    ASSERT_EQ (workers.size(), 4u);
    EXPECT_NE (workers[0], 0);

    // Out of reach of the terminal's signals, which only the tool must get.
    EXPECT_EQ (groups[0], workers[0]);
    EXPECT_EQ (workers[1], workers[0]);
    EXPECT_EQ (workers[2], 0);
    EXPECT_NE (workers[3], 0);
    EXPECT_NE (workers[3], workers[0]);
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 3/1");

    for (const auto* name : { "One", "Two", "Three" })
        expectPatternThumbnail (thumbnailFolder().getChildFile (juce::String (name) + ".jpg"), colours);

    expectNothingLeft();
}

// The run's log holds what the plug-in work logs, in the order it came, as
// when it runs in this process.
TEST_F (WorkerRunTest, TheLogReadsAsInProcess)
{
    start ({ { preset ("Pattern", Behaviour::patternEffect) } });
    ASSERT_TRUE (pumpUntilComplete (1));

    EXPECT_TRUE (containsInOrder (recorder.log, { "Scanning plugin file: " + fixture::bundleFor (Behaviour::patternEffect).getFullPathName(),
                                                  "Loading: Verrin Fixture by Verrin Tests",
                                                  "Plugin loaded successfully: Verrin Fixture",
                                                  "Initial editor size: 400x200",
                                                  "Creating window at size: 400x200",
                                                  "Window bounds: 50,50 size: 400x200",
                                                  "Final window bounds: 50,50 size: 400x200",
                                                  "Final editor size before capture: 400x200",
                                                  "Captured screenshot: 400x200" }));
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/0");
}

//==============================================================================
// Stop while a plug-in hangs at any step: the worker goes at once, nothing is
// excluded, and no marker or window is left.
struct StopCase
{
    Behaviour behaviour;
    const char* lineBefore; // the last log line before the step, or the start of it
};

class StopDuringAStep : public WorkerRunTest,
                        public ::testing::WithParamInterface<StopCase> {};

TEST_P (StopDuringAStep, KillsTheWorkerAndExcludesNothing)
{
    worker().setTimeLimits ({});
    start ({ { preset ("Hanging", GetParam().behaviour) } });

    const juce::String lineBefore (GetParam().lineBefore);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return countOf (recorder.log, lineBefore) > 0; }, 20000));
    testing_support::pumpFor (500);
    ASSERT_NE (worker().getWorkerProcessId(), 0);
    queue.stopProcessing();

    EXPECT_FALSE (PluginExclusions::getExcludeListFile().exists());
    EXPECT_EQ (countOf (recorder.log, "ERROR: "), 0) << recorder.log.joinIntoString ("\n");
    expectNothingLeft();
}

const StopCase stopCases[] = {
    { Behaviour::hangOnCreate,     "Loading: Verrin Fixture by Verrin Tests" },
    { Behaviour::hangInPrepare,    "Plugin loaded successfully: Verrin Fixture" },
    { Behaviour::hangInRestore,    "Plugin loaded successfully: Verrin Fixture" },
    { Behaviour::hangInWarmUp,     "Plugin loaded successfully: Verrin Fixture" },
    { Behaviour::hangInEditor,     "Plugin loaded successfully: Verrin Fixture" },
    { Behaviour::hangOnScreen,     "Window bounds: " },
    { Behaviour::hangInDestructor, "Captured screenshot: " },
};

INSTANTIATE_TEST_SUITE_P (WorkerStepRunnerTests, StopDuringAStep, ::testing::ValuesIn (stopCases),
                          [] (const auto& param) { return std::string (fixture::nameOf (param.param.behaviour)); });

//==============================================================================
// A worker that cannot be started fails its preset with the reason and
// excludes nothing; three in a row end the run, saying why.
TEST_F (WorkerRunTest, WorkerThatCannotStartEndsTheRunAfterThreeTries)
{
    queue.useWorkerProcess (home.home().getChildFile ("no-such-program"));
    start ({ { preset ("One", Behaviour::patternEffect) }, { preset ("Two", Behaviour::patternEffect) },
             { preset ("Three", Behaviour::patternEffect) }, { preset ("Four", Behaviour::patternEffect) } });
    ASSERT_TRUE (pumpUntilComplete (4));

    ASSERT_EQ (recorder.results.size(), 3u);
    EXPECT_TRUE (recorder.results[0].errorMessage.startsWith ("Worker process could not start: could not run "))
        << recorder.results[0].errorMessage;
    EXPECT_TRUE (recorder.log.contains ("ERROR: Stopping the run: the worker process could not start 3 times in a row"));
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 0/3");
    EXPECT_FALSE (PluginExclusions::getExcludeListFile().exists());
    EXPECT_FALSE (PluginExclusions::getLoadingMarkerFile().exists());
}

//==============================================================================
// The tool killed in the middle of a preset: its worker follows it out, and
// the marker it left makes the next start exclude the plug-in, as when the
// plug-in ran in the tool itself.
namespace
{
const char* const killedChildVariable = "VERRIN_WORKER_KILLED_CHILD";

bool isWorkerRunning (const juce::File& executable)
{
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        juce::MemoryBlock commandLine;
        entry.getFile().getChildFile ("cmdline").loadFileAsData (commandLine);
        const auto text = commandLine.toString().replaceCharacter ('\0', ' ');

        if (text.startsWith (executable.getFullPathName() + " " + workerArgument))
            return true;
    }

    return false;
}
}

// Runs only in the child process of the test below, in its host folder (the
// child inherits HOME): a run whose plug-in hangs on screen, so that it is
// mid-preset when it is killed.
TEST (WorkerKilledToolChild, RunsUntilKilled)
{
    if (std::getenv (killedChildVariable) == nullptr)
        GTEST_SKIP() << "runs in the test's child process";

    const auto presetFile = writeFixturePreset (juce::File (std::getenv (killedChildVariable)), Behaviour::hangOnScreen, colours);
    FavoritesParser fx;
    ASSERT_TRUE (fx.loadFavoritesFile (writeFavorites ("FXFavorites.xml", { { presetFile } })));

    ProcessingQueue queue;
    queue.useWorkerProcess (juce::File (VERRIN_APP_BINARY));
    queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);
    testing_support::pumpFor (60000);
}

TEST (WorkerKilledTool, NextStartExcludesThePluginAndNoWorkerIsLeft)
{
    testing_support::TempHome home;
    const auto presetFile = home.home().getChildFile ("Presets/Hanging.xml");
    const auto plugin = fixture::bundleFor (Behaviour::hangOnScreen).getFullPathName();
    const auto marker = PluginExclusions::getLoadingMarkerFile();

    std::optional<int> status;
    std::thread killer ([&marker]
    {
        // Killed once its worker is hanging in the editor's paint.
        for (int i = 0; i < 300 && ! marker.existsAsFile(); ++i)
            juce::Thread::sleep (50);

        juce::Thread::sleep (3000);

        for (const auto child : testing_support::childProcesses())
            kill (child, SIGKILL);
    });

    status = testing_support::runTestsInChildProcess ("WorkerKilledToolChild.RunsUntilKilled",
                                                      { std::string (killedChildVariable) + "=" + presetFile.getFullPathName().toStdString() });
    killer.join();

    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (WIFSIGNALED (*status) && WTERMSIG (*status) == SIGKILL);
    EXPECT_EQ (marker.loadFileAsString(), plugin);
    EXPECT_TRUE (testing_support::pumpUntil ([] { return ! isWorkerRunning (juce::File (VERRIN_APP_BINARY)); }, 5000));

    ProcessingQueue nextStart;
    juce::StringArray log;
    nextStart.onLog = [&log] (const juce::String& line) { log.add (line); };
    nextStart.reportStartupMessages();
    juce::StringArray expected;
    expected.add ("Detected crashed plugin from previous session: " + plugin);
    expected.add ("Added to exclude list: " + plugin);
    expected.add ("To load it again, remove its line from: " + PluginExclusions::getExcludeListFile().getFullPathName());
    EXPECT_EQ (log, expected);
    EXPECT_TRUE (nextStart.getExclusions().isExcluded (plugin));
    EXPECT_FALSE (marker.exists());
}
