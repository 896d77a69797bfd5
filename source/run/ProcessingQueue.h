#pragma once

#include "files/LogLine.h"
#include "run/FaultVerdict.h"
#include "run/FavoritesParser.h"
#include "run/HostPlugins.h"
#include "run/PresetOutcome.h"
#include "run/PresetReads.h"
#include "run/RunLedger.h"
#include "run/RunScheduler.h"
#include "run/RunnerSlot.h"
#include "run/ThumbnailWriter.h"
#include "run/WakeUp.h"
#include "worker/PluginStepRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Works through a list of favorites, one preset on each of its runners at
// once (RunnerSlot): reads each preset's file once (PresetReads), checks it
// and its plug-in (checkPreset, the exclude list), hands its plug-in work to
// the slot's runner, and passes each fact to the policy that owns it:
// RunScheduler says which preset goes to which slot when, judgeFault what a
// fault means, ThumbnailWriter writes a thumbnail into its file, its favorite
// and the record of finished thumbnails and saves the lists at the end, and
// RunLedger keeps what became of each preset. Results come in the order
// presets finish; with several runners each line of a preset is marked with
// its number. Message thread only; every step is carried forward by posted
// calls.
//
// The plug-in work runs where the runners run it: in worker processes (as the
// tool does unless told otherwise) or in this process (then only one runner,
// and the loading marker names its plug-in while it works). A plug-in that
// crashes, hangs or breaks its worker fails only its own preset; it is put on
// the exclude list only when judgeFault says so, and the run goes on with a
// new worker.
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

    PluginStepRunner& getRunner (size_t slot = 0) const noexcept  { return slots[slot]->getRunner(); }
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
    template <typename... Parts>
    void log (const Parts&... parts) const  { logTo (onLog, parts...); }

    template <typename... Parts>
    void logFor (const RunnerSlot& slot, const Parts&... parts) const  { presetLine (slot, joinLogLine (parts...)); }
    void presetLine (const RunnerSlot& slot, const juce::String& line) const;

    void fillSlots();
    void startPreset (RunnerSlot& slot, size_t index);
    void reportProgress();
    void startPluginWork (RunnerSlot& slot);
    PresetJob jobFor (const RunnerSlot& slot) const;

    void handlePicture (RunnerSlot& slot, const juce::Image& thumbnail);
    void handleFinished (RunnerSlot& slot, const StepResult& result);
    void handleFault (RunnerSlot& slot, const PluginFault& fault);
    void noteFault (RunnerSlot& slot, const PluginFault& fault);
    void actOnVerdict (RunnerSlot& slot, FaultVerdict verdict, const juce::String& reason);
    void retryInFreshWorker (RunnerSlot& slot, const PluginFault& fault);
    void waitForAnotherStart (RunnerSlot& slot);
    void skipExcluded (RunnerSlot& slot);

    void finishPreset (RunnerSlot& slot, PresetVerdict verdict, const juce::String& errorMessage = {});
    void endRun (const juce::String& endedEarlyBecause = {});
    void endRunEarly (const juce::String& reason);
    void logPresetsInWork();
    void clearMarker();

    PluginExclusions& exclusions;
    const PluginCache& pluginCache;
    std::vector<std::unique_ptr<RunnerSlot>> slots;

    std::vector<FavoritesParser::PresetEntry> presets;
    bool processing = false;
    PresetReads reads;
    RunScheduler scheduler;
    RunLedger ledger;
    ThumbnailWriter writer;

    juce::String lastStartFailure;
    juce::String lastStartedName;

    // One pending call of fillSlots at most, for the earliest pause that ends.
    WakeUp wakeUp;

    JUCE_DECLARE_NON_COPYABLE (ProcessingQueue)
};
