#include "run/ProcessingQueue.h"
#include "files/HostFolder.h"
#include "capture/ThumbnailPicture.h"
#include "run/PictureCheck.h"

#include <algorithm>
#include <utility>

namespace
{
double now()  { return WakeUp::now(); }
}

//==============================================================================
ProcessingQueue::ProcessingQueue (StepRunners stepRunners, HostPlugins& plugins)
    : exclusions (plugins.getExclusions()), pluginCache (plugins.getCache()),
      scheduler (stepRunners.size()), writer (plugins.getFolder())
{
    jassert (! stepRunners.empty());

    for (auto& runner : stepRunners)
    {
        jassert (runner != nullptr);
        slots.push_back (std::make_unique<Slot>());
        slots.back()->runner = std::move (runner);
        slots.back()->place = slots.size() - 1;
        installRunnerCallbacks (*slots.back());
    }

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

void ProcessingQueue::installRunnerCallbacks (Slot& slot)
{
    slot.runner->onLog = [this, &slot] (juce::uint64 token, const juce::String& line)
    {
        if (token == slot.token)
            logFor (slot, line);
    };

    slot.runner->onPicture = [this, &slot] (juce::uint64 token, const juce::Image& thumbnail)
    {
        if (token == slot.token)
            handlePicture (slot, thumbnail);
    };

    slot.runner->onFinished = [this, &slot] (juce::uint64 token, const StepResult& result)
    {
        if (token == slot.token)
            handleFinished (slot, result);
    };

    slot.runner->onFault = [this, &slot] (juce::uint64 token, const PluginFault& fault)
    {
        if (token == slot.token)
            handleFault (slot, fault);
    };
}

void ProcessingQueue::startProcessing (std::vector<FavoritesParser::PresetEntry> list,
                                       FavoritesParser* fx, FavoritesParser* inst)
{
    if (processing)
        return;

    presets = std::move (list);
    scheduler.begin (presets.size());
    readAhead.clear();
    ledger.begin (presets.size());
    lastStartFailure.clear();
    processing = true;

    if (presets.empty())
    {
        processing = false;

        if (onComplete != nullptr)
            onComplete ({});

        return;
    }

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
        slot->token = ++lastToken;
        slot->entry = nullptr;
        slot->runner->stop();
    }

    wakeUp.cancel();
    scheduler.clear();
    readAhead.clear();
    if (const auto cleared = exclusions.clearLoading(); ! cleared) log (cleared.getReason());
    processing = false;
    writer.end();
}

// A stop, a quit or an early end cuts these presets off; their lines so far
// are in the log, and this says that no result follows them.
void ProcessingQueue::logPresetsInWork()
{
    for (const auto& slot : slots)
        if (slot->entry != nullptr)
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

std::vector<FavoritesParser::PresetEntry> ProcessingQueue::getPresetsWithoutThumbnail() const
{
    std::vector<FavoritesParser::PresetEntry> left;

    for (const auto index : ledger.withoutThumbnail())
        left.push_back (presets[index]);

    return left;
}

void ProcessingQueue::endRun (const juce::String& endedEarlyBecause)
{
    const bool listsSaved = writer.saveLists (presets);
    stopProcessing();

    if (onComplete != nullptr)
        onComplete ({ ledger.getCounts(), listsSaved, endedEarlyBecause });
}

// Every preset still to run gets its result, so that the counts add up to the run's.
void ProcessingQueue::endRunEarly (const juce::String& reason)
{
    log (errorLine ("Stopping the run: ", reason, ": ", lastStartFailure));
    failPresetsNotRun ("Not run: " + reason);
    endRun (reason);
}

void ProcessingQueue::failPresetsNotRun (const juce::String& reason)
{
    for (const auto index : scheduler.takeAllLeft())
    {
        ledger.record (index, PresetVerdict::notRun, reason, std::nullopt);

        if (onResult != nullptr)
            onResult ({ presets[index].presetPath, juce::File (presets[index].presetPath).getFileNameWithoutExtension(),
                        {}, PresetVerdict::notRun, reason, index });
    }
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
    for (const auto place : scheduler.readySlots (now()))
        if (const auto index = scheduler.take (place, [this] (size_t i) { return readAheadOf (i); }))
            startPreset (*slots[place], *index);

    if (const auto pauseEnd = scheduler.firstPauseEnd (now()))
        wakeUp.at (*pauseEnd);
}

// With nothing in work no preset can wait, so its file is read as it starts;
// otherwise it is read here, to see which plug-in it needs.
juce::String ProcessingQueue::readAheadOf (size_t index)
{
    const auto read = readAhead.insert_or_assign (index, PresetLoader::loadPreset (juce::File (presets[index].presetPath)));
    return pluginIdentity (read.first->second, pluginCache);
}

// A preset that starts again after a worker could not start for it keeps its number.
void ProcessingQueue::startPreset (Slot& slot, size_t index)
{
    slot.token = ++lastToken;
    slot.index = index;
    slot.entry = &presets[index];
    slot.picture.reset();
    slot.pictureLooksBlank = false;

    slot.startedAt = now();
    slot.number = ledger.numberAtStart (index);
    lastStartedName = juce::File (slot.entry->presetPath).getFileNameWithoutExtension();

    if (const auto read = readAhead.find (index); read != readAhead.end())
    {
        slot.preset = std::move (read->second);
        readAhead.erase (read);
    }
    else
    {
        slot.preset = PresetLoader::loadPreset (juce::File (slot.entry->presetPath));
    }

    scheduler.started (slot.place, pluginIdentity (slot.preset, pluginCache));
    slot.excludeEntry = pluginEntryFor (slot.preset.pluginPath, slot.preset.pluginName);
    reportProgress();

    if (onPresetStart != nullptr)
        onPresetStart ({ slot.index, slot.preset.pluginName, slot.excludeEntry });

    const auto check = checkPreset (slot.preset, slot.entry->presetPath);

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
void ProcessingQueue::startPluginWork (Slot& slot)
{
    if (exclusions.isExcluded (slot.excludeEntry))
    {
        skipExcluded (slot);
        return;
    }

    if (slot.runner->runsPluginsInThisProcess())
        if (const auto marked = exclusions.markLoading (slot.preset.pluginPath, slot.preset.pluginName); ! marked)
            logFor (slot, errorLine (marked.getReason()));

    slot.retriedInFreshWorker = false;
    runJob (slot);
}

void ProcessingQueue::skipExcluded (Slot& slot)
{
    logFor (slot, "SKIPPED (excluded): ", slot.excludeEntry);
    finishPreset (slot, PresetVerdict::skippedAsExcluded, excludedPluginReason);
}

void ProcessingQueue::runJob (Slot& slot)
{
    const auto& preset = slot.preset;
    const PresetJob job { preset.pluginPath, preset.pluginName, preset.findsPluginByName(), preset.pluginState,
                          pluginCache.entriesFor (preset.pluginPath, preset.pluginName, preset.findsPluginByName()),
                          areaToKeepClear != nullptr ? areaToKeepClear() : ScreenArea() };
    slot.runner->run (slot.token, job);
}

//==============================================================================
// The thumbnail is written and recorded before the plug-in is torn down: a
// plug-in that crashes on its way out cannot take the picture with it.
void ProcessingQueue::handlePicture (Slot& slot, const juce::Image& thumbnail)
{
    // Told here, from the picture itself: the worker's word is not taken for it.
    slot.pictureLooksBlank = ThumbnailPicture::thumbnailLooksBlank (thumbnail);
    const auto record = makePictureRecord (slot.entry->presetPath, slot.preset, pluginCache, juce::Time::currentTimeMillis());
    slot.picture = writer.write (*slot.entry, slot.preset.presetName, thumbnail, record,
                                 [this, &slot] (const juce::String& line) { logFor (slot, line); });
}

void ProcessingQueue::handleFinished (Slot& slot, const StepResult& result)
{
    if (const auto cleared = exclusions.clearLoading(); ! cleared) log (cleared.getReason());
    scheduler.workerRan (slot.place);

    if (! result)
        finishPreset (slot, PresetVerdict::failed, result.getReason());
    else if (! slot.picture)
        finishPreset (slot, PresetVerdict::failed, "Failed to capture screenshot");
    else if (! slot.picture->saved)
        finishPreset (slot, PresetVerdict::failed, slot.picture->error);
    else
        finishWithPicture (slot);
}

void ProcessingQueue::handleFault (Slot& slot, const PluginFault& fault)
{
    noteFault (slot, fault);
    const FaultContext context { slot.picture && slot.picture->saved, ! fault.servedBefore.isEmpty(),
                                 slot.retriedInFreshWorker, exclusions.isExcluded (slot.excludeEntry),
                                 scheduler.wasPutBack (slot.index) };
    const auto verdict = judgeFault (fault.kind, context);

    if (verdict == FaultVerdict::tryInFreshWorker)
        retryInFreshWorker (slot, fault);
    else
        actOnVerdict (slot, verdict, describeFault (fault, slot.excludeEntry));
}

// A worker that did not start ran no plug-in code; a slot whose workers keep
// failing to start takes no more presets.
void ProcessingQueue::noteFault (Slot& slot, const PluginFault& fault)
{
    if (const auto cleared = exclusions.clearLoading(); ! cleared) log (cleared.getReason());

    if (fault.kind != PluginFault::Kind::workerDidNotStart)
    {
        scheduler.workerRan (slot.place);
        return;
    }

    lastStartFailure = fault.detail;
    scheduler.workerDidNotStart (slot.place);
}

void ProcessingQueue::actOnVerdict (Slot& slot, FaultVerdict verdict, const juce::String& reason)
{
    switch (verdict)
    {
        case FaultVerdict::waitForAnotherStart:
            waitForAnotherStart (slot, reason);
            return;
        case FaultVerdict::keepPictureWarned:
            logFor (slot, warningLine (reason, " (after its thumbnail was saved; it is kept, and the plugin is not excluded)"));
            finishWithPicture (slot);
            return;
        case FaultVerdict::keepPicture:
            logFor (slot, errorLine (reason));
            finishWithPicture (slot);
            return;
        case FaultVerdict::skipAsExcluded:
            logFor (slot, errorLine (reason));
            skipExcluded (slot);
            return;
        case FaultVerdict::excludeAndFail:
            logFor (slot, errorLine (reason));
            excludePlugin (slot);
            break;
        case FaultVerdict::fail:
        case FaultVerdict::tryInFreshWorker:
            logFor (slot, errorLine (reason));
            break;
    }

    finishPreset (slot, PresetVerdict::failed, reason);
}

void ProcessingQueue::excludePlugin (const Slot& slot)
{
    if (const auto line = describeExclusion (exclusions.exclude (slot.excludeEntry), slot.excludeEntry); line.isNotEmpty())
        logFor (slot, line);
}

// The fault may be a plug-in's that the worker ran earlier (a thread or a
// timer it left behind), so this preset runs once more in a new worker.
void ProcessingQueue::retryInFreshWorker (Slot& slot, const PluginFault& fault)
{
    logFor (slot, "Worker failed while ", describeStep (fault.step), ": ", slot.excludeEntry, ", trying again in a fresh worker");
    logFor (slot, "The failed worker had also run: ", fault.servedBefore.joinIntoString (", "));

    slot.retriedInFreshWorker = true;
    slot.token = ++lastToken;
    slot.picture.reset();
    runJob (slot);
}

// The preset waits for another try, in whichever slot is free first, once.
void ProcessingQueue::waitForAnotherStart (Slot& slot, const juce::String& reason)
{
    logFor (slot, warningLine (reason, "; the preset waits to be tried again"));
    readAhead.insert_or_assign (slot.index, std::move (slot.preset));
    wakeUp.at (scheduler.putBack (slot.place, slot.index, now()));
    slot.token = ++lastToken;
    slot.entry = nullptr;

    // A slot that is free now takes it while this one pauses.
    wakeUp.at (now());
    reportProgress();
}

void ProcessingQueue::finishWithPicture (Slot& slot)
{
    finishPreset (slot, slot.pictureLooksBlank ? PresetVerdict::madeButBlank : PresetVerdict::made);
}

// The slot pauses before its next preset; with several slots the progress
// changes as a preset ends, not only as one starts.
void ProcessingQueue::finishPreset (Slot& slot, PresetVerdict verdict, const juce::String& errorMessage)
{
    reportResult (slot, verdict, errorMessage);
    slot.token = ++lastToken;
    slot.entry = nullptr;

    // The slot's next preset starts after its pause, never from inside the
    // report of the preset that ended.
    wakeUp.at (scheduler.finished (slot.place, gotThumbnail (verdict), now()));

    if (slots.size() > 1)
        reportProgress();
}

void ProcessingQueue::reportResult (Slot& slot, PresetVerdict verdict, const juce::String& errorMessage)
{
    const auto seconds = (now() - slot.startedAt) / 1000.0;
    const bool made = gotThumbnail (verdict);
    ledger.record (slot.index, verdict, errorMessage, seconds);

    if (onResult != nullptr)
        onResult ({ slot.entry->presetPath, slot.preset.presetName, made ? slot.picture->thumbnailPath : juce::String(),
                    verdict, made ? juce::String() : errorMessage, slot.index, seconds });
}
