#include "run/RunSession.h"
#include "files/HostTextFile.h"
#include "files/LogLine.h"
#include "run/FinishedThumbnails.h"

#include <algorithm>
#include <iterator>
#include <set>

juce::String describeHostFolderTaken (const juce::File& hostDirectory)
{
    return errorLine ("Another copy of the tool is working in this host folder: ", hostDirectory.getFullPathName());
}

//==============================================================================
RunSession::RunSession (StepRunners stepRunners, HostFolder folder)
    : hostFolder (std::move (folder)), runners (std::move (stepRunners))
{
    pluginReader.onFound = [this] (const PresetPluginReader::Found& found) { reportPresetPlugin (found); };
}

RunSession::~RunSession()
{
    // A quit during a run: what failed so far is the last run's failures.
    if (state == State::running)
        recordFailures();

    // The plug-ins and their workers go, and the loading marker with them,
    // while the lock still keeps any other copy out.
    if (queue != nullptr)
        queue->stopProcessing();
}

StepResult RunSession::startUp (const juce::File& previousLogFile)
{
    previousLog = previousLogFile;
    auto claimed = claimHostFolder();
    setState (claimed ? State::idle : State::lockedOut);
    return claimed;
}

void RunSession::setState (State newState)
{
    state = newState;

    if (onStateChange != nullptr)
        onStateChange (newState);
}

// The lock is taken where the folder is; a folder that is not there yet has
// nothing to guard, and a later scan that finds it takes the lock then. The
// queue is made once, as soon as the session may work in the folder. Fails
// with the error line when another copy holds the folder.
StepResult RunSession::claimHostFolder()
{
    if (! lock.isHeld() && ! lockUnavailable && hostFolder.getDirectory().isDirectory())
    {
        const auto outcome = lock.take (hostFolder);

        if (outcome == HostFolderLock::Outcome::heldByAnother)
            return StepResult::failure (describeHostFolderTaken (hostFolder.getDirectory()));

        if (outcome == HostFolderLock::Outcome::unavailable)
        {
            lockUnavailable = true;
            log (warningLine ("Could not lock the host folder, so another copy of the tool could work in it "
                              "at the same time: ", hostFolder.getLockFile().getFullPathName()));
        }
    }

    if (queue == nullptr)
        openQueue();

    return StepResult::done();
}

void RunSession::openQueue()
{
    plugins = std::make_unique<HostPlugins> (hostFolder);
    queue = std::make_unique<ProcessingQueue> (std::move (runners), *plugins);
    queue->areaToKeepClear = [this] { return areaToKeepClear != nullptr ? areaToKeepClear() : ScreenArea(); };
    installQueueCallbacks();
    reportStartup();
}

void RunSession::reportStartup()
{
    // A loading marker or a record of finished thumbnails left behind: the
    // previous start left work unfinished (it was killed, crashed or quit
    // during a run, or could not save a list), and its log tells what happened.
    const bool previousStartUnfinished = plugins->getExclusions().foundLeftOverMarker()
                                         || hostFolder.getFinishedThumbnails().existsAsFile();

    if (previousStartUnfinished && previousLog != juce::File())
        log ("The previous start ended with its work unfinished, its log file: ", previousLog.getFullPathName());

    // The plug-in host's start-up messages (cache, exclude list, a crash in the
    // previous session) can only reach the log once it is wired up.
    plugins->reportStartupMessages (onLog);

    if (queue->getWorkerCount() > 1)
        log ("Working on up to ", describeCount (queue->getWorkerCount(), "preset"), " at once");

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
    queue->onResult = [this] (const PresetResult& result)
    {
        pictureRemade (result);
        log (result.madeThumbnail() ? "SUCCESS: " + result.presetName + " -> " + result.thumbnailPath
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
            onPresetStart (queue->getPresets()[start.index], start);
    };

    queue->onPresetLine = [this] (size_t index, const juce::String& line)
    {
        if (onPresetLine != nullptr)
            onPresetLine (queue->getPresets()[index], line);
    };
}

const FavoritesParser::PresetEntry* RunSession::getRunEntry (size_t index) const noexcept
{
    return queue != nullptr && index < queue->getPresets().size() ? &queue->getPresets()[index] : nullptr;
}

const RunCounts& RunSession::getCounts() const noexcept
{
    static const RunCounts none;
    return queue != nullptr ? queue->getLedger().getCounts() : none;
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

    // The entries read so far point into the lists this scan reads again.
    pluginReader.stop();
    pluginReadEntries.clear();
    namedPlugins.clear();
    presetsToProcess.clear();
    favoritesWithPicture.clear();
    setState (State::scanning);
    log ("Scanning: ", hostFolder.getDirectory().getFullPathName());

    if (const auto claimed = claimHostFolder(); ! claimed)
    {
        log (claimed.getReason());
        setState (State::lockedOut);
        return;
    }

    // Thumbnails of a run whose lists could not be written reach them first.
    recoverFinishedThumbnails (hostFolder, onLog);

    scanFavoritesList (hostFolder.getEffectFavorites(), fxFavorites, "=== FX Favorites: Found ");
    scanFavoritesList (hostFolder.getInstrumentFavorites(), instFavorites, "=== Instrument Favorites: Found ");

    log (hasWork() ? "Ready to generate thumbnails" : "No presets need thumbnails");

    if (const auto outdated = countOutdatedPictures(); outdated > 0)
        log (describeOutdatedPictures (outdated));

    setState (State::scanned);
    readPresetPlugins();
}

void RunSession::readPresetPlugins()
{
    if (onPresetPlugin == nullptr)
        return;

    pluginReadEntries = presetsToProcess;
    pluginReadEntries.insert (pluginReadEntries.end(), favoritesWithPicture.begin(), favoritesWithPicture.end());

    juce::StringArray files;

    for (const auto& entry : pluginReadEntries)
        files.add (entry.presetPath);

    pluginReader.read (std::move (files));
}

void RunSession::reportPresetPlugin (const PresetPluginReader::Found& found)
{
    if (found.index >= pluginReadEntries.size() || onPresetPlugin == nullptr)
        return;

    if (found.pluginName.isNotEmpty() && found.excludeEntry.isNotEmpty())
        namedPlugins.push_back ({ found.pluginName, found.excludeEntry });

    const bool excluded = plugins != nullptr && plugins->getExclusions().isExcluded (found.excludeEntry);
    onPresetPlugin (pluginReadEntries[found.index], { found.pluginName, found.excludeEntry, excluded });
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

    for (auto& entry : parser.getFavoritesWithThumbnails())
    {
        entry.pictureCheck = checkPicture (juce::File (entry.thumbnailPath), entry.presetPath, plugins->getCache());
        favoritesWithPicture.push_back (std::move (entry));
    }
}

bool RunSession::hasScanned() const noexcept
{
    return state == State::scanned || state == State::stopped || state == State::complete;
}

//==============================================================================
bool RunSession::mayStartRun() const noexcept
{
    return state != State::running && queue != nullptr;
}

void RunSession::startRun()
{
    if (mayStartRun() && ! presetsToProcess.empty())
        beginRun (presetsToProcess);
}

void RunSession::startRunOf (std::vector<FavoritesParser::PresetEntry> presets)
{
    startChosenRun (std::move (presets), false);
}

void RunSession::makeAgain (std::vector<FavoritesParser::PresetEntry> presets)
{
    startChosenRun (std::move (presets), true);
}

void RunSession::startChosenRun (std::vector<FavoritesParser::PresetEntry> presets, bool makeAllAgain)
{
    if (! mayStartRun())
        return;

    auto chosen = ofScannedLists (std::move (presets), makeAllAgain);

    if (chosen.empty())
        return;

    if (makeAllAgain)
        log ("Making again ", describeCount ((int) chosen.size(), "picture"));
    else
        log ("Generating ", describeCount ((int) chosen.size(), "selected preset"));

    beginRun (std::move (chosen));
}

// The entries that are favorites of the scanned lists' documents, the others
// left out: an entry of an earlier scan points into a document that is gone.
// Its element is compared before it is read, and must still name its "file".
std::vector<FavoritesParser::PresetEntry> RunSession::ofScannedLists (std::vector<FavoritesParser::PresetEntry> presets,
                                                                      bool makeAllAgain) const
{
    std::vector<FavoritesParser::PresetEntry> chosen;

    for (auto& entry : presets)
    {
        if (listHolding (entry.xmlElement) == nullptr || entry.xmlElement->getStringAttribute ("file") != entry.presetPath)
            continue;

        entry.makeAgain = makeAllAgain || hasUsableThumbnail (entry.xmlElement->getStringAttribute ("image"));
        chosen.push_back (std::move (entry));
    }

    return chosen;
}

// An act on the last scan's favorites goes on only outside a run, scanning
// first when no scan is done yet; false when there is no scan to act on.
bool RunSession::readyForAct()
{
    if (state == State::running)
        return false;

    if (! hasScanned())
        scan();

    return hasScanned();
}

void RunSession::retryFailed()
{
    if (! readyForAct())
        return;

    const auto failed = readFailedPresets (hostFolder.getFailedPresets());
    auto presets = findPresetsToRetry (failed);

    if (presets.empty())
    {
        log (failed.empty() ? "Nothing to retry: no preset failed in the last run"
                            : "Nothing to retry: the presets that failed in the last run have a thumbnail now, "
                              "or are no longer in the favorites lists");
        return;
    }

    log ("Retrying ", describeCount ((int) presets.size(), "preset"), " that failed in the last run");
    beginRun (std::move (presets));
}

int RunSession::countOutdatedPictures() const
{
    return (int) std::count_if (favoritesWithPicture.begin(), favoritesWithPicture.end(),
                                [] (const auto& entry) { return entry.pictureCheck.outdated; });
}

void RunSession::refreshOutdated()
{
    if (! readyForAct())
        return;

    std::vector<FavoritesParser::PresetEntry> outdated;
    std::copy_if (favoritesWithPicture.begin(), favoritesWithPicture.end(), std::back_inserter (outdated),
                  [] (const auto& entry) { return entry.pictureCheck.outdated; });
    auto presets = ofScannedLists (std::move (outdated), true);

    if (presets.empty())
    {
        log ("Nothing to refresh: no picture is outdated");
        return;
    }

    log ("Refreshing ", describeCount ((int) presets.size(), "outdated picture"));
    beginRun (std::move (presets));
}

// A favorite whose picture was made again shows what it is now.
void RunSession::pictureRemade (const PresetResult& result)
{
    const auto* entry = result.madeThumbnail() ? getRunEntry (result.index) : nullptr;

    if (entry == nullptr)
        return;

    for (auto& favorite : favoritesWithPicture)
        if (favorite.xmlElement == entry->xmlElement)
            favorite.pictureCheck = {};
}

// The work list's presets that one of the failed presets names, in the work
// list's order, that still lack a usable picture.
std::vector<FavoritesParser::PresetEntry> RunSession::findPresetsToRetry (const std::vector<FailedPreset>& failed) const
{
    std::vector<FavoritesParser::PresetEntry> found;

    for (const auto& entry : presetsToProcess)
    {
        const auto* list = listHolding (entry.xmlElement);
        const auto named = list != nullptr && std::any_of (failed.begin(), failed.end(), [&] (const FailedPreset& preset)
        {
            return preset.isFavorite (list->getFile().getFullPathName(), entry);
        });

        if (named && ! hasUsableThumbnail (entry.xmlElement->getStringAttribute ("image")))
            found.push_back (entry);
    }

    return found;
}

const FavoritesParser* RunSession::listHolding (const juce::XmlElement* favorite) const
{
    for (const auto* list : { &fxFavorites, &instFavorites })
        if (list->holdsFavorite (favorite))
            return list;

    return nullptr;
}

// Found before any plug-in is loaded: a folder that takes no file would fail
// every preset at its end, after all the plug-in work.
StepResult RunSession::checkFoldersWritable() const
{
    const struct { const char* what; juce::File folder; } folders[] = {
        { "The host folder", hostFolder.getDirectory() },
        { "The thumbnails folder", hostFolder.getThumbnailFolder() },
    };

    for (const auto& [what, folder] : folders)
        if (const auto written = tryWritingIn (folder); ! written)
            return StepResult::failure (errorLine (what, " cannot be written, so no run can start: ", folder.getFullPathName(),
                                                   " (", written.getReason(), ")"));

    return StepResult::done();
}

void RunSession::beginRun (std::vector<FavoritesParser::PresetEntry> presets)
{
    if (const auto writable = checkFoldersWritable(); ! writable)
    {
        log (writable.getReason());

        if (onRunRefused != nullptr)
            onRunRefused (writable.getReason());

        return;
    }

    lastRun.reset();
    setState (State::running);
    log ("=== Starting thumbnail generation ===");

    ++runNumber;
    queue->startProcessing (std::move (presets), &fxFavorites, &instFavorites);
}

AllowAgainResult::Outcome RunSession::allowAgain (const juce::String& asked)
{
    if (const auto claimed = claimHostFolder(); ! claimed)
    {
        log (claimed.getReason());
        return AllowAgainResult::Outcome::failed;
    }

    // The other copy has gone: the session works in the folder now.
    if (state == State::lockedOut)
        setState (State::idle);

    // A name that no line and no file's name gives may be a plug-in's name
    // as its presets give it: read them, where no scan's reader has.
    auto& exclusions = plugins->getExclusions();
    const auto needsNames = namedPlugins.empty()
                            && findExcludedLines (readExcludeListEntries (exclusions.getExcludeListFile()), asked).isEmpty();
    const auto result = exclusions.allowAgain (asked, needsNames ? readPluginNamesNow() : namedPlugins);
    log (result.line);
    return result.outcome;
}

std::vector<NamedPlugin> RunSession::readPluginNamesNow() const
{
    std::vector<NamedPlugin> named;

    for (const auto& listFile : { hostFolder.getEffectFavorites(), hostFolder.getInstrumentFavorites() })
    {
        FavoritesParser list;

        if (! listFile.existsAsFile() || ! list.loadFavoritesFile (listFile))
            continue;

        auto favorites = list.getPresetsNeedingThumbnails();
        const auto withPicture = list.getFavoritesWithThumbnails();
        favorites.insert (favorites.end(), withPicture.begin(), withPicture.end());

        for (const auto& favorite : favorites)
            if (const auto found = PresetPluginReader::readOne (0, juce::File (favorite.presetPath)); found.pluginName.isNotEmpty())
                named.push_back ({ found.pluginName, found.excludeEntry });
    }

    return named;
}

void RunSession::stopRun()
{
    if (state != State::running)
        return;

    lastRun = queue->stopKeepingFinished();

    if (lastRun)
        dropFinishedFromWorkList();

    recordFailures();
    log ("Processing stopped by user");
    setState (State::stopped);
}

// The run's presets that got their thumbnail leave the work list; the others
// stay, and so do presets of the work list that the run did not take.
void RunSession::dropFinishedFromWorkList()
{
    std::set<const juce::XmlElement*> left, finished;

    for (const auto& entry : presetsWithoutThumbnail (queue->getLedger(), queue->getPresets()))
        left.insert (entry.xmlElement);

    for (const auto& entry : queue->getPresets())
        if (left.count (entry.xmlElement) == 0)
            finished.insert (entry.xmlElement);

    presetsToProcess.erase (std::remove_if (presetsToProcess.begin(), presetsToProcess.end(),
                                            [&finished] (const auto& entry) { return finished.count (entry.xmlElement) > 0; }),
                            presetsToProcess.end());
}

// The favorites the run ran to a verdict, and those of them that failed, for
// the record. Presets of an excluded plug-in were skipped, not tried: they
// keep what the record says of them; one an early end left unrun failed as the
// run did.
RunSession::RunOutcomes RunSession::collectRunOutcomes() const
{
    RunOutcomes outcomes;
    const auto& ledger = queue->getLedger();
    const auto& presets = queue->getPresets();

    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto verdict = ledger.verdictOf (i);
        const auto* list = listHolding (presets[i].xmlElement);

        if (! verdict || *verdict == PresetVerdict::skippedAsExcluded || list == nullptr)
            continue;

        const FailedPreset preset { list->getFile().getFullPathName(), presets[i].groupIndex, presets[i].presetIndex,
                                    presets[i].presetPath, gotThumbnail (*verdict) ? juce::String() : ledger.reasonOf (i) };
        outcomes.tried.push_back (preset);

        if (! gotThumbnail (*verdict))
            outcomes.failed.push_back (preset);
    }

    return outcomes;
}

void RunSession::recordFailures()
{
    const auto file = hostFolder.getFailedPresets();
    const auto outcomes = collectRunOutcomes();
    const auto record = mergeFailedPresets (readFailedPresets (file), outcomes.tried, outcomes.failed,
                                            [this] (const FailedPreset& preset) { return isScannedFavorite (preset); });

    if (const auto written = writeFailedPresets (file, record); ! written)
        log (errorLine ("Could not write the list of presets that failed: ", file.getFullPathName(), describeWriteFailure (written.systemError)));
}

// A favorite of the last scan, or of the run: one that left the lists is none.
bool RunSession::isScannedFavorite (const FailedPreset& preset) const
{
    const auto names = [this, &preset] (const std::vector<FavoritesParser::PresetEntry>& entries)
    {
        return std::any_of (entries.begin(), entries.end(), [this, &preset] (const FavoritesParser::PresetEntry& entry)
        {
            const auto* list = listHolding (entry.xmlElement);
            return list != nullptr && preset.isFavorite (list->getFile().getFullPathName(), entry);
        });
    };

    return names (presetsToProcess) || names (favoritesWithPicture) || (queue != nullptr && names (queue->getPresets()));
}

void RunSession::finishRun (const RunSummary& summary)
{
    lastRun = summary;
    recordFailures();
    log ("=== Processing Complete ===");
    log ("Successful: ", summary.counts.made);
    log ("Failed: ", summary.counts.withoutThumbnail());
    setState (State::complete);
}
