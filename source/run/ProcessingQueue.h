#pragma once

#include "run/FavoritesParser.h"
#include "run/FinishedThumbnails.h"
#include "run/PluginExclusions.h"
#include "worker/PluginStepRunner.h"
#include "run/PresetLoader.h"
#include "files/HostFolder.h"
#include "files/LogLine.h"
#include "files/PluginCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Why a favorite's own "image" path cannot take its regenerated thumbnail, as
// the text of a warning; nothing when it can. The tool creates no folder
// outside the host folder, so the path must be absolute and its folder must
// exist, unless it lies inside the host folder; and nothing may be at the
// path (not even a dangling link), nor may it be one of foundTaken.
std::optional<juce::String> ownThumbnailPathProblem (const juce::String& imagePath, const juce::File& hostDirectory,
                                                     const juce::Array<juce::File>& foundTaken = {});

// Where a run stands, for the panel: the preset that just started (its
// number in the order presets started, counted from 1, and its name), how
// many finished and how many are in work, out of the run's total, with how
// many presets may be in work at once.
struct RunProgress
{
    int current = 0;
    int total = 0;
    juce::String presetName;
    int finished = 0;
    int inProgress = 0;
    int workers = 1;
};

// Works through a list of favorites: reads each preset's file, hands its
// plug-in work (load, state, editor, capture) to a PluginStepRunner, writes
// the thumbnail it sends back and records its path in the favorite at once,
// and saves the favorites lists at the end of the run. It keeps the host's
// files: favorites lists, thumbnails, the record of finished thumbnails, the
// exclude list and the loading marker. Message thread only; every step is
// carried forward by posted calls.
//
// Given several runners, it works on as many presets at once, one on each,
// since a run is bound by each preset's fixed waits, not by the machine; each
// runner leaves its own pause between its presets. Two presets of a plug-in
// that has not yet given a thumbnail in the run never run at once: some
// plug-ins keep global state or a single licence. Results come in the order
// presets finish; with several runners each preset's log lines are held and
// passed on together, just before its result, so that its lines stay one block.
//
// The plug-in work runs where the runners run it: in worker processes (as the
// tool does unless told otherwise) or in this process (then only one runner).
// A plug-in that crashes, hangs or breaks its worker fails only its own
// preset; it is put on the exclude list only when the fault is surely its own
// (handleFault says when), and the run goes on with a new worker.
class ProcessingQueue
{
public:
    struct ProcessingResult
    {
        juce::String presetPath;
        juce::String presetName;
        juce::String thumbnailPath;
        bool success = false;
        juce::String errorMessage;
    };

    // Works in the host folder given, whose plug-in cache it reads once, here:
    // each job takes the entries its plug-in's look-up needs.
    explicit ProcessingQueue (StepRunners stepRunners, HostFolder folder = {});
    explicit ProcessingQueue (std::unique_ptr<PluginStepRunner> stepRunner, HostFolder folder = {});
    ~ProcessingQueue();

    PluginStepRunner& getRunner (size_t slot = 0) const noexcept  { return *slots[slot]->runner; }
    int getWorkerCount() const noexcept  { return (int) slots.size(); }

    // Passes the start-up messages (the plug-in cache, the exclude list, a
    // crash in the previous session) to onLog, once; call it when onLog
    // reaches the user's log.
    void reportStartupMessages();

    void startProcessing (std::vector<FavoritesParser::PresetEntry> list, FavoritesParser* fx, FavoritesParser* inst);
    void stopProcessing();

    // The presets of the run that have their result.
    int getFinishedCount() const noexcept  { return successCount + failCount; }

    std::function<void (const RunProgress&)> onProgress;
    std::function<void (const ProcessingResult&)> onResult;
    // Successes, failures, and whether every list that got thumbnails was saved.
    std::function<void (int, int, bool)> onComplete;
    std::function<void (const juce::String&)> onLog;

    const PluginExclusions& getExclusions() const noexcept  { return exclusions; }

    std::vector<FavoritesParser::PresetEntry> presets;
    FavoritesLists lists;
    bool isProcessing = false;
    int successCount = 0;
    int failCount = 0;

private:
    // What became of a preset's picture: the thumbnail written (its path),
    // or why it could not be.
    struct PictureOutcome
    {
        bool saved = false;
        juce::String thumbnailPath, error;
    };

    // A runner and the preset it works on.
    struct Slot
    {
        std::unique_ptr<PluginStepRunner> runner;

        // Changes whenever the slot's preset starts or stops; a report that
        // carries an older token belongs to an earlier preset and does nothing.
        juce::uint64 token = 0;

        FavoritesParser::PresetEntry* entry = nullptr;   // null while the slot is free
        PresetLoader::PresetInfo preset;
        std::optional<PictureOutcome> pictureOutcome;
        bool retriedInFreshWorker = false;               // at most once per preset
        double freeFrom = 0;                             // the pause after its last preset ends here
        juce::StringArray heldLines;                     // the preset's log lines, with several slots
    };

    // A preset taken from the list for a free slot, with its file when that
    // was read to see which plug-in it needs.
    struct NextPreset
    {
        size_t index = 0;
        std::optional<PresetLoader::PresetInfo> preset;
    };

    template <typename... Parts>
    void log (const Parts&... parts) const  { logTo (onLog, parts...); }

    template <typename... Parts>
    void logFor (Slot& slot, const Parts&... parts) const
    {
        if (slots.size() > 1)
            slot.heldLines.add (joinLogLine (parts...));
        else
            log (parts...);
    }

    void installRunnerCallbacks (Slot& slot);
    void fillSlots();
    std::optional<NextPreset> takeNextPreset();
    bool isHeldBack (const PresetLoader::PresetInfo& preset) const;
    int countBusySlots() const;
    void startPreset (Slot& slot, NextPreset next);
    void reportProgress();
    bool checkPresetFile (Slot& slot);
    bool checkPluginPath (Slot& slot, PluginRoute route);
    void startPluginWork (Slot& slot);
    void runJob (Slot& slot);

    void handlePicture (Slot& slot, const juce::Image& thumbnail);
    void handleFinished (Slot& slot, const std::optional<juce::String>& failure);
    void handleFault (Slot& slot, const PluginFault& fault);
    void retryInFreshWorker (Slot& slot, const PluginFault& fault);
    juce::String describeFault (const Slot& slot, const PluginFault& fault) const;
    void handleWorkerDidNotStart (Slot& slot, const PluginFault& fault);

    void finishPreset (Slot& slot, bool success, const juce::String& errorMessage, const juce::String& thumbnailPath);
    void reportResult (Slot& slot, bool success, const juce::String& errorMessage, const juce::String& thumbnailPath);
    void applyWriteBack (Slot& slot, const juce::String& thumbnailPath);
    juce::File chooseThumbnailFile (Slot& slot, const juce::Array<juce::File>& foundTaken);
    void fillSlotsAt (double time);
    void endRun();
    bool saveLists();
    bool recordWriteBack (const FavoritesParser::PresetEntry& entry);

    const HostFolder hostFolder;
    PluginExclusions exclusions;
    const PluginCache pluginCache;
    std::vector<std::unique_ptr<Slot>> slots;

    // The list's presets not yet taken start here; presets read but held
    // back (their plug-in is in work and has given no thumbnail yet) wait
    // in list order, a few at most, since each holds its plug-in's state.
    size_t nextUntaken = 0;
    std::vector<NextPreset> heldBack;

    // The plug-ins that gave a thumbnail in this run: two of their presets may run at once.
    juce::StringArray pluginsWithThumbnail;

    int presetsStarted = 0;
    juce::String lastStartedName;

    // Workers that could not start, one preset after another; the run ends
    // when there are too many.
    int workerStartFailures = 0;

    // Changes whenever a run starts or stops: a posted step of an earlier run does nothing.
    juce::uint64 runToken = 0;
    juce::uint64 lastToken = 0;

    // The thumbnails this run wrote back, on disk until the lists are saved.
    FinishedThumbnailRecord finishedRecord;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProcessingQueue)
    JUCE_DECLARE_NON_COPYABLE (ProcessingQueue)
};
