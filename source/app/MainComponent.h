#pragma once

#include "run/FavoritesParser.h"
#include "app/LogFile.h"
#include "run/ProcessingQueue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The control panel: buttons, count and status lines, progress bar and the
// timestamped log, plus the working data of a scan and a run.
class MainComponent : public juce::Component
{
public:
    // The runners do the presets' plug-in work, one preset each at a time
    // (Main chooses where, and how many).
    explicit MainComponent (StepRunners stepRunners);
    explicit MainComponent (std::unique_ptr<PluginStepRunner> stepRunner);
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void addLogMessage (const juce::String& message);

    juce::TextButton scanButton { "Scan for Presets" };
    juce::TextButton generateButton { "Generate Thumbnails" };
    juce::TextButton stopButton { "Stop" };
    juce::Label statusLabel;
    juce::Label countLabel;
    double progress = 0.0; // before progressBar, which reads it when constructed
    juce::ProgressBar progressBar { progress };
    juce::TextEditor logDisplay;
    juce::Image logoImage;

    // The user's host folder as it is at start.
    const HostFolder hostFolder;

    // The log's lines also go to this start's log file, which a scan does not clear.
    LogFile logFile { getLogFolder() };

    FavoritesParser fxFavorites;
    FavoritesParser instFavorites;
    std::vector<FavoritesParser::PresetEntry> presetsToProcess;

    ProcessingQueue processingQueue;

private:
    void scanForPresets();
    void startGenerating();
    void stopGenerating();
    void installQueueCallbacks();
    void reportStartup();
    void recoverInterruptedRun();
    void postReport (std::function<void (MainComponent&)> report);
    void scanFavoritesList (const juce::File& list, FavoritesParser& parser, const juce::String& header);

    // Counts the runs started; a posted report carries the number of its run
    // and is dropped when it arrives during a later one.
    int runNumber = 0;

    // While a long synchronous step (the scan) logs, its lines are gathered and
    // inserted in one go: each insert into a long log costs milliseconds, and
    // nothing is painted before the step returns anyway.
    struct LogBatch;
    juce::String pendingLog;
    bool batchingLog = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

// What the panel shows of a run's progress. One preset at a time, the bar
// counts the preset now starting and the status line names it; several at
// once, the bar counts finished presets and the status line says how many
// are in work.
struct ProgressDisplay
{
    double fraction = 0.0;
    juce::String status;
};

ProgressDisplay describeRunProgress (const RunProgress& progress);

// The status line at a run's end: "Complete! Success: N, Failed: M", or
// "Ended early: <why>. Success: ..." for a run that ended before every preset
// was tried, with a note when a favorites list could not be saved.
juce::String describeRunEnd (const RunSummary& summary);

// The status line after Stop: "Stopped: N thumbnails kept", with a note when
// a favorites list could not be saved.
juce::String describeStop (const RunSummary& kept);

// The log's line format: "[H:MM:SS] message\n".
juce::String formatLogLine (const juce::Time& time, const juce::String& message);

// Where the panel's three buttons sit in a panel of the given size: resized()
// lays them out by it, and the sample job (scripts/run) clicks them by it.
struct ButtonBounds
{
    juce::Rectangle<int> scan, generate, stop;
};

ButtonBounds getButtonBounds (juce::Rectangle<int> panelBounds);

// The panel's size when it opens.
constexpr int panelWidth = 1100;
constexpr int panelHeight = 600;
