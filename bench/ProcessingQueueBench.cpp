// Whole thumbnail runs of the processing queue over real plug-ins on the
// display: time per preset above the fixed waits, and what a long run leaves
// behind (resident memory, open files, X windows).
//
// ProcessingQueueRun20 runs with the other benchmarks, with the plug-ins in
// this process (/0) and in a worker process (/1); WorkerStart times a worker
// from its launch to the answer to its first job. The long ones run only
// when the filter names them:
//   verrin_bench --benchmark_filter=ProcessingQueueWorkers20   (about 3 min)
//   verrin_bench --benchmark_filter=ProcessingQueueMemory100   (about 4 min)
//   verrin_bench --benchmark_filter=ProcessingQueueSoak300     (about 12 min)
//   verrin_bench --benchmark_filter=ProcessingQueueWorkerSoak  (about 2 min for each bound)
//   verrin_bench --benchmark_filter=ProcessingQueueSettle20    (about 3 min)
//   verrin_bench --benchmark_filter=SettleRealPlugins          (about 1 min)
#include "ProcessingQueueTestHelpers.h"
#include "LargePluginCache.h"
#include "worker/WorkerMemory.h"
#include "worker/WorkerCount.h"
#include "worker/WorkerProcess.h"
#include "worker/WorkerStepRunner.h"
#include "worker/InProcessStepRunner.h"
#include "capture/ThumbnailPicture.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <filesystem>
#include <optional>
#include <fstream>
#include <limits>
#include <string>

namespace
{
// Each preset waits 40 ticks of 50 ms for its editor to settle, then 100 ms before the next one.
constexpr double fixedWaitSeconds = 2.0 + 0.1;

struct PluginChoice
{
    juce::File bundle;
    juce::String name;
};

PluginChoice fixturePlugin (fixture::Behaviour behaviour)
{
    return { fixture::bundleFor (behaviour), fixture::pluginName };
}

PluginChoice dragonfly (const juce::String& bundleName, const juce::String& name)
{
    return { juce::File (VERRIN_DRAGONFLY_DIR).getChildFile (bundleName + ".vst3"), name };
}

double residentMegabytes (const std::string& process = "self")
{
    std::ifstream status ("/proc/" + process + "/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;

    return 0.0;
}

int openFileDescriptors()
{
    int count = 0;

    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
        ++count;

    return count - 1; // the iterator's own
}

// Top-level windows on the display, seen through a connection of our own
// (counted before it opens, so it adds none).
int topLevelWindows()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return -1;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count);

    if (children != nullptr)
        XFree (children);

    XCloseDisplay (display);
    return (int) count;
}

// A private host folder whose effect list names `count` presets, each of its
// own file, cycling through the plug-ins, and a queue to work through it.
class QueueRun
{
public:
    // workers: 0 runs the plug-ins in this process, else that many workers
    // side by side; every settling wait ends as settle says.
    QueueRun (const std::vector<PluginChoice>& plugins, int count, int workers = 0,
              SettleMode settle = SettleMode::untilStill)
    {
        juce::XmlElement root ("vrnhfavorites");
        auto* group = root.createNewChildElement ("vrnhgroup");

        for (int i = 0; i < count; ++i)
        {
            const auto& plugin = plugins[(size_t) i % plugins.size()];
            const auto presetFile = home.home().getChildFile ("Presets/P" + juce::String (i).paddedLeft ('0', 3) + ".xml");
            juce::XmlElement preset ("preset");
            preset.setAttribute ("pluginPath", plugin.bundle.getFullPathName());
            preset.setAttribute ("pluginName", plugin.name);
            presetFile.getParentDirectory().createDirectory();
            preset.writeTo (presetFile);
            group->createNewChildElement ("vrnhpreset")->setAttribute ("file", presetFile.getFullPathName());
        }

        const auto listFile = getVerrinHostDirectory().getChildFile ("FXFavorites.xml");
        listFile.getParentDirectory().createDirectory();
        root.writeTo (listFile);
        if (const auto loaded = fx.loadFavoritesFile (listFile); ! loaded)
            firstFailure = "the bench's favorites list did not load: " + loaded.getReason();

        StepRunners runners;

        for (int i = 0; i < workers; ++i)
        {
            auto runner = std::make_unique<WorkerStepRunner> (juce::File (VERRIN_APP_BINARY), WorkerMemory::boundMegabytesHere (workers));
            runner->setSettleMode (settle);
            runners.push_back (std::move (runner));
        }

        if (workers == 0)
        {
            auto runner = std::make_unique<InProcessStepRunner>();
            runner->getRunner().setSettleMode (settle);
            runners.push_back (std::move (runner));
        }

        queue = std::make_unique<ProcessingQueue> (std::move (runners), hostPlugins);

        queue->onResult = [this] (const PresetResult& result)
        {
            ++finished;
            thumbnails[(int) result.index] = juce::File (result.thumbnailPath);
            presetSeconds[(int) result.index] = result.seconds;

            if (! result.madeThumbnail() && firstFailure.isEmpty())
                firstFailure = result.presetName + ": " + result.errorMessage;

            if (afterPreset != nullptr)
                afterPreset (finished);
        };
        queue->onComplete = [this] (const RunSummary&) { complete = true; };
        queue->onLog = [this] (const juce::String& line)
        {
            if (line.contains ("Worker retired after using "))
                ++workersRetired;
        };
    }

    // Each worker's memory bound in MB, in place of the one Main gives it.
    void setWorkerMemoryBound (int megabytes)
    {
        for (int i = 0; i < queue->getWorkerCount(); ++i)
            if (auto* runner = dynamic_cast<WorkerStepRunner*> (&queue->getRunner ((size_t) i)))
                runner->setMemoryBound (megabytes);
    }

    // Runs the whole list; returns the wall time in seconds, or a negative value on timeout.
    double run (std::function<void (int presetsFinished)> callback = {})
    {
        afterPreset = std::move (callback);
        const auto list = fx.getPresetsNeedingThumbnails();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        queue->startProcessing (list, &fx, &inst);
        const auto timeoutMs = (int) list.size() * 10000;

        if (! testing_support::pumpUntil ([this] { return complete; }, timeoutMs))
            return -1.0;

        return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    juce::String firstFailure;
    int workersRetired = 0;
    std::map<int, juce::File> thumbnails;   // by the preset's place in the list
    std::map<int, double> presetSeconds;    // each preset's own time, by its place in the list

private:
    testing_support::TempHome home;
    FavoritesParser fx, inst;
    HostPlugins hostPlugins;
    std::unique_ptr<ProcessingQueue> queue;
    std::function<void (int)> afterPreset;
    int finished = 0;
    bool complete = false;
};

bool selectedByName (benchmark::State& state, const std::string& name)
{
    if (benchmark::GetBenchmarkFilter().find (name) != std::string::npos)
        return true;

    state.SkipWithError (("long run: select it with --benchmark_filter=" + name).c_str());
    return false;
}

void ProcessingQueueRun20 (benchmark::State& state)
{
    constexpr int presets = 20;

    for (auto _ : state)
    {
        // The time above the fixed waits is measured with them.
        QueueRun run ({ fixturePlugin (fixture::Behaviour::patternEffect) }, presets, (int) state.range (0), SettleMode::fixed);
        const auto seconds = run.run();

        if (seconds < 0 || run.firstFailure.isNotEmpty())
        {
            state.SkipWithError (seconds < 0 ? "timed out" : run.firstFailure.toRawUTF8());
            break;
        }

        state.counters["s_per_preset"] = seconds / presets;
        state.counters["overhead_ms_per_preset"] = (seconds / presets - fixedWaitSeconds) * 1000.0;
    }
}

// /0: an empty host folder; /1: a plug-in cache of 5,000 entries, which a
// worker reads as it starts.
void WorkerStart (benchmark::State& state)
{
    std::optional<testing_support::TempHome> home;
    std::optional<bench_support::LargeCache> largeCache;

    if (state.range (0) == 0)
        home.emplace();
    else
        largeCache.emplace();

    // The job carries what the queue would give it: one entry of the cache.
    const juce::String path ("/usr/lib/vst3/Plugin1234.vst3");
    const auto entries = readPluginCache (HostFolder())->entriesFor (path, {}, false);

    WorkerStepRunner runner (juce::File (VERRIN_APP_BINARY), WorkerMemory::boundMegabytesHere (1));
    juce::uint64 token = 0;
    bool answered = false;
    runner.onFinished = [&answered] (juce::uint64, const StepResult&) { answered = true; };

    for (auto _ : state)
    {
        answered = false;
        runner.run (++token, { path, {}, false, {}, entries });

        if (! testing_support::pumpUntil ([&answered] { return answered; }, 20000))
        {
            state.SkipWithError ("the worker did not answer");
            break;
        }

        state.PauseTiming();
        runner.stop();
        state.ResumeTiming();
    }
}

// The resident memory of this process's children (the workers), in MB.
double workersResidentMegabytes()
{
    double total = 0;

    for (const auto child : testing_support::childProcesses())
        total += residentMegabytes (std::to_string (child));

    return total;
}

// A 20-preset run of three fixture plug-ins with 1 to 8 workers side by side
// and the default, one after the other: seconds per run side by side, the
// speed-up over one worker, and the memory of this process and its workers
// at the default (the most seen after any preset).
void ProcessingQueueWorkers20 (benchmark::State& state)
{
    if (! selectedByName (state, "ProcessingQueueWorkers20"))
        return;

    constexpr int presets = 20;
    const std::vector<PluginChoice> plugins { fixturePlugin (fixture::Behaviour::patternEffect),
                                              fixturePlugin (fixture::Behaviour::growingEditor),
                                              fixturePlugin (fixture::Behaviour::flatEditor) };

    for (auto _ : state)
    {
        double oneWorker = 0;

        // The default comes last, measured again beside the others.
        const std::vector<int> counts { 1, 2, 3, 4, 5, 6, 7, 8, WorkerCount::byDefault };

        for (size_t i = 0; i < counts.size(); ++i)
        {
            const auto workers = counts[i];
            const bool isDefault = i + 1 == counts.size();
            double toolMB = 0, workersMB = 0;
            QueueRun run (plugins, presets, workers);

            const auto seconds = run.run ([&] (int)
            {
                toolMB = std::max (toolMB, residentMegabytes());
                workersMB = std::max (workersMB, workersResidentMegabytes());
            });

            if (seconds < 0 || run.firstFailure.isNotEmpty())
            {
                state.SkipWithError (seconds < 0 ? "timed out" : run.firstFailure.toRawUTF8());
                return;
            }

            const auto name = isDefault ? std::string ("default") : "N" + std::to_string (workers);
            oneWorker = workers == 1 ? seconds : oneWorker;
            state.counters["s_" + name] = seconds;
            state.counters["speedup_" + name] = oneWorker / seconds;

            if (isDefault)
            {
                state.counters["tool_MB_default"] = toolMB;
                state.counters["workers_MB_default"] = workersMB;
            }
        }
    }
}

// How far apart two thumbnails are: the largest difference of a colour
// channel, and how many pixels differ at all (a missing picture counts as
// every pixel, 255 apart).
struct PictureDifference
{
    int largest = 0;
    int pixels = 0;

    void add (const juce::File& first, const juce::File& second)
    {
        const auto a = queue_testing::loadJpeg (first), b = queue_testing::loadJpeg (second);

        if (! a.isValid() || a.getBounds() != b.getBounds())
        {
            largest = 255;
            pixels += ThumbnailPicture::thumbnailWidth * ThumbnailPicture::thumbnailHeight;
            return;
        }

        for (int y = 0; y < a.getHeight(); ++y)
        {
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                const auto most = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                              std::abs (p.getBlue() - q.getBlue()) });
                largest = std::max (largest, most);
                pixels += most > 0 ? 1 : 0;
            }
        }
    }
};

// One run of the list with the rule and one with the fixed wait, in that
// order, side by side in one bench: their seconds, the ratio, and how far
// each preset's pictures are apart; presets from `animatedFrom` on in the
// list never hold still and are counted apart ("_animated"). With
// fixedAgain, a second run with the fixed wait says how far apart the
// pictures of two runs of the same wait are: a plug-in may draw what differs
// from one instance to the next. The first realPlugins presets are those of
// real plug-ins, whose own times are averaged apart too.
bool compareSettleModes (benchmark::State& state, const std::vector<PluginChoice>& plugins, int presets, int workers,
                         const std::string& name, int animatedFrom = std::numeric_limits<int>::max(), bool fixedAgain = false,
                         int realPlugins = 0)
{
    std::vector<std::unique_ptr<QueueRun>> runs;

    for (const auto mode : { SettleMode::untilStill, SettleMode::fixed, SettleMode::fixed })
    {
        if (runs.size() == 2 && ! fixedAgain)
            break;

        runs.push_back (std::make_unique<QueueRun> (plugins, presets, workers, mode));
        const auto seconds = runs.back()->run();

        if (seconds < 0 || runs.back()->firstFailure.isNotEmpty())
        {
            state.SkipWithError (seconds < 0 ? "timed out" : runs.back()->firstFailure.toRawUTF8());
            return false;
        }

        const auto which = std::string (runs.size() == 1 ? "rule_" : runs.size() == 2 ? "fixed_" : "fixed_again_");
        state.counters["s_" + which + name] = seconds;

        // Each preset's own time, on average: of the real plug-ins (the first
        // realPlugins), and of all.
        const auto average = [&run = *runs.back()] (int from, int to)
        {
            double sum = 0;

            for (int i = from; i < to; ++i)
                sum += run.presetSeconds[i];

            return sum / std::max (1, to - from);
        };

        state.counters["s_per_preset_" + which + name] = average (0, presets);

        if (realPlugins > 0)
            state.counters["s_per_real_preset_" + which + name] = average (0, realPlugins);
    }

    const auto differences = [&] (const std::string& suffix, QueueRun& first, QueueRun& second)
    {
        PictureDifference still, animated;

        for (int i = 0; i < presets; ++i)
            (i < animatedFrom ? still : animated).add (first.thumbnails[i], second.thumbnails[i]);

        state.counters["largest_difference_" + suffix + name] = still.largest;
        state.counters["pixels_differing_" + suffix + name] = still.pixels;

        if (animatedFrom < presets)
            state.counters["largest_difference_animated_" + suffix + name] = animated.largest;
    };

    differences ("", *runs[0], *runs[1]);

    if (fixedAgain)
        differences ("fixed_again_", *runs[1], *runs[2]);

    state.counters["faster_" + name] = state.counters["s_fixed_" + name] / state.counters["s_rule_" + name];
    return true;
}

// The 20-preset run of ProcessingQueueRun20, with the default workers and
// with one, each with the settling wait that ends once the picture holds
// still and with the fixed one.
void ProcessingQueueSettle20 (benchmark::State& state)
{
    if (! selectedByName (state, "ProcessingQueueSettle20"))
        return;

    for (auto _ : state)
        for (const auto workers : { WorkerCount::byDefault, 1 })
            if (! compareSettleModes (state, { fixturePlugin (fixture::Behaviour::patternEffect) }, 20, workers,
                                      workers == 1 ? "N1" : "default"))
                return;
}

// Every real plug-in the project has (the four Dragonfly reverbs and the VST3
// SDK's sample) beside the fixture editors that draw in stages, grow once on
// screen, paint late and animate (last), with the default workers.
void SettleRealPlugins (benchmark::State& state)
{
    if (! selectedByName (state, "SettleRealPlugins"))
        return;

    const std::vector<PluginChoice> plugins {
        dragonfly ("DragonflyHallReverb", "Dragonfly Hall Reverb"),
        dragonfly ("DragonflyPlateReverb", "Dragonfly Plate Reverb"),
        dragonfly ("DragonflyRoomReverb", "Dragonfly Room Reverb"),
        dragonfly ("DragonflyEarlyReflections", "Dragonfly Early Reflections"),
        { juce::File (VERRIN_VST3_SAMPLES_DIR).getChildFile ("again.vst3"), "AGain VST3" },
        fixturePlugin (fixture::Behaviour::stagedEditor),
        fixturePlugin (fixture::Behaviour::soonGrowingEditor),
        fixturePlugin (fixture::Behaviour::growingEditor),
        fixturePlugin (fixture::Behaviour::latePaintingEditor),
        fixturePlugin (fixture::Behaviour::animatedEditor) };

    for (auto _ : state)
        if (! compareSettleModes (state, plugins, (int) plugins.size(), WorkerCount::byDefault, "default",
                                  (int) plugins.size() - 1, true, 5))
            return;
}

void ProcessingQueueMemory100 (benchmark::State& state)
{
    if (! selectedByName (state, "ProcessingQueueMemory100"))
        return;

    for (auto _ : state)
    {
        QueueRun run ({ fixturePlugin (fixture::Behaviour::patternEffect) }, 100);
        double after10 = 0, after100 = 0;

        const auto seconds = run.run ([&] (int finished)
        {
            if (finished == 10)  after10 = residentMegabytes();
            if (finished == 100) after100 = residentMegabytes();
        });

        if (seconds < 0 || run.firstFailure.isNotEmpty())
        {
            state.SkipWithError (seconds < 0 ? "timed out" : run.firstFailure.toRawUTF8());
            break;
        }

        state.counters["rss_MB_after_10"] = after10;
        state.counters["rss_MB_after_100"] = after100;
        state.counters["rss_MB_growth"] = after100 - after10;
        state.counters["s_per_preset"] = seconds / 100;
    }
}

// Fixtures and Dragonfly reverbs in turn, with a failing plug-in among them.
std::vector<PluginChoice> soakPlugins()
{
    return { fixturePlugin (fixture::Behaviour::patternEffect),
             dragonfly ("DragonflyHallReverb", "Dragonfly Hall Reverb"),
             fixturePlugin (fixture::Behaviour::growingEditor),
             dragonfly ("DragonflyPlateReverb", "Dragonfly Plate Reverb"),
             fixturePlugin (fixture::Behaviour::noEditor),
             dragonfly ("DragonflyRoomReverb", "Dragonfly Room Reverb"),
             dragonfly ("DragonflyEarlyReflections", "Dragonfly Early Reflections") };
}

void ProcessingQueueSoak300 (benchmark::State& state)
{
    if (! selectedByName (state, "ProcessingQueueSoak300"))
        return;

    const auto plugins = soakPlugins();

    for (auto _ : state)
    {
        QueueRun run (plugins, 300);

        const auto seconds = run.run ([&] (int finished)
        {
            if (finished == 10 || finished == 100 || finished == 300)
            {
                const auto suffix = "_after_" + std::to_string (finished);
                state.counters["rss_MB" + suffix] = residentMegabytes();
                state.counters["fds" + suffix] = openFileDescriptors();
                state.counters["x_windows" + suffix] = topLevelWindows();
            }
        });

        if (seconds < 0)
        {
            state.SkipWithError ("timed out");
            break;
        }

        state.counters["s_per_preset"] = seconds / 300;
    }
}

// The soak's plug-ins in the default number of workers: the run's time and
// the workers' resident memory (their sum, the most seen after any preset),
// with each worker's memory bound as Main gives it (/0), with none (/-1: a
// worker serves the whole run, as before workers were retired for their
// memory), or of the MB given.
void ProcessingQueueWorkerSoak (benchmark::State& state)
{
    if (! selectedByName (state, "ProcessingQueueWorkerSoak"))
        return;

    const auto plugins = soakPlugins();
    constexpr int presets = 300;
    const auto bound = state.range (0);

    for (auto _ : state)
    {
        QueueRun run (plugins, presets, WorkerCount::byDefault);

        if (bound != 0)
            run.setWorkerMemoryBound (bound < 0 ? std::numeric_limits<int>::max() : (int) bound);

        double workersMB = 0;
        const auto seconds = run.run ([&] (int) { workersMB = std::max (workersMB, workersResidentMegabytes()); });

        if (seconds < 0)
        {
            state.SkipWithError ("timed out");
            break;
        }

        state.counters["s"] = seconds;
        state.counters["workers_MB_peak"] = workersMB;
        state.counters["workers_retired"] = run.workersRetired;
        state.counters["bound_MB"] = bound == 0 ? WorkerMemory::boundMegabytesHere (WorkerCount::byDefault) : (double) bound;
    }
}
}

BENCHMARK (ProcessingQueueRun20)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (WorkerStart)->Arg (0)->Arg (1)->Iterations (10)->Unit (benchmark::kMillisecond);
BENCHMARK (ProcessingQueueWorkers20)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (ProcessingQueueSettle20)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (SettleRealPlugins)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (ProcessingQueueMemory100)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (ProcessingQueueSoak300)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (ProcessingQueueWorkerSoak)->Arg (-1)->Arg (0)->Arg (64)->Iterations (1)->Unit (benchmark::kSecond);
