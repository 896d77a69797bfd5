#pragma once

#include "files/LogLine.h"
#include "run/FaultVerdict.h"
#include "run/FavoritesParser.h"
#include "run/HostPlugins.h"
#include "run/PluginIdentity.h"
#include "run/PresetCheck.h"
#include "run/PresetLoader.h"
#include "run/PresetOutcome.h"
#include "run/RunLedger.h"
#include "run/RunScheduler.h"
#include "run/ThumbnailWriter.h"
#include "run/WakeUp.h"
#include "worker/PluginStepRunner.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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

// Works through a list of favorites: reads each preset's file (once in a
// run), checks it and its plug-in, hands its plug-in work (load, state,
// editor, capture) to a PluginStepRunner, and passes each fact to the policy
// that owns it: RunScheduler says which preset goes to which runner when,
// judgeFault what a fault means, ThumbnailWriter writes the thumbnail a
// runner sends back into its file, its favorite and the record of finished
// thumbnails at once and saves the lists at the end of the run, and RunLedger
// keeps what became of each preset. A favorite whose picture is made again
// (PresetEntry::makeAgain) gets a new file under a new name. It keeps the
// exclude list and the loading marker of the HostPlugins it is given.
// Message thread only; every step is carried forward by posted calls.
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
// (judgeFault says when), and the run goes on with a new worker.
class ProcessingQueue
{
public:
    // A preset's start: its place in the run's list, the plug-in its file
    // names and that plug-in's entry as the exclude list would have it (both
    // empty when the file could not be read).
    struct PresetStart
    {
        size_t index = 0;
        juce::String pluginName;
        juce::String excludeEntry;
    };

    // Works in the host folder of the plug-ins given (which must outlive
    // it), with their exclude list and cache: each job takes the entries of
    // the cache its plug-in's look-up needs.
    ProcessingQueue (StepRunners stepRunners, HostPlugins& plugins);
    ProcessingQueue (std::unique_ptr<PluginStepRunner> stepRunner, HostPlugins& plugins);
    ~ProcessingQueue();

    PluginStepRunner& getRunner (size_t slot = 0) const noexcept  { return *slots[slot]->runner; }
    int getWorkerCount() const noexcept  { return (int) slots.size(); }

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

    // The presets of the run that have their result.
    int getFinishedCount() const noexcept  { return ledger.getCounts().finished(); }

    // What became of each preset of the last run, and its counts.
    const RunLedger& getLedger() const noexcept  { return ledger; }

    // The last run's presets, in its order (a result's index is a place here).
    const std::vector<FavoritesParser::PresetEntry>& getPresets() const noexcept  { return presets; }
    bool isProcessing() const noexcept  { return processing; }

    std::function<void (const RunProgress&)> onProgress;
    std::function<void (const PresetStart&)> onPresetStart;
    std::function<void (const PresetResult&)> onResult;
    std::function<void (const RunSummary&)> onComplete;
    std::function<void (const juce::String&)> onLog;

    // Each line of a preset's own, as onLog gets it, with its place in the
    // run's list, so that a reader can show one preset's lines apart.
    std::function<void (size_t index, const juce::String&)> onPresetLine;

    // Where the tool's own window is on screen as a preset starts, which the
    // editor's window must not cover; unset (or empty) where there is none.
    std::function<ScreenArea()> areaToKeepClear;

private:
    // A runner and the preset it works on.
    struct Slot
    {
        std::unique_ptr<PluginStepRunner> runner;
        size_t place = 0;                                // its own place among the slots

        // Changes whenever the slot's preset starts or stops; a report that
        // carries an older token belongs to an earlier preset and does nothing.
        juce::uint64 token = 0;

        FavoritesParser::PresetEntry* entry = nullptr;   // null while the slot is free
        size_t index = 0;                                // the entry's place in the run's list
        int number = 0;                                  // the preset's number in the order presets started
        PresetLoader::PresetInfo preset;
        juce::String excludeEntry;                       // its plug-in's entry as the exclude list has it
        std::optional<ThumbnailWriter::Written> picture;
        bool pictureLooksBlank = false;
        bool retriedInFreshWorker = false;               // at most once per preset
        double startedAt = 0;                            // when its preset started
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
    juce::String readAheadOf (size_t index);
    void startPreset (Slot& slot, size_t index);
    void reportProgress();
    void startPluginWork (Slot& slot);
    void runJob (Slot& slot);

    void handlePicture (Slot& slot, const juce::Image& thumbnail);
    void handleFinished (Slot& slot, const StepResult& result);
    void handleFault (Slot& slot, const PluginFault& fault);
    void noteFault (Slot& slot, const PluginFault& fault);
    void actOnVerdict (Slot& slot, FaultVerdict verdict, const juce::String& reason);
    void excludePlugin (const Slot& slot);
    void retryInFreshWorker (Slot& slot, const PluginFault& fault);
    void waitForAnotherStart (Slot& slot, const juce::String& reason);
    void skipExcluded (Slot& slot);

    void finishPreset (Slot& slot, PresetVerdict verdict, const juce::String& errorMessage = {});
    void finishWithPicture (Slot& slot);
    void reportResult (Slot& slot, PresetVerdict verdict, const juce::String& errorMessage);
    void endRun (const juce::String& endedEarlyBecause = {});
    void endRunEarly (const juce::String& reason);
    void failPresetsNotRun (const juce::String& reason);
    void logPresetsInWork();

    PluginExclusions& exclusions;
    const PluginCache& pluginCache;
    std::vector<std::unique_ptr<Slot>> slots;

    std::vector<FavoritesParser::PresetEntry> presets;
    bool processing = false;
    RunScheduler scheduler;
    RunLedger ledger;
    ThumbnailWriter writer;

    // What the files of presets read but not started said (read to see which
    // plug-in they need), so that no preset file is read twice in a run.
    std::map<size_t, PresetLoader::PresetInfo> readAhead;

    juce::String lastStartFailure;
    juce::String lastStartedName;

    // One pending call of fillSlots at most, for the earliest pause that ends.
    WakeUp wakeUp;
    juce::uint64 lastToken = 0;

    JUCE_DECLARE_NON_COPYABLE (ProcessingQueue)
};
