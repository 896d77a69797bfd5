#include "run/ProcessingQueue.h"
#include "files/HostFolder.h"
#include "capture/ThumbnailPicture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

namespace
{
constexpr int nextPresetDelayMs = 100;

double now()  { return juce::Time::getMillisecondCounterHiRes(); }

// Workers that cannot start usually cannot start at all (a missing display,
// no memory, a broken installation); a few in a row set a slot aside, and the
// run ends when every slot is set aside. A loaded machine may refuse a start
// for a moment (EAGAIN), so a slot waits longer before its next try.
constexpr int maxStartFailures = 3;
constexpr int startFailurePauseMs = 1000;

// Case is ignored, as the exclude list ignores it; "." and ".." steps and
// links are resolved as far as the path exists.
juce::String canonicalPluginFile (const juce::String& path)
{
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical (std::filesystem::path (path.toStdString()), error);
    return (error ? path : juce::String::fromUTF8 (canonical.c_str())).toLowerCase();
}

// With "." and ".." taken out first, so that no such step leads out of the folder.
bool liesInside (const juce::File& file, const juce::File& folder)
{
    const auto normal = std::filesystem::path (file.getFullPathName().toStdString()).lexically_normal();
    return juce::File (juce::String::fromUTF8 (normal.c_str())).isAChildOf (folder);
}
}

//==============================================================================
StepResult checkOwnThumbnailPath (const juce::String& imagePath, const juce::File& hostDirectory,
                                  const juce::Array<juce::File>& foundTaken)
{
    // A relative value would resolve against whatever folder the tool was started in.
    if (! juce::File::isAbsolutePath (imagePath))
        return StepResult::failure ("The favorite's thumbnail path is not absolute, making a new thumbnail instead: " + imagePath);

    const juce::File target (imagePath);
    const auto folder = target.getParentDirectory();

    // A missing folder may be an unmounted drive or another machine's home:
    // creating it would put the picture where nobody looks for it.
    if (! folder.isDirectory() && ! liesInside (target, hostDirectory))
        return StepResult::failure ("The folder of the favorite's thumbnail path does not exist, making a new thumbnail instead: "
                                    + target.getFullPathName());

    if (somethingIsAt (target) || foundTaken.contains (target))
        return StepResult::failure ("Something appeared at the favorite's thumbnail path, making a new thumbnail instead: "
                                    + target.getFullPathName());

    return StepResult::done();
}

juce::String pluginIdentity (const PresetLoader::PresetInfo& preset, const PluginCache& cache)
{
    if (! preset.isValid)
        return {};

    if (isAudioUnitIdentifier (preset.pluginPath))
        return preset.pluginPath.toLowerCase();

    if (! preset.findsPluginByName())
        return canonicalPluginFile (preset.pluginPath);

    if (const auto file = cache.fileForName (preset.pluginName); file.isNotEmpty())
        return juce::File::isAbsolutePath (file) ? canonicalPluginFile (file) : file.toLowerCase();

    return preset.pluginName.toLowerCase();
}

std::optional<double> estimateSecondsLeft (std::vector<double> presetSeconds, int presetsLeft, int workers)
{
    if (presetSeconds.size() < 3 || workers < 1)
        return std::nullopt;

    const auto middle = presetSeconds.begin() + (std::ptrdiff_t) (presetSeconds.size() / 2);
    std::nth_element (presetSeconds.begin(), middle, presetSeconds.end());
    return *middle * juce::jmax (0, presetsLeft) / workers;
}

//==============================================================================
void ProcessingQueue::WakeUp::at (double time)
{
    if (isTimerRunning() && wakeTime <= time)
        return;

    wakeTime = time;
    startTimer (juce::jmax (1, (int) std::ceil (time - now())));
}

void ProcessingQueue::WakeUp::cancel()
{
    stopTimer();
}

// JUCE's timer thread counts a timer's interval from its own last pass, which
// may lie up to 100 ms back, so a wake-up can come early; one that does waits
// out the rest.
void ProcessingQueue::WakeUp::timerCallback()
{
    if (const auto left = wakeTime - now(); left > 0)
    {
        startTimer (juce::jmax (1, (int) std::ceil (left)));
        return;
    }

    stopTimer();

    if (onWake != nullptr)
        onWake();
}

//==============================================================================
ProcessingQueue::ProcessingQueue (StepRunners stepRunners, HostFolder folder)
    : hostFolder (std::move (folder)), exclusions (hostFolder), pluginCache (readCache())
{
    jassert (! stepRunners.empty());

    for (auto& runner : stepRunners)
    {
        jassert (runner != nullptr);
        slots.push_back (std::make_unique<Slot>());
        slots.back()->runner = std::move (runner);
        installRunnerCallbacks (*slots.back());
    }

    wakeUp.onWake = [this] { fillSlots(); };
}

ProcessingQueue::ProcessingQueue (std::unique_ptr<PluginStepRunner> stepRunner, HostFolder folder)
    : ProcessingQueue (onlyRunner (std::move (stepRunner)), std::move (folder))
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

// A cache that cannot be read is no reason not to run: plug-ins named by
// their path need none, and the rest are found as without a cache.
PluginCache ProcessingQueue::readCache()
{
    auto cache = readPluginCache (hostFolder);

    if (cache)
        return std::move (*cache);

    cacheProblem = cache.getReason();
    return {};
}

void ProcessingQueue::reportStartupMessages()
{
    if (const auto count = pluginCache.getNumPlugins())
        log (describePluginCache (*count));

    if (cacheProblem.isNotEmpty())
        log (describeUnreadablePluginCache (hostFolder.getPluginCache(), cacheProblem));

    for (const auto& message : exclusions.takeStartupMessages())
        log (message);
}

void ProcessingQueue::startProcessing (std::vector<FavoritesParser::PresetEntry> list,
                                       FavoritesParser* fx, FavoritesParser* inst)
{
    if (isProcessing)
        return;

    presets = std::move (list);
    lists = { fx, inst };
    nextUntaken = 0;
    waiting.clear();
    presetNumbers.assign (presets.size(), 0);
    gotThumbnail.assign (presets.size(), false);
    failureReasons.assign (presets.size(), std::nullopt);
    presetSeconds.clear();
    returnedAfterStartFailure.assign (presets.size(), false);
    pluginsWithThumbnail.clear();
    presetsStarted = 0;
    successCount = 0;
    failCount = 0;
    lastStartFailure.clear();
    isProcessing = true;

    if (presets.empty())
    {
        isProcessing = false;

        if (onComplete != nullptr)
            onComplete ({});

        return;
    }

    for (auto& slot : slots)
    {
        slot->freeFrom = 0;
        slot->startFailures = 0;
    }

    finishedRecord.begin (hostFolder.getFinishedThumbnails());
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
    waiting.clear();
    exclusions.clearLoading();
    isProcessing = false;

    // Its lines go: the lists hold them now, or the run was dropped unsaved.
    // At a quit they stay, for the next start to write them.
    if (! finishedRecord.end())
        log (errorLine ("Could not remove the record of finished thumbnails: ",
                        finishedRecord.getFile().getFullPathName()));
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
    if (! isProcessing)
        return std::nullopt;

    const bool listsSaved = saveFinished();
    stopProcessing();
    return RunSummary { successCount, failCount, listsSaved, {} };
}

std::vector<FavoritesParser::PresetEntry> ProcessingQueue::getPresetsWithoutThumbnail() const
{
    std::vector<FavoritesParser::PresetEntry> left;

    for (size_t i = 0; i < presets.size(); ++i)
        if (! gotThumbnail[i])
            left.push_back (presets[i]);

    return left;
}

std::vector<ProcessingQueue::PresetFailure> ProcessingQueue::getFailedPresets() const
{
    std::vector<PresetFailure> failed;

    for (size_t i = 0; i < failureReasons.size(); ++i)
        if (failureReasons[i])
            failed.push_back ({ presets[i], *failureReasons[i] });

    return failed;
}

void ProcessingQueue::endRun (const juce::String& endedEarlyBecause)
{
    const bool listsSaved = saveFinished();
    stopProcessing();

    if (onComplete != nullptr)
        onComplete ({ successCount, failCount, listsSaved, endedEarlyBecause });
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
    std::vector<size_t> notRun;

    for (const auto& preset : waiting)
        notRun.push_back (preset.index);

    for (; nextUntaken < presets.size(); ++nextUntaken)
        notRun.push_back (nextUntaken);

    waiting.clear();

    for (const auto index : notRun)
    {
        ++failCount;
        failureReasons[index] = reason;

        if (onResult != nullptr)
            onResult ({ presets[index].presetPath, juce::File (presets[index].presetPath).getFileNameWithoutExtension(),
                        {}, false, reason, index });
    }
}

// The record goes once the lists hold its thumbnails; the lines of a list
// that could not be written stay, and the next start writes them.
bool ProcessingQueue::saveFinished()
{
    const bool listsSaved = saveLists();

    if (! listsSaved && ! finishedRecord.keep())
        log (errorLine ("Could not rewrite the record of finished thumbnails: ",
                        finishedRecord.getFile().getFullPathName()));

    return listsSaved;
}

bool ProcessingQueue::saveLists()
{
    bool allSaved = true;

    // The thumbnails exist either way; a list that got some and cannot be
    // written must not pass in silence. A list without any is left alone, and
    // so is one missing at the last scan (its parser keeps an older document,
    // none of whose favorites are in this run).
    for (auto* parser : lists.present())
    {
        if (std::none_of (presets.begin(), presets.end(),
                          [parser] (const auto& entry) { return parser->holdsFavorite (entry.xmlElement); }))
            continue;

        const auto result = parser->saveChanges();

        if (result.outcome == FavoritesParser::SaveResult::merged)
            log ("Merged ", result.mergedCount, " thumbnails into the favorites list changed during the run: ",
                 parser->getFile().getFullPathName());

        if (result.succeeded())
        {
            finishedRecord.listSaved (parser->getFile().getFullPathName());
            continue;
        }

        log (describeFailedSave (result, parser->getFile()));
        allSaved = false;
    }

    return allSaved;
}

// False when the record could not take the line.
bool ProcessingQueue::recordWriteBack (const FavoritesParser::PresetEntry& entry, const juce::String& replacing)
{
    auto* parser = lists.holding (entry.xmlElement);

    if (parser == nullptr)
        return true;

    const FavoritesParser::WriteBack writeBack { entry.presetPath, entry.groupIndex, entry.presetIndex,
                                                 entry.thumbnailPath, replacing };
    parser->addWriteBack (writeBack);
    return finishedRecord.add ({ parser->getFile().getFullPathName(), writeBack });
}

//==============================================================================
// Gives each free slot whose pause is over the next preset it may take, and
// wakes up again when the first pause still running ends; the run ends once
// every preset has its result, or once no slot can start a worker.
void ProcessingQueue::fillSlots()
{
    if (! isProcessing)
        return;

    if (getFinishedCount() >= (int) presets.size())
    {
        endRun();
        return;
    }

    if (std::none_of (slots.begin(), slots.end(), [this] (const auto& slot) { return canTakePresets (*slot); }))
    {
        endRunEarly ("no worker process could be started");
        return;
    }

    std::optional<double> firstPauseEnd;

    for (auto& slot : slots)
    {
        if (slot->entry != nullptr || ! canTakePresets (*slot))
            continue;

        if (slot->freeFrom > now())
        {
            firstPauseEnd = juce::jmin (firstPauseEnd.value_or (slot->freeFrom), slot->freeFrom);
            continue;
        }

        // What waits now starts once a preset ends or a pause is over, which fills the slots again.
        if (auto next = takeNextPreset (*slot))
            startPreset (*slot, std::move (*next));
    }

    if (firstPauseEnd)
        wakeUp.at (*firstPauseEnd);
}

bool ProcessingQueue::canTakePresets (const Slot& slot) const
{
    return slot.startFailures < maxStartFailures;
}

// The first waiting preset that may run now, else the next one of the list,
// reading on past those that must wait. With nothing in work no preset can
// wait, so its file is read as it starts; otherwise it is read here, to see
// which plug-in it needs.
std::optional<ProcessingQueue::NextPreset> ProcessingQueue::takeNextPreset (const Slot& slot)
{
    if (auto next = takeWaitingPreset (slot))
        return next;

    while (nextUntaken < presets.size())
    {
        NextPreset next { nextUntaken++, std::nullopt };

        if (countBusySlots() == 0)
            return next;

        next.preset = PresetLoader::loadPreset (juce::File (presets[next.index].presetPath));
        auto plugin = pluginIdentity (*next.preset, pluginCache);

        if (! isHeldBack (plugin))
            return next;

        waiting.push_back ({ next.index, std::move (plugin) });
    }

    return std::nullopt;
}

std::optional<ProcessingQueue::NextPreset> ProcessingQueue::takeWaitingPreset (const Slot& slot)
{
    const auto free = std::find_if (waiting.begin(), waiting.end(),
                                    [this, &slot] (const auto& preset) { return mayTake (slot, preset); });

    if (free == waiting.end())
        return std::nullopt;

    const NextPreset next { free->index, std::nullopt };
    waiting.erase (free);
    return next;
}

// A preset whose worker could not start in a slot tries another slot, unless
// no other slot takes presets any more.
bool ProcessingQueue::mayTake (const Slot& slot, const WaitingPreset& preset) const
{
    if (isHeldBack (preset.plugin))
        return false;

    return preset.startFailedIn != &slot
        || std::none_of (slots.begin(), slots.end(), [this, &slot] (const auto& other)
                         { return other.get() != &slot && canTakePresets (*other); });
}

// True while another preset of the same plug-in is in work and that plug-in
// has given no thumbnail in this run.
bool ProcessingQueue::isHeldBack (const juce::String& plugin) const
{
    if (plugin.isEmpty() || pluginsWithThumbnail.contains (plugin))
        return false;

    return std::any_of (slots.begin(), slots.end(), [&plugin] (const auto& slot)
    {
        return slot->entry != nullptr && slot->plugin == plugin;
    });
}

int ProcessingQueue::countBusySlots() const
{
    return (int) std::count_if (slots.begin(), slots.end(), [] (const auto& slot) { return slot->entry != nullptr; });
}

// A preset that starts again after a worker could not start for it keeps its number.
void ProcessingQueue::startPreset (Slot& slot, NextPreset next)
{
    slot.token = ++lastToken;
    slot.index = next.index;
    slot.entry = &presets[next.index];
    slot.pictureOutcome.reset();
    slot.pictureLooksBlank = false;

    slot.startedAt = now();
    auto& number = presetNumbers[next.index];
    slot.number = number != 0 ? number : (number = ++presetsStarted);
    lastStartedName = juce::File (slot.entry->presetPath).getFileNameWithoutExtension();

    slot.preset = next.preset ? std::move (*next.preset)
                              : PresetLoader::loadPreset (juce::File (slot.entry->presetPath));
    slot.plugin = pluginIdentity (slot.preset, pluginCache);
    reportProgress();

    if (onPresetStart != nullptr)
        onPresetStart ({ slot.index, slot.preset.pluginName,
                         pluginEntryFor (slot.preset.pluginPath, slot.preset.pluginName) });

    if (! checkPresetFile (slot))
        return;

    const auto route = choosePluginRoute (slot.preset.pluginPath, slot.preset.pluginName,
                                          slot.preset.findsPluginByName());

    if (checkPluginPath (slot, route))
        startPluginWork (slot);
}

void ProcessingQueue::reportProgress()
{
    if (onProgress != nullptr)
        onProgress ({ presetsStarted, (int) presets.size(), lastStartedName, getFinishedCount(), countBusySlots(),
                      (int) slots.size(),
                      estimateSecondsLeft (presetSeconds, (int) presets.size() - getFinishedCount(), (int) slots.size()) });
}

// False when the preset ended here, its file unreadable.
bool ProcessingQueue::checkPresetFile (Slot& slot)
{
    if (! slot.preset.isValid)
    {
        const auto reason = slot.preset.errorMessage.isNotEmpty() ? slot.preset.errorMessage
                                                                  : juce::String ("Unknown error");
        logFor (slot, errorLine ("Could not load preset: ", slot.entry->presetPath, " - ", reason));
        finishPreset (slot, false, reason, {});
        return false;
    }

    if (slot.preset.hasDamagedState)
        logFor (slot, warningLine ("Preset's saved state is damaged, using the plug-in's default state: ",
                                   slot.entry->presetPath));

    return true;
}

// Logs how the plug-in will be found. A plug-in found by its file needs a
// path with a ':' or a leading '/' that exists; false when the preset ended here.
bool ProcessingQueue::checkPluginPath (Slot& slot, PluginRoute route)
{
    const auto& pluginPath = slot.preset.pluginPath;

    if (route == PluginRoute::audioUnit)
    {
        logFor (slot, "Loading AudioUnit: ", pluginPath);
        return true;
    }

    if (route == PluginRoute::byName)
    {
        logFor (slot, "Looking up plugin by name: ", slot.preset.pluginName);
        return true;
    }

    if (! (pluginPath.containsChar (':') || pluginPath.startsWithChar ('/')))
    {
        logFor (slot, errorLine ("Invalid plugin path: ", pluginPath));
        finishPreset (slot, false, "Invalid plugin path: " + pluginPath, {});
        return false;
    }

    if (! juce::File (pluginPath).exists())
    {
        logFor (slot, errorLine ("Plugin not found: ", pluginPath));
        finishPreset (slot, false, "Plugin file not found: " + pluginPath, {});
        return false;
    }

    return true;
}

// Skips an excluded plug-in; otherwise the runner takes over. Where the
// plug-in runs in this process, the marker names it until its work has ended.
void ProcessingQueue::startPluginWork (Slot& slot)
{
    const auto plugin = pluginEntryFor (slot.preset.pluginPath, slot.preset.pluginName);

    if (exclusions.isExcluded (plugin))
    {
        skipExcluded (slot, plugin);
        return;
    }

    if (slot.runner->runsPluginsInThisProcess())
        if (const auto marked = exclusions.markLoading (slot.preset.pluginPath, slot.preset.pluginName); ! marked)
            logFor (slot, errorLine (marked.getReason()));

    slot.retriedInFreshWorker = false;
    runJob (slot);
}

void ProcessingQueue::skipExcluded (Slot& slot, const juce::String& plugin)
{
    logFor (slot, "SKIPPED (excluded): ", plugin);
    finishPreset (slot, false, excludedPluginReason, {});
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

    // Nothing at the chosen path is ever replaced; a name found taken at the
    // final move joins the taken names, and the next choice passes it by.
    juce::Array<juce::File> foundTaken;

    for (int tries = 0; tries < 3; ++tries)
    {
        const auto target = chooseThumbnailFile (slot, foundTaken);
        const auto saved = ThumbnailPicture::saveThumbnail (thumbnail, target);

        if (saved)
        {
            applyWriteBack (slot, target.getFullPathName());
            slot.pictureOutcome = PictureOutcome { true, target.getFullPathName(), {} };
            return;
        }

        if (saved.outcome != FileWriteResult::targetExists)
            break;

        foundTaken.add (target);
    }

    slot.pictureOutcome = PictureOutcome { false, {}, "Failed to save thumbnail" };
}

void ProcessingQueue::handleFinished (Slot& slot, const StepResult& result)
{
    exclusions.clearLoading();
    slot.startFailures = 0;

    if (! result)
        finishPreset (slot, false, result.getReason(), {});
    else if (slot.pictureOutcome)
        finishPreset (slot, slot.pictureOutcome->saved, slot.pictureOutcome->error, slot.pictureOutcome->thumbnailPath);
    else
        finishPreset (slot, false, "Failed to capture screenshot", {});
}

// A plug-in is excluded only for a fault that is surely its own: one in a
// worker that ran nothing before it (else the preset runs once more in a
// fresh worker), that no one outside ended, and that came before its picture.
void ProcessingQueue::handleFault (Slot& slot, const PluginFault& fault)
{
    using Kind = PluginFault::Kind;

    if (fault.kind == Kind::workerDidNotStart)
    {
        handleWorkerDidNotStart (slot, fault);
        return;
    }

    slot.startFailures = 0;
    exclusions.clearLoading();
    const auto reason = describeFault (slot, fault);
    const bool pictureSaved = slot.pictureOutcome && slot.pictureOutcome->saved;
    const bool pluginsFault = fault.kind == Kind::crashed || fault.kind == Kind::hung || fault.kind == Kind::brokenMessage;

    if (pluginsFault && ! pictureSaved && ! fault.servedBefore.isEmpty() && ! slot.retriedInFreshWorker)
    {
        // Another slot's fault may have excluded the plug-in meanwhile.
        if (const auto plugin = pluginEntryFor (slot.preset.pluginPath, slot.preset.pluginName); exclusions.isExcluded (plugin))
        {
            logFor (slot, errorLine (reason));
            skipExcluded (slot, plugin);
        }
        else
        {
            retryInFreshWorker (slot, fault);
        }

        return;
    }

    if (pluginsFault && pictureSaved)
        logFor (slot, warningLine (reason,
                                   " (after its thumbnail was saved; it is kept, and the plugin is not excluded)"));
    else
        logFor (slot, errorLine (reason));

    if (pluginsFault && ! pictureSaved)
        excludePlugin (slot);

    if (pictureSaved)
        finishPreset (slot, true, {}, slot.pictureOutcome->thumbnailPath);
    else
        finishPreset (slot, false, reason, {});
}

void ProcessingQueue::excludePlugin (const Slot& slot)
{
    const auto entry = pluginEntryFor (slot.preset.pluginPath, slot.preset.pluginName);

    if (const auto line = describeExclusion (exclusions.exclude (entry), entry); line.isNotEmpty())
        logFor (slot, line);
}

// The fault may be a plug-in's that the worker ran earlier (a thread or a
// timer it left behind), so this preset runs once more in a new worker.
void ProcessingQueue::retryInFreshWorker (Slot& slot, const PluginFault& fault)
{
    const auto plugin = pluginEntryFor (slot.preset.pluginPath, slot.preset.pluginName);
    logFor (slot, "Worker failed while ", describeStep (fault.step), ": ", plugin, ", trying again in a fresh worker");
    logFor (slot, "The failed worker had also run: ", fault.servedBefore.joinIntoString (", "));

    slot.retriedInFreshWorker = true;
    slot.token = ++lastToken;
    slot.pictureOutcome.reset();
    runJob (slot);
}

// "Plugin crashed (SIGSEGV) while <step>: <plug-in>", "Plugin did not respond
// within N s while ...", "Worker sent a broken message while ...", "Worker was
// ended from outside (SIGTERM) while ...", or the reason a job was refused.
juce::String ProcessingQueue::describeFault (const Slot& slot, const PluginFault& fault) const
{
    const auto whilePlugin = " while " + juce::String (describeStep (fault.step)) + ": "
                             + pluginEntryFor (slot.preset.pluginPath, slot.preset.pluginName);

    switch (fault.kind)
    {
        case PluginFault::Kind::hung:
            return "Plugin did not respond within " + juce::String (fault.limitSeconds) + " s" + whilePlugin;
        case PluginFault::Kind::brokenMessage:
            return "Worker sent a broken message" + whilePlugin;
        case PluginFault::Kind::endedFromOutside:
            return "Worker was ended from outside (" + fault.detail + ")" + whilePlugin;
        case PluginFault::Kind::crashed:
            return "Plugin crashed (" + fault.detail + ")" + whilePlugin;
        case PluginFault::Kind::workerDidNotStart:
        case PluginFault::Kind::jobRefused:
            break;
    }

    return fault.detail;
}

// No plug-in code ran, so nothing is excluded. The preset waits for another
// try, in whichever slot is free first, once; a slot whose workers keep
// failing to start takes no more presets.
void ProcessingQueue::handleWorkerDidNotStart (Slot& slot, const PluginFault& fault)
{
    exclusions.clearLoading();
    lastStartFailure = fault.detail;
    ++slot.startFailures;
    const auto reason = "Worker process could not start: " + fault.detail;

    if (! returnedAfterStartFailure[slot.index])
    {
        returnedAfterStartFailure[slot.index] = true;
        logFor (slot, warningLine (reason, "; the preset waits to be tried again"));
        waiting.push_front ({ slot.index, slot.plugin, &slot });
        slot.token = ++lastToken;
        slot.entry = nullptr;
        freeSlot (slot, startFailurePauseMs);

        // A slot that is free now takes it while this one pauses.
        wakeUp.at (now());
        reportProgress();
        return;
    }

    logFor (slot, errorLine (reason));
    finishPreset (slot, false, reason, {});
}

void ProcessingQueue::applyWriteBack (Slot& slot, const juce::String& thumbnailPath)
{
    if (slot.entry->xmlElement == nullptr)
        return;

    // A picture made again replaces the one the favorite names now; where the
    // host changed the list meanwhile, only if the favorite still names it.
    const auto replacing = slot.entry->makeAgain ? slot.entry->xmlElement->getStringAttribute ("image") : juce::String();
    slot.entry->xmlElement->setAttribute ("image", thumbnailPath);
    slot.entry->thumbnailPath = thumbnailPath;

    if (! recordWriteBack (*slot.entry, replacing))
        logFor (slot, errorLine ("Could not record the finished thumbnail in ",
                                 finishedRecord.getFile().getFullPathName()));
}

// The favorite's own "image" path where that is safe (checkOwnThumbnailPath),
// else a new file named after the preset in the thumbnails folder, passing by
// every name that a favorite of either list holds and the names in foundTaken.
// A picture made again always gets a new file: the old one stays as it is.
juce::File ProcessingQueue::chooseThumbnailFile (Slot& slot, const juce::Array<juce::File>& foundTaken)
{
    if (slot.entry->thumbnailPath.isNotEmpty() && ! slot.entry->makeAgain)
    {
        const auto usable = checkOwnThumbnailPath (slot.entry->thumbnailPath, hostFolder.getDirectory(), foundTaken);

        if (usable)
        {
            const juce::File target (slot.entry->thumbnailPath);
            logFor (slot, "Regenerating missing thumbnail: ", target.getFileName());
            return target;
        }

        logFor (slot, warningLine (usable.getReason()));
    }

    auto taken = foundTaken;
    taken.addArray (lists.getImageFiles());

    return ThumbnailPicture::chooseNewThumbnailFile (hostFolder.getThumbnailFolder(), slot.preset.presetName, taken);
}

// The slot pauses before its next preset; with several slots the progress
// changes as a preset ends, not only as one starts.
void ProcessingQueue::finishPreset (Slot& slot, bool success, const juce::String& errorMessage,
                                    const juce::String& thumbnailPath)
{
    reportResult (slot, success, errorMessage, thumbnailPath);
    slot.token = ++lastToken;
    slot.entry = nullptr;
    freeSlot (slot, slot.startFailures > 0 ? startFailurePauseMs : nextPresetDelayMs);

    if (slots.size() > 1)
        reportProgress();
}

void ProcessingQueue::reportResult (Slot& slot, bool success, const juce::String& errorMessage,
                                    const juce::String& thumbnailPath)
{
    ++(success ? successCount : failCount);
    const auto seconds = (now() - slot.startedAt) / 1000.0;
    presetSeconds.push_back (seconds);

    gotThumbnail[slot.index] = success;
    failureReasons[slot.index] = success ? std::nullopt : std::optional<juce::String> (errorMessage);

    if (success && slot.plugin.isNotEmpty())
        pluginsWithThumbnail.addIfNotAlreadyThere (slot.plugin);

    if (onResult != nullptr)
        onResult ({ slot.entry->presetPath, slot.preset.presetName, thumbnailPath, success, errorMessage,
                    slot.index, seconds, success && slot.pictureLooksBlank });
}

// The slot's next preset starts after its pause, never from inside the
// report of the preset that ended.
void ProcessingQueue::freeSlot (Slot& slot, int pauseMs)
{
    slot.freeFrom = now() + pauseMs;
    wakeUp.at (slot.freeFrom);
}
