#pragma once

#include "app/ExcludedView.h"
#include "app/FavoriteRows.h"
#include "app/FavoritesView.h"
#include "app/SessionLog.h"
#include "app/PicturesView.h"
#include "run/RunSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

// The acts of the Favorites and Pictures views that start a run.
enum class PanelAct { retryFailed, generateChosen, makeAgain, refreshOutdated };

// The control panel: buttons, count and status lines, progress bar and the
// timestamped log, wired to the session that does the work (RunSession).
class MainComponent : public juce::Component
{
public:
    // The runners do the presets' plug-in work, one preset each at a time
    // (Main chooses where, and how many).
    explicit MainComponent (StepRunners stepRunners);
    explicit MainComponent (std::unique_ptr<PluginStepRunner> stepRunner);

    void paint (juce::Graphics&) override;
    void resized() override;

    void addLogMessage (const juce::String& message);

    // Escape stops a run under way; the quit key (Ctrl+Q, Cmd+Q on macOS)
    // calls onQuit, which quits as the window's close button does.
    bool keyPressed (const juce::KeyPress& key) override;
    std::function<void()> onQuit;

    // Where the panel's window is on screen, its frame included; empty when
    // it is not on screen.
    ScreenArea getWindowArea() const;

private:
    // Lets the tests reach the widgets and the session (tests/support/PanelProbe.h).
    friend struct PanelProbe;

    juce::TextButton scanButton { "Scan for Presets" };
    juce::TextButton generateButton { "Generate Thumbnails" };
    juce::TextButton stopButton { "Stop" };
    juce::Label statusLabel;
    juce::Label countLabel;

    // Names this start's log file, over the views' tab bar: the log's own
    // first line says it too, but a scan clears the log.
    juce::Label logFileLabel;
    double progress = 0.0; // before progressBar, which reads it when constructed
    juce::ProgressBar progressBar { progress };
    juce::TextEditor logDisplay;
    juce::Image logoImage;

    // The log, the favorites' table, their pictures and the exclude list,
    // one at a time.
    FavoriteRows favoriteRows;
    FavoritesView favoritesView { favoriteRows };
    PicturesView picturesView { favoriteRows };
    ExcludedView excludedView;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };

    // The log's lines also go to this start's log file, which a scan does not clear.
    SessionLog sessionLog { [this] (const juce::String& line) { showLogLine (line); } };

    // Shows the tooltips of the views (a table cell cut by its column).
    juce::SharedResourcePointer<juce::TooltipWindow> tooltipWindow;

    // Last, so that it goes first: a run it stops at the end may still log.
    RunSession session;

    void installSessionCallbacks();
    void installRowCallbacks();
    void installActCallbacks();
    void showScan();
    void addTabs();
    void showRowsChanged();
    void showPluginsReadSoon();
    void showState (RunSession::State state);
    void showLogLine (const juce::String& line);
    void runAct (PanelAct act, const std::function<void()>& startAct);
    void showActOutcome (juce::StringArray lines);
    void showCount();
    void showExcludedLines();
    void allowAgain (const juce::StringArray& entries);
    void flushLogBatch();

    // While a long synchronous step (the scan) logs, its lines are gathered and
    // inserted in one go: each insert into a long log costs milliseconds, and
    // nothing is painted before the step returns anyway.
    juce::String pendingLog;
    bool batchingLog = false;

    // The act whose run is under way or ended last (none for a run of the
    // whole work list), and the session's lines logged during an act's call.
    std::optional<PanelAct> actOfRun;
    juce::StringArray actLines;
    bool collectingActLines = false;

    // The plug-ins read after a scan arrive one favorite at a time; the table
    // is brought up to date at most every 150 ms.
    bool pluginsReadShowing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

// What a key does in the panel: Escape (with any modifier keys) stops a run
// while one is under way (otherwise it does nothing); the command key with Q
// (Ctrl+Q, Cmd+Q on macOS) quits; every other key does nothing.
enum class PanelKey { none, stop, quit };

PanelKey panelKeyFor (const juce::KeyPress& key, bool runUnderWay);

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

// Which of the panel's three buttons are enabled in a state of the session,
// with or without a work list.
struct ButtonStates
{
    bool scan = false, generate = false, stop = false;

    bool operator== (const ButtonStates& other) const  { return scan == other.scan && generate == other.generate && stop == other.stop; }
};

ButtonStates buttonStatesFor (RunSession::State state, bool hasWork);

// The status line at a run's end: "Complete! Success: N, Failed: M", or
// "Ended early: <why>. Success: ..." for a run that ended before every preset
// was tried, with a note when a favorites list could not be saved.
juce::String describeRunEnd (const RunSummary& summary);

// The status line after Stop: "Stopped: N thumbnails kept", with a note when
// a favorites list could not be saved.
juce::String describeStop (const RunSummary& kept);

// What the status line adds at the end or Stop of an act's run of this many
// presets: " (retried: 1 preset)", " (selected: 2 presets)", " (made again:
// 3 pictures)", " (refreshed: 1 picture)"; nothing without an act (a run of
// the whole work list).
juce::String describeActOfRun (std::optional<PanelAct> act, int presets);

// The status line after a scan: "Scan complete", or "The host folder does
// not exist: <path>" when the folder the scan looked in is not there.
juce::String describeScanEnd (const juce::File& hostDirectory);

// The status line a state of the session sets, from how the last run ended
// where it did (describeRunEnd, describeStop; a Stop that found no run under
// way kept nothing: "Stopped"); nothing where the line stays (a run's own
// progress sets it).
std::optional<juce::String> describeStatus (RunSession::State state, const std::optional<RunSummary>& lastRun);

// Where the panel's three buttons sit in a panel of the given size: resized()
// lays them out by it, and the tests that click the tool's window click them by it.
struct ButtonBounds
{
    juce::Rectangle<int> scan, generate, stop;
};

ButtonBounds getButtonBounds (juce::Rectangle<int> panelBounds);

// The panel's size when it opens, and the smallest its window may be made:
// every control and the filter buttons' labels still fit there.
constexpr int panelWidth = 1100;
constexpr int panelHeight = 600;
constexpr int minimumPanelWidth = 940;
constexpr int minimumPanelHeight = 460;
