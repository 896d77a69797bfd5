#include "run/ProcessingQueue.h"
#include "capture/ThumbnailPicture.h"
#include "run/PictureCheck.h"
#include "run/PresetCheck.h"

#include <utility>

//==============================================================================
ProcessingQueue::ProcessingQueue (StepRunners stepRunners, HostPlugins& plugins)
    : exclusions (plugins.getExclusions()), pluginCache (plugins.getCache()), reads (pluginCache),
      scheduler (stepRunners.size()), writer (plugins.getFolder())
{
    jassert (! stepRunners.empty());
    const RunnerSlot::Handlers handlers { [this] (RunnerSlot& slot, const juce::String& line) { presetLine (slot, line); },
                                          [this] (RunnerSlot& slot, const juce::Image& thumbnail) { handlePicture (slot, thumbnail); },
                                          [this] (RunnerSlot& slot, const StepResult& result) { handleFinished (slot, result); },
                                          [this] (RunnerSlot& slot, const PluginFault& fault) { handleFault (slot, fault); } };

    for (auto& runner : stepRunners)
        slots.push_back (std::make_unique<RunnerSlot> (std::move (runner), slots.size(), handlers));

    wakeUp.onWake = [this] { fillSlots(); };
    writer.onLog = [this] (const juce::String& line) { log (line); };
}

ProcessingQueue::ProcessingQueue (std::unique_ptr<PluginStepRunner> stepRunner, HostPlugins& plugins)
    : ProcessingQueue (onlyRunner (std::move (stepRunner)), plugins)
{
}

ProcessingQueue::~ProcessingQueue()
{
    stopProcessing();
}

// With several slots a preset's lines carry its number, so that lines of
// presets in work side by side can be told apart.
void ProcessingQueue::presetLine (const RunnerSlot& slot, const juce::String& line) const
{
    const auto marked = slot.lineOf (line, slots.size() > 1);
    log (marked);

    if (onPresetLine != nullptr)
        onPresetLine (slot.index, marked);
}

void ProcessingQueue::startProcessing (std::vector<FavoritesParser::PresetEntry> list,
                                       FavoritesParser* fx, FavoritesParser* inst)
{
    if (processing)
        return;

    presets = std::move (list);
    scheduler.begin (presets.size());
    reads.clear();
    ledger.begin (presets.size());
    lastStartFailure.clear();

    if (presets.empty())
    {
        if (onComplete != nullptr)
            onComplete ({});

        return;
    }

    processing = true;
    writer.begin ({ fx, inst });
    fillSlots();
}

// Ends the run at once: the plug-ins (and their workers) go, and with them
// the marker, so a stop or a quit never excludes anything.
void ProcessingQueue::stopProcessing()
{
    logPresetsInWork();

    for (auto& slot : slots)
    {
        slot->release();
        slot->getRunner().stop();
    }

    wakeUp.cancel();
    scheduler.clear();
    reads.clear();
    clearMarker();
    processing = false;
    writer.end();
}

// A marker that cannot be deleted is said at each try: the next start would
// take it for a crash.
void ProcessingQueue::clearMarker()
{
    if (const auto cleared = exclusions.clearLoading(); ! cleared)
        log (cleared.getReason());
}

// A stop, a quit or an early end cuts these presets off; their lines so far
// are in the log, and this says that no result follows them.
void ProcessingQueue::logPresetsInWork()
{
    for (const auto& slot : slots)
        if (! slot->isFree())
            logFor (*slot, "Stopped while in work: ", juce::File (slot->entry->presetPath).getFileNameWithoutExtension());
}

std::optional<RunSummary> ProcessingQueue::stopKeepingFinished()
{
    if (! processing)
        return std::nullopt;

    const bool listsSaved = writer.saveLists (presets);
    stopProcessing();
    return RunSummary { ledger.getCounts(), listsSaved, {} };
}

void ProcessingQueue::endRun (const juce::String& endedEarlyBecause)
{
    auto summary = *stopKeepingFinished();
    summary.endedEarlyBecause = endedEarlyBecause;

    if (onComplete != nullptr)
        onComplete (summary);
}

// Every preset still to run gets its result, so that the counts add up to the run's.
void ProcessingQueue::endRunEarly (const juce::String& reason)
{
    log (errorLine ("Stopping the run: ", reason, ": ", lastStartFailure));
    const auto notRun = "Not run: " + reason;

    for (const auto index : scheduler.takeAllLeft())
    {
        ledger.record (index, PresetVerdict::notRun, notRun, std::nullopt);

        if (onResult != nullptr)
            onResult ({ presets[index].presetPath, juce::File (presets[index].presetPath).getFileNameWithoutExtension(),
                        {}, PresetVerdict::notRun, notRun, index });
    }

    endRun (reason);
}

//==============================================================================
// Gives each free slot whose pause is over the next preset it may take, and
// wakes up again when the first pause still running ends; the run ends once
// every preset has its result, or once no slot can start a worker.
void ProcessingQueue::fillSlots()
{
    if (! processing)
        return;

    if (ledger.isComplete())
    {
        endRun();
        return;
    }

    if (scheduler.allSetAside())
    {
        endRunEarly ("no worker process could be started");
        return;
    }

    // What waits now starts once a preset ends or a pause is over, which fills the slots again.
    // With nothing in work no preset can wait, so a file is read ahead only while one is.
    const auto readAhead = [this] (size_t i) { return reads.readAhead (i, juce::File (presets[i].presetPath)); };

    for (const auto place : scheduler.readySlots (WakeUp::now()))
        if (const auto index = scheduler.take (place, readAhead))
            startPreset (*slots[place], *index);

    if (const auto pauseEnd = scheduler.firstPauseEnd (WakeUp::now()))
        wakeUp.at (*pauseEnd);
}

// A preset that starts again after a worker could not start for it keeps its number.
void ProcessingQueue::startPreset (RunnerSlot& slot, size_t index)
{
    auto& entry = presets[index];
    const auto startedAt = WakeUp::now();   // the preset's time counts its file's read
    slot.start (entry, index, ledger.numberAtStart (index), reads.take (index, juce::File (entry.presetPath)), startedAt);
    lastStartedName = juce::File (entry.presetPath).getFileNameWithoutExtension();

    scheduler.started (slot.place, slot.preset.identity);
    reportProgress();

    if (onPresetStart != nullptr)
        onPresetStart ({ index, slot.preset.info.pluginName, slot.preset.excludeEntry });

    const auto check = checkPreset (slot.preset.info, entry.presetPath);

    for (const auto& line : check.lines)
        logFor (slot, line);

    if (check.failure)
        finishPreset (slot, PresetVerdict::failed, *check.failure);
    else
        startPluginWork (slot);
}

void ProcessingQueue::reportProgress()
{
    if (onProgress != nullptr)
        onProgress ({ ledger.getStartedCount(), (int) presets.size(), lastStartedName, getFinishedCount(),
                      scheduler.countBusy(), (int) slots.size(), ledger.estimateSecondsLeft ((int) slots.size()) });
}

// Skips an excluded plug-in; otherwise the runner takes over. Where the
// plug-in runs in this process, the marker names it until its work has ended.
void ProcessingQueue::startPluginWork (RunnerSlot& slot)
{
    if (exclusions.isExcluded (slot.preset.excludeEntry))
    {
        skipExcluded (slot);
        return;
    }

    const auto& info = slot.preset.info;

    if (slot.getRunner().runsPluginsInThisProcess())
        if (const auto marked = exclusions.markLoading (info.pluginPath, info.pluginName); ! marked)
            logFor (slot, errorLine (marked.getReason()));

    slot.run (jobFor (slot));
}

void ProcessingQueue::skipExcluded (RunnerSlot& slot)
{
    logFor (slot, "SKIPPED (excluded): ", slot.preset.excludeEntry);
    finishPreset (slot, PresetVerdict::skippedAsExcluded, excludedPluginReason);
}

// Where the tool's own window is as the job goes, for the editor's window to keep clear of.
PresetJob ProcessingQueue::jobFor (const RunnerSlot& slot) const
{
    return reads.jobFor (slot.preset.info, areaToKeepClear != nullptr ? areaToKeepClear() : ScreenArea());
}

//==============================================================================
// The thumbnail is written and recorded before the plug-in is torn down: a
// plug-in that crashes on its way out cannot take the picture with it.
void ProcessingQueue::handlePicture (RunnerSlot& slot, const juce::Image& thumbnail)
{
    // Told here, from the picture itself: the worker's word is not taken for it.
    slot.pictureLooksBlank = ThumbnailPicture::thumbnailLooksBlank (thumbnail);
    const auto record = makePictureRecord (slot.entry->presetPath, slot.preset.info, pluginCache, juce::Time::currentTimeMillis());
    slot.picture = writer.write (*slot.entry, slot.preset.info.presetName, thumbnail, record,
                                 [this, &slot] (const juce::String& line) { logFor (slot, line); });
}

void ProcessingQueue::handleFinished (RunnerSlot& slot, const StepResult& result)
{
    clearMarker();
    scheduler.workerRan (slot.place);

    const auto [verdict, reason] = slot.verdictAfter (result);
    finishPreset (slot, verdict, reason);
}

void ProcessingQueue::handleFault (RunnerSlot& slot, const PluginFault& fault)
{
    noteFault (slot, fault);
    const FaultContext context { slot.picture && slot.picture->saved, ! fault.servedBefore.isEmpty(),
                                 slot.retriedInFreshWorker, exclusions.isExcluded (slot.preset.excludeEntry),
                                 scheduler.wasPutBack (slot.index) };
    const auto verdict = judgeFault (fault.kind, context);

    if (verdict == FaultVerdict::tryInFreshWorker)
        retryInFreshWorker (slot, fault);
    else
        actOnVerdict (slot, verdict, describeFault (fault, slot.preset.excludeEntry));
}

// A worker that did not start ran no plug-in code; a slot whose workers keep
// failing to start takes no more presets.
void ProcessingQueue::noteFault (RunnerSlot& slot, const PluginFault& fault)
{
    clearMarker();

    if (fault.kind != PluginFault::Kind::workerDidNotStart)
    {
        scheduler.workerRan (slot.place);
        return;
    }

    lastStartFailure = fault.detail;
    scheduler.workerDidNotStart (slot.place);
}

void ProcessingQueue::actOnVerdict (RunnerSlot& slot, FaultVerdict verdict, const juce::String& reason)
{
    logFor (slot, describeVerdict (verdict, reason));

    if (verdict == FaultVerdict::waitForAnotherStart)
        waitForAnotherStart (slot);
    else if (verdict == FaultVerdict::keepPictureWarned || verdict == FaultVerdict::keepPicture)
        finishPreset (slot, slot.pictureVerdict());
    else if (verdict == FaultVerdict::skipAsExcluded)
        skipExcluded (slot);
    else
    {
        const auto& entry = slot.preset.excludeEntry;

        if (verdict == FaultVerdict::excludeAndFail)
            if (const auto line = describeExclusion (exclusions.exclude (entry), entry); line.isNotEmpty())
                logFor (slot, line);

        finishPreset (slot, PresetVerdict::failed, reason);
    }
}

// The fault may be a plug-in's that the worker ran earlier (a thread or a
// timer it left behind), so this preset runs once more in a new worker.
void ProcessingQueue::retryInFreshWorker (RunnerSlot& slot, const PluginFault& fault)
{
    for (const auto& line : describeRetry (fault, slot.preset.excludeEntry))
        logFor (slot, line);

    slot.runInFreshWorker (jobFor (slot));
}

// The preset waits for another try, in whichever slot is free first, once.
void ProcessingQueue::waitForAnotherStart (RunnerSlot& slot)
{
    reads.keep (slot.index, std::move (slot.preset));
    wakeUp.at (scheduler.putBack (slot.place, slot.index, WakeUp::now()));
    slot.release();

    // A slot that is free now takes it while this one pauses.
    wakeUp.at (WakeUp::now());
    reportProgress();
}

// The slot pauses before its next preset; with several slots the progress
// changes as a preset ends, not only as one starts.
void ProcessingQueue::finishPreset (RunnerSlot& slot, PresetVerdict verdict, const juce::String& errorMessage)
{
    const auto seconds = (WakeUp::now() - slot.startedAt) / 1000.0;
    const bool made = gotThumbnail (verdict);
    ledger.record (slot.index, verdict, errorMessage, seconds);

    if (onResult != nullptr)
        onResult ({ slot.entry->presetPath, slot.preset.info.presetName, made ? slot.picture->thumbnailPath : juce::String(),
                    verdict, made ? juce::String() : errorMessage, slot.index, seconds });

    slot.release();

    // The slot's next preset starts after its pause, never from inside the
    // report of the preset that ended.
    wakeUp.at (scheduler.finished (slot.place, made, WakeUp::now()));

    if (slots.size() > 1)
        reportProgress();
}
