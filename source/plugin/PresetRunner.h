#pragma once

#include "files/LogLine.h"
#include "plugin/PluginHost.h"
#include "plugin/SettleRule.h"
#include "worker/PluginJob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

// Runs one preset's plug-in steps: creates the plug-in, restores its state,
// runs a warm-up block, opens its editor in a borderless window, waits for it
// to settle, captures it and fits the picture into a thumbnail, then tears the
// plug-in down. The same code runs in the tool's own process or in a worker
// process; either way every step is on the message thread, carried forward by
// the timer and posted calls.
//
// A preset passes through the states in order: idle (no preset); loadingPlugin
// (run() was called, the load begins on a later pass of the message loop);
// waitingForEditorSize (a small editor may not have taken its real size yet);
// waitingToCapture (the window is on screen and settles: its window is
// captured every tick until the picture holds still, SettleRule, or for the
// fixed settlingTicks with SettleMode::fixed); capturing (the
// capture step runs, and when it had to fit the window to the editor on X11,
// it waits in this state for the window to redraw at its new size; a blank
// picture waits here too before it is captured again). Every end returns to
// idle. The waits are EditorWaits', which a worker's time limits count on.
//
// The host owns the instance (pluginHost.getPlugin()) and its editor
// (pluginHost.getEditor()); editorWindow shows the editor without owning it.
// Teardown goes window, editor, instance.
class PresetRunner : private juce::Timer
{
public:
    // A borderless, undecorated window that shows an editor without owning it.
    class PluginEditorWindow : public juce::ResizableWindow
    {
    public:
        PluginEditorWindow (const juce::String& name, juce::Component* content);
        ~PluginEditorWindow() override = default;

        int getDesktopWindowStyleFlags() const override;
    };

    enum class State
    {
        idle,
        loadingPlugin,
        waitingForEditorSize,
        waitingToCapture,
        capturing
    };

    PresetRunner();
    ~PresetRunner() override;

    // Starts the job's steps on a later pass of the message loop; a job still
    // running is abandoned first.
    void run (PresetJob job);

    // Tears the plug-in down at once; no callback is called for the job.
    void abandon();

    // How the settling waits end, from the next job on.
    void setSettleMode (SettleMode mode) noexcept  { settleMode = mode; }

    // Each step as it begins, and every log line of the steps.
    std::function<void (PluginStep)> onStep;
    LogSink onLog;

    // The thumbnail (ThumbnailPicture::makeThumbnail), before the plug-in is
    // torn down, so that a teardown that crashes cannot lose it; a null image
    // when the capture gave nothing to fit.
    std::function<void (const juce::Image&)> onPicture;

    // The job has ended and the plug-in is torn down: a failure with the
    // reason when the preset failed, done after onPicture.
    std::function<void (const StepResult&)> onFinished;

    juce::AudioProcessorEditor* getEditor() const noexcept { return pluginHost.getEditor(); }

    // Whether a wait is running, and how many ticks its timer has given in
    // all: the waits are counted in ticks.
    bool isWaiting() const noexcept         { return isTimerRunning(); }
    int getTicksRun() const noexcept        { return ticksRun; }

    // Where the preset stands, and what it holds, for a reader that follows
    // it; the window is on screen for anyone to act on, as the X server does.
    State getState() const noexcept                      { return state; }
    const PluginHost& getPluginHost() const noexcept     { return pluginHost; }
    PluginEditorWindow* getEditorWindow() const noexcept  { return editorWindow.get(); }
    int getStateTicks() const noexcept                   { return timerTicks; }

private:
    PluginHost pluginHost;
    std::unique_ptr<PluginEditorWindow> editorWindow;
    State state = State::idle;
    int timerTicks = 0;   // the ticks the current state has waited
    int ticksRun = 0;

    template <typename... Parts>
    void log (const Parts&... parts) const  { logTo (onLog, parts...); }

    void enterStep (PluginStep step);
    void loadPlugin();
    template <typename Call>
    bool runPluginStep (PluginStep step, const char* doing, Call&& call);
    bool restoreStateAndWarmUp (juce::AudioPluginInstance& plugin);
    bool createEditor (juce::AudioPluginInstance& plugin);
    void presentEditor();
    void createEditorWindow (int width, int height);
    juce::Point<int> getEditorWindowPosition (int width, int height) const;

    void timerCallback() override;
    void waitForEditorSize();
    void watchPicture();
    bool fitWhileWatching();
    SettleRule::Frame captureFrame();
    void logSettleVerdict (SettleRule::Verdict verdict, const SettleRule::Frame& lastFrame);
    void endSettlingWait();
    void captureOrFail (void (PresetRunner::*captureStep)());
    void captureAndSaveScreenshot();
    bool fitWindowToEditor (int width, int height);
    void waitBeforeCapture (int milliseconds);
    void captureWindowAndSave();
    juce::Image cropToEditor (const juce::Image& picture, double displayScale);

    void finish (const StepResult& result);
    void tearDown();

    PresetJob job;
    SettleMode settleMode = SettleMode::untilStill;

    // The settling wait's judge, the window's capture of the tick before
    // (compared with the next one in place), and when the window was shown
    // (Time::getMillisecondCounterHiRes), for the log.
    SettleRule settle;
    juce::Image previousFrame;
    double windowShownAt = 0.0;

    // The editor's size as the capture step read it, kept across the redraw
    // wait that follows a window fitted to the editor.
    juce::Point<int> captureSize;

    // The captures made of this editor so far, and the ticks the capturing
    // state waits before the next one.
    int capturesMade = 0;
    int captureWaitTicks = 0;

    // Changes whenever a job starts or is abandoned; a posted call that
    // carries an older token belongs to an earlier job and does nothing.
    juce::uint64 jobToken = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetRunner)
    JUCE_DECLARE_NON_COPYABLE (PresetRunner)
};
