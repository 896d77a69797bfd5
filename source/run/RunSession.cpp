#include "run/RunSession.h"
#include "files/HostTextFile.h"
#include "files/LogLine.h"
#include "run/FinishedThumbnails.h"

void countResult (RunCounts& counts, const ProcessingQueue::ProcessingResult& result)
{
    if (result.success)
        ++counts.made;
    else if (result.errorMessage == excludedPluginReason)
        ++counts.skipped;
    else
        ++counts.failed;
}

juce::String describeHostFolderTaken (const juce::File& hostDirectory)
{
    return errorLine ("Another copy of the tool is working in this host folder: ", hostDirectory.getFullPathName());
}

//==============================================================================
RunSession::RunSession (StepRunners stepRunners, HostFolder folder)
    : hostFolder (std::move (folder)), runners (std::move (stepRunners))
{
}

RunSession::~RunSession()
{
    // The plug-ins and their workers go, and the loading marker with them,
    // while the lock still keeps any other copy out.
    if (queue != nullptr)
        queue->stopProcessing();
}

std::optional<juce::String> RunSession::startUp (const juce::File& previousLogFile)
{
    previousLog = previousLogFile;

    if (auto problem = claimHostFolder())
    {
        setState (State::lockedOut);
        return problem;
    }

    setState (State::idle);
    return std::nullopt;
}

void RunSession::setState (State newState)
{
    state = newState;

    if (onStateChange != nullptr)
        onStateChange (newState);
}

// The lock is taken where the folder is; a folder that is not there yet has
// nothing to guard, and a later scan that finds it takes the lock then. The
// queue is made once, as soon as the session may work in the folder.
std::optional<juce::String> RunSession::claimHostFolder()
{
    if (! lock.isHeld() && ! lockUnavailable && hostFolder.getDirectory().isDirectory())
    {
        const auto outcome = lock.take (hostFolder);

        if (outcome == HostFolderLock::Outcome::heldByAnother)
            return describeHostFolderTaken (hostFolder.getDirectory());

        if (outcome == HostFolderLock::Outcome::unavailable)
        {
            lockUnavailable = true;
            log (warningLine ("Could not lock the host folder, so another copy of the tool could work in it "
                              "at the same time: ", hostFolder.getLockFile().getFullPathName()));
        }
    }

    if (queue == nullptr)
        openQueue();

    return std::nullopt;
}

void RunSession::openQueue()
{
    queue = std::make_unique<ProcessingQueue> (std::move (runners), hostFolder);
    installQueueCallbacks();
    reportStartup();
}

void RunSession::reportStartup()
{
    // A loading marker or a record of finished thumbnails left behind: the
    // previous start left work unfinished (it was killed, crashed or quit
    // during a run, or could not save a list), and its log tells what happened.
    const bool previousStartUnfinished = queue->getExclusions().foundLeftOverMarker()
                                         || hostFolder.getFinishedThumbnails().existsAsFile();

    if (previousStartUnfinished && previousLog != juce::File())
        log ("The previous start ended with its work unfinished, its log file: ", previousLog.getFullPathName());

    // The plug-in host's start-up messages (cache, exclude list, a crash in the
    // previous session) can only reach the log once it is wired up.
    queue->reportStartupMessages();

    if (queue->getWorkerCount() > 1)
        log ("Working on up to ", queue->getWorkerCount(), " presets at once");

    // What a killed write left behind; no write is under way at start-up.
    for (const auto& folder : { hostFolder.getDirectory(), hostFolder.getThumbnailFolder() })
        if (! removeStaleTemporaryFiles (folder))
            log (warningLine ("Could not look for left-over temporary files in: ", folder.getFullPathName()));

    recoverFinishedThumbnails (hostFolder, onLog);
}

void RunSession::installQueueCallbacks()
{
    queue->onProgress = [this] (const RunProgress& progress)
    {
        post ([progress] (RunSession& session)
        {
            if (session.onProgress != nullptr)
                session.onProgress (progress);
        });
    };

    // Logged at once, not posted, so that a result comes after its preset's lines.
    queue->onResult = [this] (const ProcessingQueue::ProcessingResult& result)
    {
        countResult (counts, result);
        log (result.success ? "SUCCESS: " + result.presetName + " -> " + result.thumbnailPath
                            : "FAILED: " + result.presetName + " - " + result.errorMessage);

        if (onResult != nullptr)
            onResult (result);
    };

    queue->onComplete = [this] (const RunSummary& summary)
    {
        post ([summary] (RunSession& session) { session.finishRun (summary); });
    };

    queue->onLog = [this] (const juce::String& message) { log (message); };

    queue->onPresetStart = [this] (const ProcessingQueue::PresetStart& start)
    {
        if (onPresetStart != nullptr)
            onPresetStart (queue->presets[start.index], start);
    };

    queue->onPresetLine = [this] (size_t index, const juce::String& line)
    {
        if (onPresetLine != nullptr)
            onPresetLine (queue->presets[index], line);
    };
}

const FavoritesParser::PresetEntry* RunSession::getRunEntry (size_t index) const noexcept
{
    return queue != nullptr && index < queue->presets.size() ? &queue->presets[index] : nullptr;
}

void RunSession::post (std::function<void (RunSession&)> report)
{
    // A late report of an earlier run, after Stop and a new start, would
    // let a scan free the favorites that the new run writes into.
    juce::MessageManager::callAsync ([session = juce::WeakReference<RunSession> (this), run = runNumber,
                                      report = std::move (report)]
    {
        if (session != nullptr && session->runNumber == run)
            report (*session);
    });
}

//==============================================================================
void RunSession::scan()
{
    if (state == State::running)
        return;

    presetsToProcess.clear();
    setState (State::scanning);
    log ("Scanning: ", hostFolder.getDirectory().getFullPathName());

    if (const auto problem = claimHostFolder())
    {
        log (*problem);
        setState (State::lockedOut);
        return;
    }

    // Thumbnails of a run whose lists could not be written reach them first.
    recoverFinishedThumbnails (hostFolder, onLog);

    scanFavoritesList (hostFolder.getEffectFavorites(), fxFavorites, "=== FX Favorites: Found ");
    scanFavoritesList (hostFolder.getInstrumentFavorites(), instFavorites, "=== Instrument Favorites: Found ");

    log (hasWork() ? "Ready to generate thumbnails" : "No presets need thumbnails");
    setState (State::scanned);
}

void RunSession::scanFavoritesList (const juce::File& file, FavoritesParser& parser, const juce::String& header)
{
    if (! file.existsAsFile())
    {
        log (file.getFileName(), " not found");
        return;
    }

    if (const auto loaded = parser.loadFavoritesFile (file); ! loaded)
    {
        log (errorLine ("Could not parse ", file.getFileName(), ": ", loaded.getReason()));
        return;
    }

    const auto entries = parser.getPresetsNeedingThumbnails();

    log (juce::String());
    log (header, (int) entries.size(), " presets needing thumbnails ===");
    log (juce::String());

    for (const auto& entry : entries)
    {
        const auto displayName = juce::File (entry.presetPath).getFileNameWithoutExtension();

        if (entry.thumbnailPath.isEmpty())
            log ("  - ", displayName, " (no thumbnail path set)");
        else if (! entry.thumbnailExists)
            log ("  - ", displayName, " (thumbnail file missing: ", entry.thumbnailPath, ")");

        presetsToProcess.push_back (entry);
    }
}

//==============================================================================
void RunSession::startRun()
{
    if (state == State::running || presetsToProcess.empty() || queue == nullptr)
        return;

    counts = RunCounts { (int) presetsToProcess.size() };
    lastRun.reset();
    setState (State::running);
    log ("=== Starting thumbnail generation ===");

    ++runNumber;
    queue->startProcessing (presetsToProcess, &fxFavorites, &instFavorites);
}

void RunSession::stopRun()
{
    if (state != State::running)
        return;

    lastRun = queue->stopKeepingFinished();

    if (lastRun)
        presetsToProcess = queue->getPresetsWithoutThumbnail();

    log ("Processing stopped by user");
    setState (State::stopped);
}

void RunSession::finishRun (const RunSummary& summary)
{
    lastRun = summary;
    log ("=== Processing Complete ===");
    log ("Successful: ", summary.successes);
    log ("Failed: ", summary.failures);
    setState (State::complete);
}
