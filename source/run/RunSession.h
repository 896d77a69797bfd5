#pragma once

#include "files/Expected.h"
#include "files/HostFolder.h"
#include "files/HostFolderLock.h"
#include "run/FailedPresets.h"
#include "run/FavoritesParser.h"
#include "run/PresetPluginReader.h"
#include "run/ProcessingQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The line that a second copy of the tool logs when it finds the host folder
// taken.
juce::String describeHostFolderTaken (const juce::File& hostDirectory);

// One thumbnail job in one host folder, whatever drives it (the window's
// panel or the command line): the start-up work in the folder (the left-over
// temporary files, the thumbnails an interrupted run finished), the scan of
// its two favorites lists into a work list, the run over that list (the queue
// saves the lists at its end), and its stop (which keeps what is finished);
// and the acts after a run: a run of chosen favorites, of those that failed
// in the last run, or of pictures made again, and a plug-in allowed again.
// At the end or stop of every run (and when the session goes during one)
// the host folder's record of failed presets (FailedPresets.h) gets the
// run's results: the lines of the presets it ran are replaced by their new
// failures, the others stay (mergeFailedPresets); the skips of excluded
// plug-ins and the presets a stop cut off keep their lines. It holds no
// widget and reports through its callbacks, which its driver sets before
// startUp().
//
// One copy of the tool at a time works in a host folder: the session holds
// the folder's lock (HostFolderLock) from start-up, or from the first scan
// that finds the folder, to its end. One that finds the lock held elsewhere
// touches nothing in the folder, not even its exclude list or loading
// marker: they (HostPlugins) and the queue are made only once the lock is held.
//
// Message thread only. A run's progress and its end are posted, as the queue
// calls them from inside its own steps; a posted report that arrives after
// the session is gone, or during a later run, does nothing.
class RunSession
{
public:
    enum class State
    {
        starting,    // made; startUp() not called yet
        lockedOut,   // another copy of the tool works in the host folder
        idle,        // nothing scanned yet
        scanning,    // the scan is under way (it runs at once, within scan())
        scanned,     // the work list is ready, and may be empty
        running,
        stopped,
        complete
    };

    // The runners do the presets' plug-in work, one preset each at a time.
    explicit RunSession (StepRunners stepRunners, HostFolder folder = {});
    ~RunSession();

    // The start of the tool in the folder: takes its lock, reports what the
    // previous start left unfinished (naming its log file, when given), the
    // queue's start-up messages and the number of workers, removes left-over
    // temporary files and recovers an interrupted run's thumbnails. Fails
    // with the error line (describeHostFolderTaken) when another copy holds
    // the folder (it is not logged: the driver says it where it belongs); a
    // later scan tries again.
    StepResult startUp (const juce::File& previousLogFile = {});

    // Lists the favorites of both lists that need a thumbnail, after writing
    // in what an interrupted run left; does nothing during a run.
    void scan();

    // Starts a run over the scanned work list; does nothing when there is
    // none or a run is under way.
    void startRun();

    // Runs exactly these favorites, entries of the last scan (of
    // getWorkList() or getFavoritesWithPicture()), whatever their status; a
    // favorite that has a usable picture now gets a new one as makeAgain
    // makes it. Logs "Generating N selected presets". Entries that are not
    // favorites of the scanned lists are left out; does nothing when none is
    // left, or during a run.
    void startRunOf (std::vector<FavoritesParser::PresetEntry> presets);

    // Makes the pictures of these favorites (entries of the last scan) again:
    // each gets a new file under a new name in the thumbnails folder, and its
    // favorite's "image" names it; the old file stays where it is, untouched.
    // The lists are saved as at the end of any run: where the host changed a
    // list meanwhile, a favorite whose "image" the host changed keeps the
    // host's. Logs "Making again N pictures"; otherwise as startRunOf.
    void makeAgain (std::vector<FavoritesParser::PresetEntry> presets);

    // Runs the presets that failed in the last run, as the host folder's file
    // of failed presets names them (so also after a new start of the tool):
    // those of the work list that are still at their place in their list,
    // with the same "file", and still have no usable picture. Scans first
    // when no scan is done yet. Logs "Retrying N presets that failed in the
    // last run", or why there is nothing to retry. Does nothing during a run.
    void retryFailed();

    // Makes again, as makeAgain does, the pictures that the last scan found
    // outdated (their pictureCheck) and no run has made again since. Scans
    // first when no scan is done yet. Logs "Refreshing N outdated pictures"
    // ("1 outdated picture"),
    // or "Nothing to refresh: no picture is outdated". Does nothing during a
    // run.
    void refreshOutdated();

    // How many favorites with a picture the last scan found outdated, less
    // those made again since.
    int countOutdatedPictures() const;

    // Takes the plug-in off the exclude list, as PluginExclusions::allowAgain
    // does, and logs that line: named by its line on the list, its file's
    // name, or its name as the favorites' preset files give it (those the
    // reader read since the last scan, or, before any, all of them read at
    // once, and only where neither the line nor a file's name matches); its
    // presets run again in the next run, or in this one when
    // it has not reached them. Tries to take the host folder first, as a scan
    // does; a folder taken by another copy is logged and is a failure.
    AllowAgainResult::Outcome allowAgain (const juce::String& asked);

    // Ends the run at once, keeping what it finished: those thumbnails are
    // written into their lists, and the work list keeps only the presets
    // left for a new run (it loses those that got a thumbnail in the run).
    // Does nothing when no run is under way.
    void stopRun();

    State getState() const noexcept                                   { return state; }
    bool hasWork() const noexcept                                     { return ! presetsToProcess.empty(); }
    const std::vector<FavoritesParser::PresetEntry>& getWorkList() const noexcept  { return presetsToProcess; }

    // The favorites of both lists that had a usable picture at the last scan
    // (FavoritesParser::getFavoritesWithThumbnails), effects first, each with
    // the scan's check of its picture (checkPicture, from the files' metadata:
    // no preset read, no plug-in loaded); a picture made again in a run since
    // counts as current.
    const std::vector<FavoritesParser::PresetEntry>& getFavoritesWithPicture() const noexcept  { return favoritesWithPicture; }

    // What the last run came to so far (the queue's ledger); nothing before a run.
    const RunCounts& getCounts() const noexcept;

    // How the last run ended, as the queue told it: its summary at its end,
    // or what a Stop kept; nothing before a run, or after a Stop that came
    // when the queue had already ended the run (its end is still on its way).
    const std::optional<RunSummary>& getLastRun() const noexcept      { return lastRun; }
    const HostFolder& getHostFolder() const noexcept                  { return hostFolder; }

    // The queue, and the folder's exclude list and plug-in cache it works
    // with, made once the session may work in the host folder; null before that.
    ProcessingQueue* getQueue() const noexcept                        { return queue.get(); }
    const HostPlugins* getPlugins() const noexcept                    { return plugins.get(); }

    std::function<void (const juce::String&)> onLog;
    std::function<void (State)> onStateChange;

    // A run that could not start because the host folder or its thumbnails
    // folder takes no file (a read-only file system, a full disk, no
    // permission): every act that starts a run first writes a file of its own
    // in both, before any plug-in is loaded. Gets the ERROR line, which is
    // logged too; the session stays scanned.
    std::function<void (const juce::String& errorLine)> onRunRefused;
    std::function<void (const RunProgress&)> onProgress;
    std::function<void (const PresetResult&)> onResult;

    // A preset's start and each of its own lines, with the favorite it is,
    // for a view of the favorites that follows the run.
    std::function<void (const FavoritesParser::PresetEntry&, const ProcessingQueue::PresetStart&)> onPresetStart;
    std::function<void (const FavoritesParser::PresetEntry&, const juce::String&)> onPresetLine;

    // Where the driver's window is on screen, for the queue's jobs
    // (ProcessingQueue::areaToKeepClear); set before startUp().
    std::function<ScreenArea()> areaToKeepClear;

    // Which plug-in a favorite of the last scan belongs to, as its preset file
    // names it, and whether that plug-in is on the exclude list: read after
    // each scan in the background (PresetPluginReader), for each favorite of
    // the work list, then each that has a picture, so that a view shows it
    // before a run (or after a new start of the tool). Nothing is read unless
    // this is set before the scan. A new scan drops what the last one had not
    // delivered yet.
    struct PresetPlugin
    {
        juce::String pluginName;
        juce::String excludeEntry;
        bool excluded = false;
    };

    std::function<void (const FavoritesParser::PresetEntry&, const PresetPlugin&)> onPresetPlugin;

    // The favorite at a place of the last run's list (a result's index);
    // null for a place the list does not have.
    const FavoritesParser::PresetEntry* getRunEntry (size_t index) const noexcept;

    // The two lists as the last scan read them; the run writes into them.
    FavoritesParser fxFavorites;
    FavoritesParser instFavorites;

private:
    template <typename... Parts>
    void log (const Parts&... parts) const  { logTo (onLog, parts...); }

    void setState (State newState);
    StepResult claimHostFolder();
    void openQueue();
    void reportStartup();
    void installQueueCallbacks();
    void scanFavoritesList (const juce::File& list, FavoritesParser& parser, const juce::String& header);
    void readPresetPlugins();
    std::vector<NamedPlugin> readPluginNamesNow() const;
    void reportPresetPlugin (const PresetPluginReader::Found& found);
    bool hasScanned() const noexcept;
    bool readyForAct();
    bool mayStartRun() const noexcept;
    void startChosenRun (std::vector<FavoritesParser::PresetEntry> presets, bool makeAllAgain);
    std::vector<FavoritesParser::PresetEntry> ofScannedLists (std::vector<FavoritesParser::PresetEntry> presets,
                                                              bool makeAllAgain) const;
    std::vector<FavoritesParser::PresetEntry> findPresetsToRetry (const std::vector<FailedPreset>& failed) const;
    const FavoritesParser* listHolding (const juce::XmlElement* favorite) const;
    StepResult checkFoldersWritable() const;
    void beginRun (std::vector<FavoritesParser::PresetEntry> presets);
    void dropFinishedFromWorkList();
    struct RunOutcomes
    {
        std::vector<FailedPreset> tried, failed;
    };

    RunOutcomes collectRunOutcomes() const;
    void recordFailures();
    bool isScannedFavorite (const FailedPreset& preset) const;
    void pictureRemade (const PresetResult& result);
    void finishRun (const RunSummary& summary);
    void post (std::function<void (RunSession&)> report);

    const HostFolder hostFolder;
    HostFolderLock lock;
    bool lockUnavailable = false;   // said once; the session then works without it
    StepRunners runners;            // until the queue takes them
    juce::File previousLog;
    std::unique_ptr<HostPlugins> plugins;
    std::unique_ptr<ProcessingQueue> queue;

    std::vector<FavoritesParser::PresetEntry> presetsToProcess;
    std::vector<FavoritesParser::PresetEntry> favoritesWithPicture;
    State state = State::starting;
    std::optional<RunSummary> lastRun;

    // Counts the runs started; a posted report carries the number of its run.
    int runNumber = 0;

    // The favorites whose plug-ins the reader reads, in its order. Last, so
    // that its thread ends before anything it reports into goes.
    std::vector<FavoritesParser::PresetEntry> pluginReadEntries;
    std::vector<NamedPlugin> namedPlugins;   // what the reader found, for Allow Again
    PresetPluginReader pluginReader;

    JUCE_DECLARE_WEAK_REFERENCEABLE (RunSession)
    JUCE_DECLARE_NON_COPYABLE (RunSession)
};
