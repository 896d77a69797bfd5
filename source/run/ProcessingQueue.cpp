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
ProcessingQueue::ProcessingQueue (std::unique_ptr<PluginStepRunner> stepRunner, PluginCache cache)
    : runner (std::move (stepRunner)), pluginCache (std::move (cache))
{
    jassert (runner != nullptr);
    installRunnerCallbacks();
}

ProcessingQueue::~ProcessingQueue()
{
    stopProcessing();
}

void ProcessingQueue::installRunnerCallbacks()
{
    runner->onLog = [this] (juce::uint64 token, const juce::String& line)
    {
        if (token == presetToken)
            log (line);
    };

    runner->onPicture = [this] (juce::uint64 token, const juce::Image& thumbnail)
    {
        if (token == presetToken)
            handlePicture (thumbnail);
    };

    runner->onFinished = [this] (juce::uint64 token, const std::optional<juce::String>& failure)
    {
        if (token == presetToken)
            handleFinished (failure);
    };

    runner->onFault = [this] (juce::uint64 token, const PluginFault& fault)
    {
        if (token == presetToken)
            handleFault (fault);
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

    ++presetToken;
    presets = std::move (list);
    fxParser = fx;
    instParser = inst;
    currentIndex = 0;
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

    finishedRecord.begin (getFinishedThumbnailsFile (getVerrinHostDirectory()));
    processNextPreset();
}

// Ends the run at once: the plug-in (and its worker) goes, and with it the
// marker, so a stop or a quit never excludes anything.
void ProcessingQueue::stopProcessing()
{
    ++presetToken;
    runner->stop();
    PluginExclusions::clearLoading();
    isProcessing = false;

    // A stopped run saves neither list, so its record goes too.
    if (! finishedRecord.end())
        log ("ERROR: Could not remove the record of finished thumbnails: ", finishedRecord.getFile().getFullPathName());
}

void ProcessingQueue::endRun()
{
    // The record goes once the lists hold its thumbnails; the lines of a list
    // that could not be written stay, and the next start writes them.
    const bool listsSaved = saveLists();

    if (! listsSaved && ! finishedRecord.keep())
        log ("ERROR: Could not rewrite the record of finished thumbnails: ", finishedRecord.getFile().getFullPathName());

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
    for (auto* parser : { fxParser, instParser })
    {
        if (parser == nullptr
            || std::none_of (presets.begin(), presets.end(),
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

void ProcessingQueue::recordWriteBack (const FavoritesParser::PresetEntry& entry)
{
    for (auto* parser : { fxParser, instParser })
    {
        if (parser == nullptr || ! parser->holdsFavorite (entry.xmlElement))
            continue;

        const FavoritesParser::WriteBack writeBack { entry.presetPath, entry.groupIndex, entry.presetIndex,
                                                     entry.thumbnailPath };
        parser->addWriteBack (writeBack);

        if (! finishedRecord.add ({ parser->getFile().getFullPathName(), writeBack }))
            log ("ERROR: Could not record the finished thumbnail in ", finishedRecord.getFile().getFullPathName());

        return;
    }
}

//==============================================================================
void ProcessingQueue::processNextPreset()
{
    if (currentIndex >= (int) presets.size())
    {
        endRun();
        return;
    }

    ++presetToken;
    currentEntry = &presets[(size_t) currentIndex];
    pictureOutcome.reset();

    if (onProgress != nullptr)
        onProgress (currentIndex + 1, (int) presets.size(),
                    juce::File (currentEntry->presetPath).getFileNameWithoutExtension());

    if (! readPresetFile())
        return;

    const auto route = choosePluginRoute (currentPreset.pluginPath, currentPreset.pluginName,
                                          currentPreset.lookupByName || currentPreset.isWaveShell);

    if (checkPluginPath (route))
        startPluginWork();
}

// Reads the favorite's preset file into currentPreset; false when the
// preset ended here.
bool ProcessingQueue::readPresetFile()
{
    currentPreset = PresetLoader::loadPreset (juce::File (currentEntry->presetPath));

    if (! currentPreset.isValid)
    {
        const auto reason = currentPreset.errorMessage.isNotEmpty() ? currentPreset.errorMessage
                                                                    : juce::String ("Unknown error");
        log ("ERROR: Could not load preset: ", currentEntry->presetPath, " - ", reason);
        finishCurrentPreset (false, reason, {});
        return false;
    }

    if (currentPreset.hasDamagedState)
        log ("WARNING: Preset's saved state is damaged, using the plug-in's default state: ", currentEntry->presetPath);

    return true;
}

// Logs how the plug-in will be found. A plug-in found by its file needs a
// path with a ':' or a leading '/' that exists; false when the preset ended here.
bool ProcessingQueue::checkPluginPath (PluginRoute route)
{
    const auto& pluginPath = currentPreset.pluginPath;

    if (route == PluginRoute::audioUnit)
    {
        log ("Loading AudioUnit: ", pluginPath);
        return true;
    }

    if (route == PluginRoute::byName)
    {
        log ("Looking up plugin by name: ", currentPreset.pluginName);
        return true;
    }

    if (! (pluginPath.containsChar (':') || pluginPath.startsWithChar ('/')))
    {
        log ("ERROR: Invalid plugin path: ", pluginPath);
        finishCurrentPreset (false, "Invalid plugin path: " + pluginPath, {});
        return false;
    }

    if (! juce::File (pluginPath).exists())
    {
        log ("ERROR: Plugin not found: ", pluginPath);
        finishCurrentPreset (false, "Plugin file not found: " + pluginPath, {});
        return false;
    }

    return true;
}

// Skips an excluded plug-in; otherwise the runner takes over. Where the
// plug-in runs in this process, the marker names it until its work has ended.
void ProcessingQueue::startPluginWork()
{
    const auto plugin = pluginEntryFor (currentPreset.pluginPath, currentPreset.pluginName);

    if (exclusions.isExcluded (plugin))
    {
        log ("SKIPPED (excluded): ", plugin);
        finishCurrentPreset (false, "Plugin is in exclude list (previously crashed)", {});
        return;
    }

    if (runner->runsPluginsInThisProcess())
        if (const auto error = exclusions.markLoading (currentPreset.pluginPath, currentPreset.pluginName))
            log (*error);

    retriedInFreshWorker = false;
    runCurrentJob();
}

void ProcessingQueue::runCurrentJob()
{
    const auto lookupByName = currentPreset.lookupByName || currentPreset.isWaveShell;
    const PresetJob job { currentPreset.pluginPath, currentPreset.pluginName, lookupByName, currentPreset.pluginState,
                          pluginCache.entriesFor (currentPreset.pluginPath, currentPreset.pluginName, lookupByName) };
    runner->run (presetToken, job);
}

//==============================================================================
// The thumbnail is written and recorded before the plug-in is torn down: a
// plug-in that crashes on its way out cannot take the picture with it.
void ProcessingQueue::handlePicture (const juce::Image& thumbnail)
{
    // Nothing at the chosen path is ever replaced; a name found taken at the
    // final move joins the taken names, and the next choice passes it by.
    juce::Array<juce::File> foundTaken;

    for (int tries = 0; tries < 3; ++tries)
    {
        const auto target = chooseThumbnailFile (foundTaken);
        const auto saved = ThumbnailPicture::saveThumbnail (thumbnail, target);

        if (saved)
        {
            applyWriteBack (target.getFullPathName());
            pictureOutcome = PictureOutcome { true, target.getFullPathName(), {} };
            return;
        }

        if (saved.outcome != FileWriteResult::targetExists)
            break;

        foundTaken.add (target);
    }

    pictureOutcome = PictureOutcome { false, {}, "Failed to save thumbnail" };
}

void ProcessingQueue::handleFinished (const std::optional<juce::String>& failure)
{
    PluginExclusions::clearLoading();
    workerStartFailures = 0;

    if (failure)
        finishCurrentPreset (false, *failure, {});
    else if (pictureOutcome)
        finishCurrentPreset (pictureOutcome->saved, pictureOutcome->error, pictureOutcome->thumbnailPath);
    else
        finishCurrentPreset (false, "Failed to capture screenshot", {});
}

// A plug-in is excluded only for a fault that is surely its own: one in a
// worker that ran nothing before it (else the preset runs once more in a
// fresh worker), that no one outside ended, and that came before its picture.
void ProcessingQueue::handleFault (const PluginFault& fault)
{
    using Kind = PluginFault::Kind;

    if (fault.kind == Kind::workerDidNotStart)
    {
        handleWorkerDidNotStart (fault);
        return;
    }

    workerStartFailures = 0;
    PluginExclusions::clearLoading();
    const auto reason = describeFault (fault);
    const bool pictureSaved = pictureOutcome && pictureOutcome->saved;
    const bool pluginsFault = fault.kind == Kind::crashed || fault.kind == Kind::hung || fault.kind == Kind::brokenMessage;

    if (pluginsFault && ! pictureSaved && ! fault.servedBefore.isEmpty() && ! retriedInFreshWorker)
    {
        retryInFreshWorker (fault);
        return;
    }

    if (pluginsFault && pictureSaved)
        log ("WARNING: ", reason, " (after its thumbnail was saved; it is kept, and the plugin is not excluded)");
    else
        log ("ERROR: ", reason);

    if (pluginsFault && ! pictureSaved)
        if (const auto line = exclusions.exclude (pluginEntryFor (currentPreset.pluginPath, currentPreset.pluginName)))
            log (*line);

    if (pictureSaved)
        finishCurrentPreset (true, {}, pictureOutcome->thumbnailPath);
    else
        finishCurrentPreset (false, reason, {});
}

// The fault may be a plug-in's that the worker ran earlier (a thread or a
// timer it left behind), so this preset runs once more in a new worker.
void ProcessingQueue::retryInFreshWorker (const PluginFault& fault)
{
    const auto plugin = pluginEntryFor (currentPreset.pluginPath, currentPreset.pluginName);
    log ("Worker failed while ", describeStep (fault.step), ": ", plugin, ", trying again in a fresh worker");
    log ("The failed worker had also run: ", fault.servedBefore.joinIntoString (", "));

    retriedInFreshWorker = true;
    ++presetToken;
    pictureOutcome.reset();
    runCurrentJob();
}

// "Plugin crashed (SIGSEGV) while <step>: <plug-in>", "Plugin did not respond
// within N s while ...", "Worker sent a broken message while ...", "Worker was
// ended from outside (SIGTERM) while ...", or the reason a job was refused.
juce::String ProcessingQueue::describeFault (const PluginFault& fault) const
{
    const auto whilePlugin = " while " + juce::String (describeStep (fault.step)) + ": "
                             + pluginEntryFor (currentPreset.pluginPath, currentPreset.pluginName);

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
void ProcessingQueue::handleWorkerDidNotStart (const PluginFault& fault)
{
    PluginExclusions::clearLoading();
    const auto reason = "Worker process could not start: " + fault.detail;
    log ("ERROR: ", reason);

    reportResult (false, reason, {});

    if (++workerStartFailures < maxWorkerStartFailures)
    {
        startNextPresetAt (juce::Time::getMillisecondCounterHiRes() + nextPresetDelayMs);
        return;
    }

    log ("ERROR: Stopping the run: the worker process could not start ", workerStartFailures, " times in a row");
    endRun();
}

void ProcessingQueue::applyWriteBack (const juce::String& thumbnailPath)
{
    if (currentEntry->xmlElement == nullptr)
        return;

    currentEntry->xmlElement->setAttribute ("image", thumbnailPath);
    currentEntry->thumbnailPath = thumbnailPath;
    recordWriteBack (*currentEntry);
}

// The favorite's own "image" path where that is safe (ownThumbnailPathProblem),
// else a new file named after the preset in the thumbnails folder, passing by
// every name that a favorite of either list holds and the names in foundTaken.
juce::File ProcessingQueue::chooseThumbnailFile (const juce::Array<juce::File>& foundTaken)
{
    const auto hostDirectory = getVerrinHostDirectory();

    if (currentEntry->thumbnailPath.isNotEmpty())
    {
        const auto problem = ownThumbnailPathProblem (currentEntry->thumbnailPath, hostDirectory, foundTaken);

        if (! problem)
        {
            const juce::File target (currentEntry->thumbnailPath);
            log ("Regenerating missing thumbnail: ", target.getFileName());
            return target;
        }

        log ("WARNING: ", *problem);
    }

    auto taken = foundTaken;

    for (auto* parser : { fxParser, instParser })
        if (parser != nullptr)
            taken.addArray (parser->getImageFiles());

    return ThumbnailPicture::chooseNewThumbnailFile (getThumbnailFolder (hostDirectory), currentPreset.presetName, taken);
}

void ProcessingQueue::finishCurrentPreset (bool success, const juce::String& errorMessage,
                                           const juce::String& thumbnailPath)
{
    reportResult (success, errorMessage, thumbnailPath);
    startNextPresetAt (juce::Time::getMillisecondCounterHiRes() + nextPresetDelayMs);
}

void ProcessingQueue::reportResult (bool success, const juce::String& errorMessage, const juce::String& thumbnailPath)
{
    const ProcessingResult result { currentEntry->presetPath, currentPreset.presetName, thumbnailPath,
                                    success, errorMessage };

    ++(success ? successCount : failCount);

    if (onResult != nullptr)
        onResult (result);

    ++currentIndex;
}

void ProcessingQueue::startNextPresetAt (double time)
{
    // JUCE's timer thread counts a new timer's delay from its own last pass,
    // which may lie up to 100 ms back, so a deferred call can come early; one
    // that does waits out the rest.
    const auto wait = (int) std::ceil (time - juce::Time::getMillisecondCounterHiRes());

    juce::Timer::callAfterDelay (juce::jmax (1, wait),
        [weakThis = juce::WeakReference<ProcessingQueue> (this), token = presetToken, time]
        {
            if (weakThis == nullptr || weakThis->presetToken != token || ! weakThis->isProcessing)
                return;

            if (juce::Time::getMillisecondCounterHiRes() < time)
                weakThis->startNextPresetAt (time);
            else
                weakThis->processNextPreset();
        });
}
