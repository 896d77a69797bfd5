// Runs whose plug-in work goes to a worker process (the tool's own program,
// started with the worker arguments), with the fixture plug-ins that crash or
// hang at every step of a preset: each fails only its own preset, is
// excluded, and the run goes on with a new worker.
#include "RunFixture.h"
#include "capture/WindowCapture.h"
#include "worker/WorkerMemory.h"
#include "worker/WorkerStepRunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sys/wait.h>
#include <thread>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
const fixture::Colours colours { juce::Colour (0xff20c040), juce::Colour (0xff8020a0) };

// The command line of each process, its arguments joined by spaces.
std::vector<std::pair<int, juce::String>> commandLines()
{
    std::vector<std::pair<int, juce::String>> lines;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        juce::MemoryBlock bytes;
        entry.getFile().getChildFile ("cmdline").loadFileAsData (bytes);

        for (size_t i = 0; i < bytes.getSize(); ++i)
            if (bytes[i] == 0)
                bytes[i] = ' ';

        lines.emplace_back (entry.getFile().getFileName().getIntValue(), bytes.toString());
    }

    return lines;
}

// The workers of this test program's tool, or of any, when toolProcess is 0.
std::vector<int> workerProcesses (int toolProcess = 0)
{
    auto prefix = juce::File (VERRIN_APP_BINARY).getFullPathName() + " " + workerArgument + " ";

    if (toolProcess != 0)
        prefix << workerSocketFd << " " << toolProcess;

    std::vector<int> workers;

    for (const auto& [pid, line] : commandLines())
        if (line.startsWith (prefix))
            workers.push_back (pid);

    return workers;
}

class WorkerRunTest : public RunTest
{
protected:
    // The workers are the built tool, or a program of that name in the
    // temporary home.
    explicit WorkerRunTest (const juce::String& workerProgram = {})
        : RunTest ([workerProgram] (const testing_support::TempHome& tempHome)
                   {
                       return onlyRunner (testing_support::workerRunner (
                           workerProgram.isEmpty() ? juce::File (VERRIN_APP_BINARY)
                                                   : tempHome.home().getChildFile (workerProgram)));
                   })
    {
        worker().setTimeLimits (testing_support::quickLimits());
    }

    WorkerStepRunner& worker()  { return dynamic_cast<WorkerStepRunner&> (queue.getRunner()); }

    juce::File preset (const juce::String& name, Behaviour behaviour) const
    {
        return writeFixturePreset (home.home().getChildFile ("Presets/" + name + ".xml"), behaviour, colours);
    }

    bool pumpUntilComplete (int presets)  { return pumpUntilCompleteWithin (presets * 15000 + 20000); }

    ~WorkerRunTest() override
    {
        endProcessesThatLeftTheirGroup();
    }

    // The process group of every worker that served the run (the worker is
    // its group's leader).
    void recordWorkerGroups()
    {
        queue.onLog = [this, forward = queue.onLog] (const juce::String& line)
        {
            if (const auto pid = worker().getWorkerProcessId(); pid != 0 && ! contains (workerGroups, pid))
                workerGroups.push_back (pid);

            forward (line);
        };
    }

    // No worker or anything it started, no editor window and no marker
    // outlive the run.
    void expectNothingLeft()
    {
        // A child that left the worker's group also holds the worker's X
        // connection, and with it the editor's window: it is ended first.
        endProcessesThatLeftTheirGroup();
        EXPECT_EQ (worker().getWorkerProcessId(), 0);
        EXPECT_TRUE (testing_support::childProcesses().empty()) << testing_support::describeChildren();
        EXPECT_TRUE (testing_support::pumpUntil ([] { return WindowCapture::getOnScreenWindows().empty(); }, 3000));
        EXPECT_FALSE (HostFolder().getLoadingMarker().exists());

        // What the tool killed goes as soon as the kernel has torn it down.
        for (const auto group : workerGroups)
            EXPECT_TRUE (testing_support::pumpUntil ([group] { return kill (-group, 0) != 0 && errno == ESRCH; }, 5000))
                << "process group " << group << " is still there";
    }

    static bool contains (const std::vector<int>& numbers, int number)
    {
        return std::find (numbers.begin(), numbers.end(), number) != numbers.end();
    }

    // A fixture's child that left the worker's group on purpose (it keeps
    // the connection open) is this test's to end.
    static void endProcessesThatLeftTheirGroup()
    {
        for (const auto pid : workerProcesses (getpid()))
            kill (pid, SIGKILL);
    }

    std::vector<int> workerGroups;
};

// Sets an environment variable for its lifetime; the workers started
// meanwhile, and the plug-ins in them, see it.
struct ScopedVariable
{
    ScopedVariable (const char* variableName, const juce::String& value) : name (variableName)
    {
        setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedVariable()  { unsetenv (name); }

    const char* name;
};

class WorkerThatCannotStart : public WorkerRunTest
{
protected:
    WorkerThatCannotStart() : WorkerRunTest ("no-such-program") {}
};

struct FaultCase
{
    Behaviour behaviour;
    const char* step;
    const char* signal;   // nullptr: it hangs, or "message": it writes a broken message
};

const FaultCase faultCases[] = {
    { Behaviour::abortOnCreate,     "being created",                "SIGABRT" },
    { Behaviour::abortInPrepare,    "preparing to play",            "SIGABRT" },
    { Behaviour::abortInRestore,    "restoring its state",          "SIGABRT" },
    { Behaviour::abortInWarmUp,     "processing its warm-up block", "SIGABRT" },
    { Behaviour::abortInEditor,     "creating its editor",          "SIGABRT" },
    { Behaviour::abortOnScreen,     "showing its editor",           "SIGABRT" },
    { Behaviour::segvOnScreen,      "showing its editor",           "SIGSEGV" },
    { Behaviour::abortInDestructor, "being torn down",              "SIGABRT" },
    { Behaviour::hangOnCreate,      "being created",                nullptr },
    { Behaviour::hangInPrepare,     "preparing to play",            nullptr },
    { Behaviour::hangInRestore,     "restoring its state",          nullptr },
    { Behaviour::hangInWarmUp,      "processing its warm-up block", nullptr },
    { Behaviour::hangInEditor,      "creating its editor",          nullptr },
    { Behaviour::hangOnScreen,      "showing its editor",           nullptr },
    { Behaviour::hangInDestructor,  "being torn down",              nullptr },
    { Behaviour::forkThenCrash,      "showing its editor",          "SIGABRT" },
    { Behaviour::writesNestedFrame,  "preparing to play",           "message" },
    { Behaviour::writesWrongPicture, "preparing to play",           "message" },
};

// testing_support::quickLimits() gives each blocking step 4 s; on screen the default 8 s
// without a sign of life holds, which a loaded machine must not reach.
juce::String describeExpectedFault (const FaultCase& c, const juce::String& plugin)
{
    if (juce::String (c.signal) == "message")
        return "Worker sent a broken message while " + juce::String (c.step) + ": " + plugin;

    if (c.signal != nullptr)
        return "Plugin crashed (" + juce::String (c.signal) + ") while " + c.step + ": " + plugin;

    const auto seconds = juce::String (c.step) == "showing its editor" ? 8 : 4;
    return "Plugin did not respond within " + juce::String (seconds) + " s while " + juce::String (c.step) + ": " + plugin;
}

class FaultyPluginRun : public WorkerRunTest,
                        public ::testing::WithParamInterface<FaultCase> {};
}

//==============================================================================
// [faulty plug-in, the same plug-in again, a good one]: the first fails naming
// its step, is excluded and the second is skipped; the good one gets its
// picture, and the run completes with the list saved and nothing left
// behind. A plug-in that fails while torn down has given its picture, which
// is kept: it is not excluded, and each of its presets gets its picture.
TEST_P (FaultyPluginRun, FailsOnlyItsPresetAndIsExcluded)
{
    const auto& c = GetParam();
    const auto plugin = fixture::bundleFor (c.behaviour).getFullPathName();
    const bool keepsPicture = juce::String (c.step) == "being torn down";

    recordWorkerGroups();
    start ({ { preset ("Faulty", c.behaviour) }, { preset ("Again", c.behaviour) }, { preset ("Good", Behaviour::patternEffect) } });
    ASSERT_TRUE (pumpUntilComplete (3));

    ASSERT_EQ (recorder.results.size(), 3u);
    const auto reason = describeExpectedFault (c, plugin);
    const auto good = thumbnailFolder().getChildFile ("Good.jpg");
    expectPatternThumbnail (good, colours);
    EXPECT_TRUE (recorder.results[2].madeThumbnail()) << recorder.results[2].errorMessage;

    if (keepsPicture)
    {
        const auto faulty = thumbnailFolder().getChildFile ("Faulty.jpg");
        const auto again = thumbnailFolder().getChildFile ("Again.jpg");
        EXPECT_EQ (recorder.events.strings.getLast(), "complete 3/0");
        EXPECT_EQ (countOf (recorder.log, "WARNING: " + reason + " (after its thumbnail was saved; it is kept, and the plugin is not excluded)"), 2)
            << recorder.log.joinIntoString ("\n");
        EXPECT_FALSE (HostFolder().getExcludeList().exists());
        expectPatternThumbnail (faulty, colours);
        expectPatternThumbnail (again, colours);
        EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { faulty.getFullPathName(), again.getFullPathName(),
                                                                         good.getFullPathName() }));
    }
    else
    {
        EXPECT_EQ (recorder.results[0].errorMessage, reason);
        EXPECT_EQ (recorder.results[1].errorMessage, "Plugin is in exclude list (previously crashed)");
        EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/2");
        EXPECT_TRUE (containsInOrder (recorder.log, { "ERROR: " + reason, "Added to exclude list: " + plugin,
                                                      "SKIPPED (excluded): " + plugin }));
        EXPECT_EQ (countOf (recorder.log, "Added to exclude list: "), 1);
        EXPECT_EQ (HostFolder().getExcludeList().loadFileAsString(), plugin + "\n");
        EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { {}, {}, good.getFullPathName() }));
    }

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
    queue.onResult = [this, &workers, &groups, forward = queue.onResult] (const PresetResult& result)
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

    // The crash came in a worker that had run two presets before, so it is
    // the plug-in's own only once a fresh worker crashes too.
    const auto pattern = fixture::bundleFor (Behaviour::patternEffect).getFullPathName();
    const auto crash = fixture::bundleFor (Behaviour::abortInWarmUp).getFullPathName();
    EXPECT_TRUE (containsInOrder (recorder.log, { "Worker failed while processing its warm-up block: " + crash + ", trying again in a fresh worker",
                                                  "The failed worker had also run: " + pattern + ", " + pattern,
                                                  "ERROR: Plugin crashed (SIGABRT) while processing its warm-up block: " + crash,
                                                  "Added to exclude list: " + crash }));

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

// Nothing that holds up the tool's message thread makes a healthy worker
// look hung: the watch takes the worker's signs of life as they arrive, on
// threads of its own. Here the tool stalls for longer than the limit of any
// step while the editor is on screen.
TEST_F (WorkerRunTest, AStalledToolDoesNotMakeAHealthyWorkerLookHung)
{
    bool stalled = false;
    queue.onLog = [&stalled, forward = queue.onLog] (const juce::String& line)
    {
        if (! stalled && line.startsWith ("Window bounds: "))
        {
            stalled = true;
            juce::Thread::sleep (10000);
        }

        forward (line);
    };

    start ({ { preset ("Patient", Behaviour::patternEffect) }, { preset ("After", Behaviour::patternEffect) } });
    ASSERT_TRUE (pumpUntilComplete (2));

    EXPECT_TRUE (stalled);
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 2/0") << recorder.log.joinIntoString ("\n");
    EXPECT_FALSE (HostFolder().getExcludeList().exists());
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Patient.jpg"), colours);
}

//==============================================================================
// A plug-in that leaves a thread behind which crashes the worker, or stops
// it (as a blocked timer would), after its own preset: the next plug-in's
// preset runs again in a fresh worker and gets its picture; nothing is
// excluded, and the log names the plug-in the failed worker had run. The
// thread strikes soon enough to fall within the next preset, whose editor is
// captured as soon as it holds still, or between the two.
class LeftBehind : public WorkerRunTest,
                   public ::testing::WithParamInterface<Behaviour> {};

TEST_P (LeftBehind, ByAnotherPluginExcludesNothing)
{
    const ScopedVariable delay (fixture::afterUnloadDelayVariable, "150");
    const auto leaver = fixture::bundleFor (GetParam()).getFullPathName();
    start ({ { preset ("Leaver", GetParam()) }, { preset ("Good", Behaviour::patternEffect) } });
    ASSERT_TRUE (pumpUntilComplete (2));

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 2/0") << recorder.log.joinIntoString ("\n");
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Good.jpg"), colours);
    EXPECT_FALSE (HostFolder().getExcludeList().exists());
    EXPECT_EQ (countOf (recorder.log, "ERROR: "), 0) << recorder.log.joinIntoString ("\n");

    // During the next preset, or between the two.
    const bool named = recorder.log.contains ("The failed worker had also run: " + leaver)
                       || std::any_of (recorder.log.begin(), recorder.log.end(), [&leaver] (const juce::String& line)
                                       { return line.startsWith ("WARNING: The worker process ended between presets")
                                                    && line.endsWith ("it had run: " + leaver); });
    EXPECT_TRUE (named) << recorder.log.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (WorkerStepRunnerTests, LeftBehind,
                          ::testing::Values (Behaviour::crashAfterUnload, Behaviour::freezeAfterUnload),
                          [] (const auto& param) { return std::string (fixture::nameOf (param.param)); });

// A worker that dies just after its preset: the end of its connection (at
// its death) and its own end (from the watch's next look, up to 50 ms
// later) reach the message thread one at a time. When the tool is busy
// meanwhile (other workers' pictures and lines), the next preset's start can
// wait in its queue between the two, and retire the worker at the first. Its
// late event then changes nothing for the worker that takes its place: the
// next preset crashes there and is judged, as the crash of a fresh worker.
// The table moves the death from the worker's last step (0: before it
// reports its preset finished) to half a second after it; the tool stalls
// from the report until the worker has died and been reaped, and the next
// preset starts from a message posted just after the death.
class DiesJustAfterItsPreset : public ::testing::TestWithParam<int>
{
protected:
    static PresetJob jobFor (Behaviour behaviour)
    {
        return { fixture::bundleFor (behaviour).getFullPathName(), fixture::pluginName, false,
                 fixture::createHostState (colours), {} };
    }

    // The state letter of /proc/<pid>/stat ('Z' for a process that has
    // ended and is not yet reaped), or 0 when the process is gone.
    static char stateOf (int pid)
    {
        std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
        const std::string stat { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
        const auto nameEnd = stat.rfind (") ");
        return nameEnd == std::string::npos || nameEnd + 2 >= stat.size() ? 0 : stat[nameEnd + 2];
    }

    // Holds the message thread from the worker's report until it has ended,
    // posts the next preset's start, and holds on until the worker is reaped.
    void stallThenStartNext()
    {
        juce::MessageManager::callAsync ([this]
        {
            for (int i = 0; i < 2000 && stateOf (leaverProcess) != 'Z' && stateOf (leaverProcess) != 0; ++i)
                juce::Thread::sleep (1);

            juce::Thread::sleep (5);
            juce::MessageManager::callAsync ([this] { runner.run (2, jobFor (Behaviour::abortInWarmUp)); });
            juce::Thread::sleep (300);
        });
    }

    testing_support::TempHome home;   // the workers' home, as in a run
    WorkerStepRunner runner { juce::File (VERRIN_APP_BINARY), WorkerMemory::boundMegabytesHere (1) };
    int leaverProcess = 0;
};

TEST_P (DiesJustAfterItsPreset, ItsLateEventsChangeNothingForTheNextWorker)
{
    const ScopedVariable delay (fixture::afterUnloadDelayVariable, juce::String (GetParam()));
    runner.setTimeLimits (testing_support::quickLimits());
    bool leaverReported = false;
    std::optional<PluginFault> crash;

    const auto leaverEnded = [this, &leaverReported] (juce::uint64 token)
    {
        if (token == 1 && ! std::exchange (leaverReported, true))
            stallThenStartNext();
    };

    runner.onLog = [this] (juce::uint64 token, const juce::String& line)
    {
        if (token == 1 && line.startsWith ("Plugin loaded successfully: "))
            leaverProcess = runner.getWorkerProcessId();
    };
    runner.onFinished = [leaverEnded] (juce::uint64 token, const StepResult&) { leaverEnded (token); };
    runner.onFault = [leaverEnded, &crash] (juce::uint64 token, const PluginFault& fault)
    {
        leaverEnded (token);

        if (token == 2)
            crash = fault;
    };

    runner.run (1, jobFor (Behaviour::crashAfterUnload));
    ASSERT_TRUE (testing_support::pumpUntil ([&crash] { return crash.has_value(); }, 30000));

    EXPECT_EQ (crash->kind, PluginFault::Kind::crashed);
    EXPECT_EQ (crash->detail, "SIGABRT");

    // A slow reading thread may tell of the death only after the start: the
    // preset then went to the dying worker, which ran the leaver before it.
    if (crash->servedBefore.isEmpty())
        EXPECT_EQ (crash->step, PluginStep::processingWarmUp);
    else
        EXPECT_EQ (crash->servedBefore, juce::StringArray (fixture::bundleFor (Behaviour::crashAfterUnload).getFullPathName()));
    runner.stop();
    EXPECT_TRUE (testing_support::pumpUntil ([] { return testing_support::childProcesses().empty(); }, 5000));
}

INSTANTIATE_TEST_SUITE_P (WorkerStepRunnerTests, DiesJustAfterItsPreset,
                          ::testing::Values (0, 50, 200, 500),
                          [] (const auto& param) { return "After" + std::to_string (param.param) + "ms"; });

//==============================================================================
// A worker that keeps more memory than its bound once its preset has
// finished serves no more: the next preset gets a fresh worker, and since
// that one ran nothing before, a crash there is its plug-in's own at once.
// The bound is set when the first preset has shown what a worker keeps (its
// libraries, its display connection), halfway to what the leaking plug-in
// adds, so the worker goes on after the first preset and is retired after
// the second.
class PastItsMemoryBound : public WorkerRunTest,
                           public ::testing::WithParamInterface<Behaviour> {};

TEST_P (PastItsMemoryBound, TheNextPresetGetsAFreshWorker)
{
    // No bound until the first preset has shown what a worker keeps.
    auto& runner = worker();
    runner.setMemoryBound (std::numeric_limits<int>::max());
    std::vector<int> loadedIn;   // for each preset, the worker that loaded its plug-in
    int bound = 0;

    runner.onLog = [&runner, &loadedIn, forward = runner.onLog] (juce::uint64 token, const juce::String& line)
    {
        if (line.startsWith ("Plugin loaded successfully: "))
            loadedIn.push_back (runner.getWorkerProcessId());

        forward (token, line);
    };

    queue.onResult = [&runner, &bound, forward = queue.onResult] (const PresetResult& result)
    {
        if (bound == 0)
        {
            bound = WorkerMemory::residentMegabytesOf (runner.getWorkerProcessId()).value_or (0) + fixture::leakedMegabytes / 2;
            runner.setMemoryBound (bound);
        }

        forward (result);
    };

    const auto next = GetParam();
    const auto nextPlugin = fixture::bundleFor (next).getFullPathName();
    recordWorkerGroups();
    start ({ { preset ("Pattern", Behaviour::patternEffect) }, { preset ("Leak", Behaviour::leaksMemory) }, { preset ("Next", next) } });
    ASSERT_TRUE (pumpUntilComplete (3)) << recorder.log.joinIntoString ("\n");

    EXPECT_GT (bound, fixture::leakedMegabytes / 2);
    ASSERT_EQ (loadedIn.size(), 3u) << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (loadedIn[1], loadedIn[0]);
    EXPECT_NE (loadedIn[2], loadedIn[1]);
    EXPECT_NE (loadedIn[2], 0);

    // One line, in the leaking preset's block, and no verdict: its thumbnail is made.
    const juce::String retired ("Worker retired after using ");
    ASSERT_EQ (countOf (recorder.log, retired), 1) << recorder.log.joinIntoString ("\n");
    const auto line = *std::find_if (recorder.log.begin(), recorder.log.end(),
                                     [&retired] (const juce::String& l) { return l.startsWith (retired); });
    EXPECT_TRUE (containsInOrder (recorder.log, { "Scanning plugin file: " + fixture::bundleFor (Behaviour::leaksMemory).getFullPathName(),
                                                  line, "Scanning plugin file: " + nextPlugin }));
    EXPECT_GT (line.fromFirstOccurrenceOf ("using ", false, false).getIntValue(), bound) << line;
    EXPECT_TRUE (line.endsWith (" MB (a worker may keep " + juce::String (bound) + " MB); the next preset gets a fresh worker")) << line;
    EXPECT_TRUE (recorder.results[1].madeThumbnail()) << recorder.results[1].errorMessage;
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Leak.jpg"), colours);

    if (next == Behaviour::patternEffect)
    {
        EXPECT_EQ (recorder.events.strings.getLast(), "complete 3/0");
        EXPECT_EQ (countOf (recorder.log, "ERROR: "), 0) << recorder.log.joinIntoString ("\n");
        expectPatternThumbnail (thumbnailFolder().getChildFile ("Next.jpg"), colours);
    }
    else
    {
        EXPECT_EQ (recorder.events.strings.getLast(), "complete 2/1");
        EXPECT_EQ (recorder.results[2].errorMessage, "Plugin crashed (SIGABRT) while processing its warm-up block: " + nextPlugin);
        EXPECT_EQ (countOf (recorder.log, "Worker failed while "), 0) << recorder.log.joinIntoString ("\n");
        EXPECT_EQ (HostFolder().getExcludeList().loadFileAsString(), nextPlugin + "\n");
    }

    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P (WorkerStepRunnerTests, PastItsMemoryBound,
                          ::testing::Values (Behaviour::patternEffect, Behaviour::abortInWarmUp),
                          [] (const auto& param) { return std::string (fixture::nameOf (param.param)); });

// A plug-in found by its name (no path) that crashes is excluded by its
// name, and its next preset is skipped. Its worker finds it in the entries of
// the plug-in cache that its job carries, from the cache the tool read at its
// start: the queue here is made once the cache is there.
TEST_F (WorkerRunTest, PluginFoundByNameIsSkippedAfterItsCrash)
{
    juce::OwnedArray<juce::PluginDescription> scanned;
    juce::VST3PluginFormat().findAllTypesForFile (scanned, fixture::bundleFor (Behaviour::abortInWarmUp).getFullPathName());
    ASSERT_EQ (scanned.size(), 1);
    juce::XmlElement cache ("KNOWNPLUGINS");
    cache.addChildElement (scanned[0]->createXml().release());
    const auto cacheFile = getVerrinHostDirectory().getChildFile ("scannedplugins.xml");
    ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (cacheFile.replaceWithText (cache.toString()));

    const auto byName = [this] (const juce::String& name)
    {
        return writePreset (home.home().getChildFile ("Presets/" + name + ".xml"), {}, fixture::pluginName, colours);
    };

    HostPlugins byNamePlugins;
    ProcessingQueue byNameQueue { testing_support::workerRunner(), byNamePlugins };
    dynamic_cast<WorkerStepRunner&> (byNameQueue.getRunner()).setTimeLimits (testing_support::quickLimits());
    Recorder byNameRun { byNameQueue };
    listFile = writeFavorites ("FXFavorites.xml", { { byName ("First") }, { byName ("Second") } });
    ASSERT_TRUE (fx.loadFavoritesFile (listFile));
    byNameQueue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return byNameRun.completions > 0; }, 2 * 15000 + 20000));

    ASSERT_EQ (byNameRun.results.size(), 2u);
    EXPECT_TRUE (byNameRun.log.contains (juce::String ("Found in cache: ") + fixture::pluginName
                                         + " (" + fixture::bundleFor (Behaviour::abortInWarmUp).getFullPathName() + ")"));
    EXPECT_EQ (byNameRun.results[0].errorMessage,
               juce::String ("Plugin crashed (SIGABRT) while processing its warm-up block: ") + fixture::pluginName);
    EXPECT_EQ (byNameRun.results[1].errorMessage, "Plugin is in exclude list (previously crashed)");
    EXPECT_TRUE (byNameRun.log.contains (juce::String ("SKIPPED (excluded): ") + fixture::pluginName));
    EXPECT_EQ (HostFolder().getExcludeList().loadFileAsString(), juce::String (fixture::pluginName) + "\n");
}

// Signals from outside: SIGTERM (a logout, a user ending the tool's processes
// by name) does nothing to a worker; a SIGKILL that the tool did not send
// (the out-of-memory killer) fails the preset and excludes nothing. Either
// way the run goes on.
class OutsideSignal : public WorkerRunTest,
                      public ::testing::WithParamInterface<int> {};

TEST_P (OutsideSignal, ExcludesNothing)
{
    const auto signalNumber = GetParam();
    bool sent = false;
    queue.onLog = [&, forward = queue.onLog] (const juce::String& line)
    {
        if (! sent && line.startsWith ("Window bounds: "))
            sent = kill (worker().getWorkerProcessId(), signalNumber) == 0;

        forward (line);
    };

    start ({ { preset ("First", Behaviour::patternEffect) }, { preset ("Second", Behaviour::patternEffect) } });
    ASSERT_TRUE (pumpUntilComplete (2));
    EXPECT_TRUE (sent);

    const auto plugin = fixture::bundleFor (Behaviour::patternEffect).getFullPathName();
    const auto outside = "ERROR: Worker was ended from outside (SIGKILL) while showing its editor: " + plugin;
    EXPECT_EQ (recorder.events.strings.getLast(), signalNumber == SIGTERM ? "complete 2/0" : "complete 1/1");
    EXPECT_EQ (countOf (recorder.log, outside), signalNumber == SIGTERM ? 0 : 1) << recorder.log.joinIntoString ("\n");
    EXPECT_FALSE (HostFolder().getExcludeList().exists());
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Second.jpg"), colours);
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P (WorkerStepRunnerTests, OutsideSignal, ::testing::Values (SIGTERM, SIGKILL),
                          [] (const auto& param) { return param.param == SIGTERM ? std::string ("Term") : std::string ("Kill"); });

// A slow editor on a busy machine is slow, not hung: each paint takes 400 ms
// and comes again at once, while two processes keep both cores busy, under
// the default limits.
TEST_F (WorkerRunTest, SlowEditorOnABusyMachineGetsItsPicture)
{
    worker().setTimeLimits ({});
    std::vector<pid_t> spinners;

    for (int i = 0; i < 2; ++i)
    {
        if (const auto child = fork(); child == 0)
        {
            const auto end = juce::Time::getMillisecondCounter() + 120000;
            while (juce::Time::getMillisecondCounter() < end) {}
            _exit (0);
        }
        else
            spinners.push_back (child);
    }

    start ({ { preset ("Slow", Behaviour::slowPaintingEditor) } });
    const bool completed = testing_support::pumpUntil ([this] { return recorder.completions > 0; }, 110000);

    for (const auto child : spinners)
    {
        kill (child, SIGKILL);
        waitpid (child, nullptr, 0);
    }

    ASSERT_TRUE (completed);
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/0") << recorder.log.joinIntoString ("\n");
    EXPECT_FALSE (HostFolder().getExcludeList().exists());
    expectNothingLeft();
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

    EXPECT_FALSE (HostFolder().getExcludeList().exists());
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
// A worker that cannot be started excludes nothing. Its preset waits for one
// more try, and fails with the reason at the second; three failed starts in a
// row set the only slot aside, and the run ends, saying why, with a result for
// every preset.
TEST_F (WorkerThatCannotStart, EndsTheRunAfterThreeTriesWithAResultForEveryPreset)
{
    start ({ { preset ("One", Behaviour::patternEffect) }, { preset ("Two", Behaviour::patternEffect) },
             { preset ("Three", Behaviour::patternEffect) }, { preset ("Four", Behaviour::patternEffect) } });
    ASSERT_TRUE (pumpUntilComplete (4));

    ASSERT_EQ (recorder.results.size(), 4u);
    EXPECT_EQ (recorder.results[0].presetName, "One");
    EXPECT_TRUE (recorder.results[0].errorMessage.startsWith ("Worker process could not start: could not run "))
        << recorder.results[0].errorMessage;

    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ (recorder.results[i].errorMessage, "Not run: no worker process could be started");

    EXPECT_EQ (countOf (recorder.log, "WARNING: Worker process could not start: could not run "), 2)
        << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (countOf (recorder.log, "ERROR: Stopping the run: no worker process could be started: could not run "), 1)
        << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 0/4");
    EXPECT_EQ (recorder.endedEarlyBecause, "no worker process could be started");
    EXPECT_FALSE (HostFolder().getExcludeList().exists());
    EXPECT_FALSE (HostFolder().getLoadingMarker().exists());
}

//==============================================================================
// The tool killed in the middle of a preset: its worker follows it out, and
// since the plug-in ran in the worker, not in the tool, nothing names it as
// the cause: no marker is left, and the next start excludes nothing.
namespace
{
const char* const killedChildVariable = "VERRIN_WORKER_KILLED_CHILD";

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

    HostPlugins plugins;
    ProcessingQueue queue { testing_support::workerRunner(), plugins };
    queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);
    testing_support::pumpFor (60000);
}

TEST (WorkerKilledTool, NextStartExcludesNothingAndNoWorkerIsLeft)
{
    testing_support::TempHome home;
    const auto presetFile = home.home().getChildFile ("Presets/Hanging.xml");
    const auto plugin = fixture::bundleFor (Behaviour::hangOnScreen).getFullPathName();
    std::optional<int> status;

    // Only the workers of the killed tool count: other test programs may be
    // running workers of their own meanwhile.
    std::vector<int> killedTools;
    const auto workersOfKilledTools = [&killedTools]
    {
        std::vector<int> workers;

        for (const auto tool : killedTools)
            for (const auto worker : workerProcesses (tool))
                workers.push_back (worker);

        return workers;
    };

    std::thread killer ([&killedTools]
    {
        // Killed once its worker is hanging in the editor's paint.
        const auto hasWorker = [] (int tool) { return ! workerProcesses (tool).empty(); };

        for (int i = 0; i < 300; ++i)
        {
            const auto children = testing_support::childProcesses();

            if (std::any_of (children.begin(), children.end(), hasWorker))
                break;

            juce::Thread::sleep (50);
        }

        juce::Thread::sleep (3000);
        killedTools = testing_support::childProcesses();

        for (const auto child : killedTools)
            kill (child, SIGKILL);
    });

    status = testing_support::runTestsInChildProcess ("WorkerKilledToolChild.RunsUntilKilled",
                                                      { std::string (killedChildVariable) + "=" + presetFile.getFullPathName().toStdString() });
    killer.join();

    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (WIFSIGNALED (*status) && WTERMSIG (*status) == SIGKILL);
    EXPECT_FALSE (HostFolder().getLoadingMarker().exists());
    ASSERT_FALSE (killedTools.empty());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return workersOfKilledTools().empty(); }, 5000));

    HostPlugins nextStart;
    juce::StringArray log;
    nextStart.reportStartupMessages ([&log] (const juce::String& line) { log.add (line); });
    EXPECT_EQ (countOf (log, "Detected crashed plugin"), 0) << log.joinIntoString ("\n");
    EXPECT_FALSE (nextStart.getExclusions().isExcluded (plugin));
    EXPECT_FALSE (HostFolder().getExcludeList().exists());
}
