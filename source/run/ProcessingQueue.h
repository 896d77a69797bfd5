#pragma once

#include "run/FavoritesParser.h"
#include "run/FinishedThumbnails.h"
#include "run/PluginExclusions.h"
#include "worker/PluginStepRunner.h"
#include "run/PresetLoader.h"
#include "files/HostFolder.h"
#include "files/LogLine.h"
#include "files/PluginCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Done when a favorite's own "image" path can take its regenerated thumbnail,
// else a failure whose reason is the text of a warning. The tool creates no
// folder outside the host folder, so the path must be absolute and its folder
// must exist, unless it lies inside the host folder; and nothing may be at
// the path (not even a dangling link), nor may it be one of foundTaken.
StepResult checkOwnThumbnailPath (const juce::String& imagePath, const juce::File& hostDirectory,
                                  const juce::Array<juce::File>& foundTaken = {});

// Where a run stands, for the panel: the preset that just started (its
// number in the order presets started, counted from 1, and its name), how
// many finished and how many are in work, out of the run's total, with how
// many presets may be in work at once, and the seconds the rest of the run
// may take, once that can be told (estimateSecondsLeft).
struct RunProgress
{
    int current = 0;
    int total = 0;
    juce::String presetName;
    int finished = 0;
    int inProgress = 0;
    int workers = 1;
    std::optional<double> secondsLeft = std::nullopt;
};

// How long the presets left may take: the median of the finished presets'
// times (from the start of each to its result), for each preset left, shared
// among the workers. Nothing until three presets have finished, as one or
// two say little of the rest.
std::optional<double> estimateSecondsLeft (std::vector<double> presetSeconds, int presetsLeft, int workers);

// The reason a preset fails with when its plug-in is on the exclude list.
inline const char* const excludedPluginReason = "Plugin is in exclude list (previously crashed)";

// How a run ended: its counts, whether every list that got thumbnails was
// saved, and why it ended before every preset was tried (empty when it did not).
struct RunSummary
{
    int successes = 0;
    int failures = 0;
    bool listsSaved = true;
    juce::String endedEarlyBecause;
};

// What a preset's plug-in is, for telling whether two presets need the same
// one, as a key compared as it is: the plug-in file's canonical path, where
// the preset names it by its file; the file the cache gives for its name,
// where the preset finds it by name and the cache knows it (else the name);
// an Audio Unit's identifier as it stands. Letter case never counts, as on
// the exclude list, so two files whose paths differ only in case count as one
// plug-in: the cost is only that their presets do not overlap. Empty for a
// preset whose file could not be read (it needs no plug-in).
juce::String pluginIdentity (const PresetLoader::PresetInfo& preset, const PluginCache& cache);

// Works through a list of favorites: reads each preset's file, hands its
// plug-in work (load, state, editor, capture) to a PluginStepRunner, writes
// the thumbnail it sends back and records its path in the favorite at once,
// and saves the favorites lists at the end of the run. A favorite whose
// picture is made again (PresetEntry::makeAgain) gets a new file under a new
// name, never its own "image" path, and the save replaces its old "image"
// only where the favorite still names it. It keeps the host's
// files: favorites lists, thumbnails, the record of finished thumbnails, the
// exclude list and the loading marker. Message thread only; every step is
// carried forward by posted calls.
//
// Given several runners, it works on as many presets at once, one on each,
// since a run is bound by each preset's fixed waits, not by the machine; each
// runner leaves its own pause between its presets. Two presets of a plug-in
// that has not yet given a thumbnail in the run never run at once: some
// plug-ins keep global state or a single licence; presets that wait for such a
// thumbnail let the presets after them go ahead. Results come in the order
// presets finish. With several runners each log line of a preset goes out as
// it happens, marked with the preset's number in the run ("#3 "), so that a
// kill or a hang loses none of them and a reader can tell the presets apart.
//
// The plug-in work runs where the runners run it: in worker processes (as the
// tool does unless told otherwise) or in this process (then only one runner).
// A plug-in that crashes, hangs or breaks its worker fails only its own
// preset; it is put on the exclude list only when the fault is surely its own
// (handleFault says when), and the run goes on with a new worker.
class ProcessingQueue
{
public:
    // A preset's end. index is its place in the run's list; seconds is the
    // time from its start to its end (0 for a preset never started); a
    // picture that looks like one colour throughout is saved all the same,
    // and looksBlank says so.
    struct ProcessingResult
    {
        juce::String presetPath;
        juce::String presetName;
        juce::String thumbnailPath;
        bool success = false;
        juce::String errorMessage;
        size_t index = 0;
        double seconds = 0;
        bool looksBlank = false;
    };

    // A preset's start: its place in the run's list, the plug-in its file
    // names and that plug-in's entry as the exclude list would have it (both
    // empty when the file could not be read).
    struct PresetStart
    {
        size_t index = 0;
        juce::String pluginName;
        juce::String excludeEntry;
    };

    // Works in the host folder given, whose plug-in cache it reads once, here:
    // each job takes the entries its plug-in's look-up needs.
    explicit ProcessingQueue (StepRunners stepRunners, HostFolder folder = {});
    explicit ProcessingQueue (std::unique_ptr<PluginStepRunner> stepRunner, HostFolder folder = {});
    ~ProcessingQueue();

    PluginStepRunner& getRunner (size_t slot = 0) const noexcept  { return *slots[slot]->runner; }
    int getWorkerCount() const noexcept  { return (int) slots.size(); }

    // Passes the start-up messages (the plug-in cache, the exclude list, a
    // crash in the previous session) to onLog, once; call it when onLog
    // reaches the user's log.
    void reportStartupMessages();

    void startProcessing (std::vector<FavoritesParser::PresetEntry> list, FavoritesParser* fx, FavoritesParser* inst);

    // Ends the run at once (a quit, or the queue going away): every worker
    // goes and nothing is excluded. The lists are not written; the record of
    // finished thumbnails stays at a quit, for the next start to write them.
    void stopProcessing();

    // The user's Stop: ends the run as stopProcessing does, after writing the
    // thumbnails finished so far into their lists as a completed run does.
    // What was kept; nothing when no run was under way.
    std::optional<RunSummary> stopKeepingFinished();

    // The presets of the last run that did not get their thumbnail, in the
    // run's order: what a new run after a Stop still has to do.
    std::vector<FavoritesParser::PresetEntry> getPresetsWithoutThumbnail() const;

    // A preset of the last run whose result was a failure, and its reason.
    struct PresetFailure
    {
        FavoritesParser::PresetEntry entry;
        juce::String reason;
    };

    // The presets of the last run that failed, in the run's order, those of
    // an excluded plug-in included (excludedPluginReason); a preset that a
    // stop cut off, or that never started, has no result and is not among them.
    std::vector<PresetFailure> getFailedPresets() const;

    // The presets of the run that have their result.
    int getFinishedCount() const noexcept  { return successCount + failCount; }

    std::function<void (const RunProgress&)> onProgress;
    std::function<void (const PresetStart&)> onPresetStart;
    std::function<void (const ProcessingResult&)> onResult;
    std::function<void (const RunSummary&)> onComplete;
    std::function<void (const juce::String&)> onLog;

    // Each line of a preset's own, as onLog gets it, with its place in the
    // run's list, so that a reader can show one preset's lines apart.
    std::function<void (size_t index, const juce::String&)> onPresetLine;

    // Where the tool's own window is on screen as a preset starts, which the
    // editor's window must not cover; unset (or empty) where there is none.
    std::function<ScreenArea()> areaToKeepClear;

    const PluginExclusions& getExclusions() const noexcept  { return exclusions; }
    PluginExclusions& getExclusions() noexcept              { return exclusions; }

    std::vector<FavoritesParser::PresetEntry> presets;
    FavoritesLists lists;
    bool isProcessing = false;
    int successCount = 0;
    int failCount = 0;

private:
    // What became of a preset's picture: the thumbnail written (its path),
    // or why it could not be.
    struct PictureOutcome
    {
        bool saved = false;
        juce::String thumbnailPath, error;
    };

    // A runner and the preset it works on.
    struct Slot
    {
        std::unique_ptr<PluginStepRunner> runner;

        // Changes whenever the slot's preset starts or stops; a report that
        // carries an older token belongs to an earlier preset and does nothing.
        juce::uint64 token = 0;

        FavoritesParser::PresetEntry* entry = nullptr;   // null while the slot is free
        size_t index = 0;                                // the entry's place in the run's list
        int number = 0;                                  // the preset's number in the order presets started
        PresetLoader::PresetInfo preset;
        juce::String plugin;                             // pluginIdentity of the preset
        std::optional<PictureOutcome> pictureOutcome;
        bool pictureLooksBlank = false;
        bool retriedInFreshWorker = false;               // at most once per preset
        double freeFrom = 0;                             // the pause after its last preset ends here
        double startedAt = 0;                            // when its preset started

        // Its workers' failed starts in a row; at maxStartFailures it takes no
        // more presets in this run.
        int startFailures = 0;
    };

    // A preset taken from the list for a free slot, with its file when that
    // was read to see which plug-in it needs.
    struct NextPreset
    {
        size_t index = 0;
        std::optional<PresetLoader::PresetInfo> preset;
    };

    // A preset read but not started: its plug-in is in work and has given no
    // thumbnail yet, or a worker could not start for it (in that slot).
    struct WaitingPreset
    {
        size_t index = 0;
        juce::String plugin;
        const Slot* startFailedIn = nullptr;
    };

    // One pending call of fillSlots at most, for the earliest pause that ends.
    struct WakeUp : private juce::Timer
    {
        std::function<void()> onWake;
        void at (double time);
        void cancel();

    private:
        void timerCallback() override;
        double wakeTime = 0;
    };

    template <typename... Parts>
    void log (const Parts&... parts) const  { logTo (onLog, parts...); }

    // With several slots a preset's lines carry its number, so that lines of
    // presets in work side by side can be told apart.
    template <typename... Parts>
    void logFor (const Slot& slot, const Parts&... parts) const
    {
        const auto line = slots.size() > 1 ? joinLogLine ("#", slot.number, " ", parts...) : joinLogLine (parts...);
        log (line);

        if (onPresetLine != nullptr)
            onPresetLine (slot.index, line);
    }

    void installRunnerCallbacks (Slot& slot);
    void fillSlots();
    bool canTakePresets (const Slot& slot) const;
    std::optional<NextPreset> takeNextPreset (const Slot& slot);
    std::optional<NextPreset> takeWaitingPreset (const Slot& slot);
    bool mayTake (const Slot& slot, const WaitingPreset& preset) const;
    bool isHeldBack (const juce::String& plugin) const;
    int countBusySlots() const;
    void startPreset (Slot& slot, NextPreset next);
    void reportProgress();
    bool checkPresetFile (Slot& slot);
    bool checkPluginPath (Slot& slot, PluginRoute route);
    void startPluginWork (Slot& slot);
    void runJob (Slot& slot);

    void handlePicture (Slot& slot, const juce::Image& thumbnail);
    void handleFinished (Slot& slot, const StepResult& result);
    void handleFault (Slot& slot, const PluginFault& fault);
    void excludePlugin (const Slot& slot);
    void retryInFreshWorker (Slot& slot, const PluginFault& fault);
    juce::String describeFault (const Slot& slot, const PluginFault& fault) const;
    void handleWorkerDidNotStart (Slot& slot, const PluginFault& fault);
    void skipExcluded (Slot& slot, const juce::String& plugin);

    void finishPreset (Slot& slot, bool success, const juce::String& errorMessage, const juce::String& thumbnailPath);
    void reportResult (Slot& slot, bool success, const juce::String& errorMessage, const juce::String& thumbnailPath);
    void applyWriteBack (Slot& slot, const juce::String& thumbnailPath);
    juce::File chooseThumbnailFile (Slot& slot, const juce::Array<juce::File>& foundTaken);
    void freeSlot (Slot& slot, int pauseMs);
    void endRun (const juce::String& endedEarlyBecause = {});
    bool saveFinished();
    void endRunEarly (const juce::String& reason);
    void failPresetsNotRun (const juce::String& reason);
    void logPresetsInWork();
    bool saveLists();
    bool recordWriteBack (const FavoritesParser::PresetEntry& entry, const juce::String& replacing);

    PluginCache readCache();

    const HostFolder hostFolder;
    PluginExclusions exclusions;
    juce::String cacheProblem;   // why the cache file there is could not be read
    const PluginCache pluginCache;
    std::vector<std::unique_ptr<Slot>> slots;

    // The list's presets not yet taken start here; presets read but not
    // started wait in list order (those a worker could not start for first),
    // each once read again as it starts, so that any number may wait.
    size_t nextUntaken = 0;
    std::deque<WaitingPreset> waiting;

    // Each preset's number in the order presets started (0 before it starts),
    // and whether it went back to waiting after a worker could not start for it.
    std::vector<int> presetNumbers;
    std::vector<bool> gotThumbnail;
    std::vector<std::optional<juce::String>> failureReasons;   // each preset's, once it failed
    std::vector<double> presetSeconds;                   // each finished preset's time
    std::vector<bool> returnedAfterStartFailure;
    juce::String lastStartFailure;

    // The plug-ins (pluginIdentity) that gave a thumbnail in this run: two of their presets may run at once.
    juce::StringArray pluginsWithThumbnail;

    int presetsStarted = 0;
    juce::String lastStartedName;
    WakeUp wakeUp;

    juce::uint64 lastToken = 0;

    // The thumbnails this run wrote back, on disk until the lists are saved.
    FinishedThumbnailRecord finishedRecord;

    JUCE_DECLARE_NON_COPYABLE (ProcessingQueue)
};
