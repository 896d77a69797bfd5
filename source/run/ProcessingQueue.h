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

// Works through a list of favorites one preset at a time: reads the preset's
// file, hands its plug-in work (load, state, editor, capture) to a
// PluginStepRunner, writes the thumbnail it sends back and records its path
// in the favorite at once, and saves the favorites lists at the end of the
// run. It keeps the host's files: favorites lists, thumbnails, the record of
// finished thumbnails, the exclude list and the loading marker. Message
// thread only; every step is carried forward by posted calls.
//
// The plug-in work runs where the runner it is given runs it: in a worker
// process (as the tool does unless told otherwise) or in this process.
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

    // The cache is the host application's, read once: each job takes the
    // entries its plug-in's look-up needs.
    explicit ProcessingQueue (std::unique_ptr<PluginStepRunner> stepRunner,
                              PluginCache cache = readPluginCache (getVerrinHostDirectory()));
    ~ProcessingQueue();

    PluginStepRunner& getRunner() const noexcept  { return *runner; }

    // Passes the start-up messages (the plug-in cache, the exclude list, a
    // crash in the previous session) to onLog, once; call it when onLog
    // reaches the user's log.
    void reportStartupMessages();

    void startProcessing (std::vector<FavoritesParser::PresetEntry> list, FavoritesParser* fx, FavoritesParser* inst);
    void stopProcessing();

    std::function<void (int, int, const juce::String&)> onProgress;
    std::function<void (const ProcessingResult&)> onResult;
    // Successes, failures, and whether every list that got thumbnails was saved.
    std::function<void (int, int, bool)> onComplete;
    std::function<void (const juce::String&)> onLog;

    const PluginExclusions& getExclusions() const noexcept  { return exclusions; }

    std::vector<FavoritesParser::PresetEntry> presets;
    FavoritesParser* fxParser = nullptr;
    FavoritesParser* instParser = nullptr;
    int currentIndex = 0;
    bool isProcessing = false;
    int successCount = 0;
    int failCount = 0;
    PresetLoader::PresetInfo currentPreset;
    FavoritesParser::PresetEntry* currentEntry = nullptr;

private:
    template <typename... Parts>
    void log (const Parts&... parts) const  { logTo (onLog, parts...); }

    void installRunnerCallbacks();
    void processNextPreset();
    bool readPresetFile();
    bool checkPluginPath (PluginRoute route);
    void startPluginWork();
    void runCurrentJob();

    void handlePicture (const juce::Image& thumbnail);
    void handleFinished (const std::optional<juce::String>& failure);
    void handleFault (const PluginFault& fault);
    void retryInFreshWorker (const PluginFault& fault);
    juce::String describeFault (const PluginFault& fault) const;
    void handleWorkerDidNotStart (const PluginFault& fault);

    void finishCurrentPreset (bool success, const juce::String& errorMessage, const juce::String& thumbnailPath);
    void reportResult (bool success, const juce::String& errorMessage, const juce::String& thumbnailPath);
    void applyWriteBack (const juce::String& thumbnailPath);
    juce::File chooseThumbnailFile (const juce::Array<juce::File>& foundTaken);
    void startNextPresetAt (double time);
    void endRun();
    bool saveLists();
    void recordWriteBack (const FavoritesParser::PresetEntry& entry);

    PluginExclusions exclusions;
    const std::unique_ptr<PluginStepRunner> runner;
    const PluginCache pluginCache;

    // What became of the current preset's picture: the thumbnail written (its
    // path), or why it could not be.
    struct PictureOutcome
    {
        bool saved = false;
        juce::String thumbnailPath, error;
    };
    std::optional<PictureOutcome> pictureOutcome;

    // Workers that could not start, one preset after another; the run ends
    // when there are too many.
    int workerStartFailures = 0;

    // The current preset runs again in a fresh worker at most once.
    bool retriedInFreshWorker = false;

    // Changes whenever a run or a preset starts or stops; a report that
    // carries an older token belongs to an earlier run or preset and does nothing.
    juce::uint64 presetToken = 0;

    // The thumbnails this run wrote back, on disk until the lists are saved.
    FinishedThumbnailRecord finishedRecord;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProcessingQueue)
    JUCE_DECLARE_NON_COPYABLE (ProcessingQueue)
};
