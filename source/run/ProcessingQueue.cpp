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
// no memory, a broken installation); a few in a row end the run.
constexpr int maxWorkerStartFailures = 3;

// With "." and ".." taken out first, so that no such step leads out of the folder.
bool liesInside (const juce::File& file, const juce::File& folder)
{
    const auto normal = std::filesystem::path (file.getFullPathName().toStdString()).lexically_normal();
    return juce::File (juce::String::fromUTF8 (normal.c_str())).isAChildOf (folder);
}
}

//==============================================================================
std::optional<juce::String> ownThumbnailPathProblem (const juce::String& imagePath, const juce::File& hostDirectory,
                                                     const juce::Array<juce::File>& foundTaken)
{
    // A relative value would resolve against whatever folder the tool was started in.
    if (! juce::File::isAbsolutePath (imagePath))
        return "The favorite's thumbnail path is not absolute, making a new thumbnail instead: " + imagePath;

    const juce::File target (imagePath);
    const auto folder = target.getParentDirectory();

    // A missing folder may be an unmounted drive or another machine's home:
    // creating it would put the picture where nobody looks for it.
    if (! folder.isDirectory() && ! liesInside (target, hostDirectory))
        return "The folder of the favorite's thumbnail path does not exist, making a new thumbnail instead: "
               + target.getFullPathName();

    if (somethingIsAt (target) || foundTaken.contains (target))
        return "Something appeared at the favorite's thumbnail path, making a new thumbnail instead: "
               + target.getFullPathName();

    return std::nullopt;
}

//==============================================================================
ProcessingQueue::ProcessingQueue (StepRunners stepRunners, HostFolder folder)
    : hostFolder (std::move (folder)), exclusions (hostFolder), pluginCache (readPluginCache (hostFolder))
{
    jassert (! stepRunners.empty());

    for (auto& runner : stepRunners)
    {
        jassert (runner != nullptr);
        slots.push_back (std::make_unique<Slot>());
        slots.back()->runner = std::move (runner);
        installRunnerCallbacks (*slots.back());
    }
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

    slot.runner->onFinished = [this, &slot] (juce::uint64 token, const std::optional<juce::String>& failure)
    {
        if (token == slot.token)
            handleFinished (slot, failure);
    };

    slot.runner->onFault = [this, &slot] (juce::uint64 token, const PluginFault& fault)
    {
        if (token == slot.token)
            handleFault (slot, fault);
    };
}

void ProcessingQueue::reportStartupMessages()
{
    if (const auto count = pluginCache.getNumPlugins())
        log (describePluginCache (*count));

    for (const auto& message : exclusions.takeStartupMessages())
        log (message);
}

void ProcessingQueue::startProcessing (std::vector<FavoritesParser::PresetEntry> list,
                                       FavoritesParser* fx, FavoritesParser* inst)
{
    if (isProcessing)
        return;

    ++runToken;
    presets = std::move (list);
    lists = { fx, inst };
    nextUntaken = 0;
    heldBack.clear();
    pluginsWithThumbnail.clear();
    presetsStarted = 0;
    successCount = 0;
    failCount = 0;
    workerStartFailures = 0;
    isProcessing = true;

    if (presets.empty())
    {
        isProcessing = false;

        if (onComplete != nullptr)
            onComplete (0, 0, true);

        return;
    }

    for (auto& slot : slots)
        slot->freeFrom = 0;

    finishedRecord.begin (hostFolder.getFinishedThumbnails());
    fillSlots();
}

// Ends the run at once: the plug-ins (and their workers) go, and with them
// the marker, so a stop or a quit never excludes anything.
void ProcessingQueue::stopProcessing()
{
    ++runToken;

    for (auto& slot : slots)
    {
        slot->token = ++lastToken;
        slot->entry = nullptr;
        slot->heldLines.clear();
        slot->runner->stop();
    }

    heldBack.clear();
    exclusions.clearLoading();
    isProcessing = false;

    // A stopped run saves neither list, so its record goes too.
    if (! finishedRecord.end())
        log (errorLine ("Could not remove the record of finished thumbnails: ",
                        finishedRecord.getFile().getFullPathName()));
}

void ProcessingQueue::endRun()
{
    // The record goes once the lists hold its thumbnails; the lines of a list
    // that could not be written stay, and the next start writes them.
    const bool listsSaved = saveLists();

    if (! listsSaved && ! finishedRecord.keep())
        log (errorLine ("Could not rewrite the record of finished thumbnails: ",
                        finishedRecord.getFile().getFullPathName()));

    stopProcessing();

    if (onComplete != nullptr)
        onComplete (successCount, failCount, listsSaved);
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
bool ProcessingQueue::recordWriteBack (const FavoritesParser::PresetEntry& entry)
{
    auto* parser = lists.holding (entry.xmlElement);

    if (parser == nullptr)
        return true;

    const FavoritesParser::WriteBack writeBack { entry.presetPath, entry.groupIndex, entry.presetIndex,
                                                 entry.thumbnailPath };
    parser->addWriteBack (writeBack);
    return finishedRecord.add ({ parser->getFile().getFullPathName(), writeBack });
}

//==============================================================================
// Gives each free slot whose pause is over the next preset it may take; the
// run ends once every preset has its result.
void ProcessingQueue::fillSlots()
{
    if (! isProcessing)
        return;

    if (getFinishedCount() >= (int) presets.size())
    {
        endRun();
        return;
    }

    for (auto& slot : slots)
    {
        if (slot->entry != nullptr)
            continue;

        if (slot->freeFrom > now())
        {
            fillSlotsAt (slot->freeFrom);
            continue;
        }

        auto next = takeNextPreset();

        if (! next)
            return;

        startPreset (*slot, std::move (*next));

        // Workers that keep failing to start end the run.
        if (! isProcessing)
            return;
    }
}

// The first held-back preset that may run now, else the next one of the
// list. With nothing in work no preset can be held back, so its file is read
// as it starts; otherwise it is read here, to see which plug-in it needs.
std::optional<ProcessingQueue::NextPreset> ProcessingQueue::takeNextPreset()
{
    for (auto held = heldBack.begin(); held != heldBack.end(); ++held)
    {
        if (! isHeldBack (*held->preset))
        {
            auto next = std::move (*held);
            heldBack.erase (held);
            return next;
        }
    }

    while (nextUntaken < presets.size() && heldBack.size() < slots.size())
    {
        NextPreset next { nextUntaken++, std::nullopt };

        if (countBusySlots() == 0)
            return next;

        next.preset = PresetLoader::loadPreset (juce::File (presets[next.index].presetPath));

        if (! isHeldBack (*next.preset))
            return next;

        heldBack.push_back (std::move (next));
    }

    return std::nullopt;
}

// True while another preset of the same plug-in is in work and that plug-in
// has given no thumbnail in this run.
bool ProcessingQueue::isHeldBack (const PresetLoader::PresetInfo& preset) const
{
    if (! preset.isValid)
        return false;

    const auto plugin = pluginEntryFor (preset.pluginPath, preset.pluginName);

    if (pluginsWithThumbnail.contains (plugin))
        return false;

    return std::any_of (slots.begin(), slots.end(), [&plugin] (const auto& slot)
    {
        return slot->entry != nullptr && pluginEntryFor (slot->preset.pluginPath, slot->preset.pluginName) == plugin;
    });
}

int ProcessingQueue::countBusySlots() const
{
    return (int) std::count_if (slots.begin(), slots.end(), [] (const auto& slot) { return slot->entry != nullptr; });
}

void ProcessingQueue::startPreset (Slot& slot, NextPreset next)
{
    slot.token = ++lastToken;
    slot.entry = &presets[next.index];
    slot.pictureOutcome.reset();
    slot.heldLines.clear();
    ++presetsStarted;
    lastStartedName = juce::File (slot.entry->presetPath).getFileNameWithoutExtension();
    reportProgress();

    slot.preset = next.preset ? std::move (*next.preset)
                              : PresetLoader::loadPreset (juce::File (slot.entry->presetPath));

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
                      (int) slots.size() });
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
        logFor (slot, "SKIPPED (excluded): ", plugin);
        finishPreset (slot, false, "Plugin is in exclude list (previously crashed)", {});
        return;
    }

    if (slot.runner->runsPluginsInThisProcess())
        if (const auto error = exclusions.markLoading (slot.preset.pluginPath, slot.preset.pluginName))
            logFor (slot, *error);

    slot.retriedInFreshWorker = false;
    runJob (slot);
}

void ProcessingQueue::runJob (Slot& slot)
{
    const auto& preset = slot.preset;
    const PresetJob job { preset.pluginPath, preset.pluginName, preset.findsPluginByName(), preset.pluginState,
                          pluginCache.entriesFor (preset.pluginPath, preset.pluginName, preset.findsPluginByName()) };
    slot.runner->run (slot.token, job);
}

//==============================================================================
// The thumbnail is written and recorded before the plug-in is torn down: a
// plug-in that crashes on its way out cannot take the picture with it.
void ProcessingQueue::handlePicture (Slot& slot, const juce::Image& thumbnail)
{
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

void ProcessingQueue::handleFinished (Slot& slot, const std::optional<juce::String>& failure)
{
    exclusions.clearLoading();
    workerStartFailures = 0;

    if (failure)
        finishPreset (slot, false, *failure, {});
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

    workerStartFailures = 0;
    exclusions.clearLoading();
    const auto reason = describeFault (slot, fault);
    const bool pictureSaved = slot.pictureOutcome && slot.pictureOutcome->saved;
    const bool pluginsFault = fault.kind == Kind::crashed || fault.kind == Kind::hung || fault.kind == Kind::brokenMessage;

    if (pluginsFault && ! pictureSaved && ! fault.servedBefore.isEmpty() && ! slot.retriedInFreshWorker)
    {
        retryInFreshWorker (slot, fault);
        return;
    }

    if (pluginsFault && pictureSaved)
        logFor (slot, warningLine (reason,
                                   " (after its thumbnail was saved; it is kept, and the plugin is not excluded)"));
    else
        logFor (slot, errorLine (reason));

    if (pluginsFault && ! pictureSaved)
        if (const auto line = exclusions.exclude (pluginEntryFor (slot.preset.pluginPath, slot.preset.pluginName)))
            logFor (slot, *line);

    if (pictureSaved)
        finishPreset (slot, true, {}, slot.pictureOutcome->thumbnailPath);
    else
        finishPreset (slot, false, reason, {});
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

// No plug-in code ran, so nothing is excluded; the run ends when workers keep
// failing to start.
void ProcessingQueue::handleWorkerDidNotStart (Slot& slot, const PluginFault& fault)
{
    exclusions.clearLoading();
    const auto reason = "Worker process could not start: " + fault.detail;
    logFor (slot, errorLine (reason));
    finishPreset (slot, false, reason, {});

    if (++workerStartFailures < maxWorkerStartFailures)
        return;

    log (errorLine ("Stopping the run: the worker process could not start ", workerStartFailures,
                    " times in a row"));
    endRun();
}

void ProcessingQueue::applyWriteBack (Slot& slot, const juce::String& thumbnailPath)
{
    if (slot.entry->xmlElement == nullptr)
        return;

    slot.entry->xmlElement->setAttribute ("image", thumbnailPath);
    slot.entry->thumbnailPath = thumbnailPath;

    if (! recordWriteBack (*slot.entry))
        logFor (slot, errorLine ("Could not record the finished thumbnail in ",
                                 finishedRecord.getFile().getFullPathName()));
}

// The favorite's own "image" path where that is safe (ownThumbnailPathProblem),
// else a new file named after the preset in the thumbnails folder, passing by
// every name that a favorite of either list holds and the names in foundTaken.
juce::File ProcessingQueue::chooseThumbnailFile (Slot& slot, const juce::Array<juce::File>& foundTaken)
{
    if (slot.entry->thumbnailPath.isNotEmpty())
    {
        const auto problem = ownThumbnailPathProblem (slot.entry->thumbnailPath, hostFolder.getDirectory(), foundTaken);

        if (! problem)
        {
            const juce::File target (slot.entry->thumbnailPath);
            logFor (slot, "Regenerating missing thumbnail: ", target.getFileName());
            return target;
        }

        logFor (slot, warningLine (*problem));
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
    slot.freeFrom = now() + nextPresetDelayMs;

    if (slots.size() > 1)
        reportProgress();

    fillSlotsAt (slot.freeFrom);
}

// The preset's held lines go first, so that its result comes last in its block.
void ProcessingQueue::reportResult (Slot& slot, bool success, const juce::String& errorMessage,
                                    const juce::String& thumbnailPath)
{
    for (const auto& line : slot.heldLines)
        log (line);

    slot.heldLines.clear();
    ++(success ? successCount : failCount);

    if (success)
        pluginsWithThumbnail.addIfNotAlreadyThere (pluginEntryFor (slot.preset.pluginPath, slot.preset.pluginName));

    if (onResult != nullptr)
        onResult ({ slot.entry->presetPath, slot.preset.presetName, thumbnailPath, success, errorMessage });
}

void ProcessingQueue::fillSlotsAt (double time)
{
    // JUCE's timer thread counts a new timer's delay from its own last pass,
    // which may lie up to 100 ms back, so a deferred call can come early; one
    // that does waits out the rest.
    const auto wait = (int) std::ceil (time - now());

    juce::Timer::callAfterDelay (juce::jmax (1, wait),
        [weakThis = juce::WeakReference<ProcessingQueue> (this), run = runToken, time]
        {
            if (weakThis == nullptr || weakThis->runToken != run || ! weakThis->isProcessing)
                return;

            if (now() < time)
                weakThis->fillSlotsAt (time);
            else
                weakThis->fillSlots();
        });
}
