#include "plugin/PresetRunner.h"
#include "capture/ThumbnailGenerator.h"
#include "capture/ThumbnailPicture.h"

#include <utility>

namespace
{
using namespace EditorWaits;

// Both sides must reach this before an editor counts as having its real size: one of 400 by 100
// still goes through the size wait.
constexpr int readySize = 101;
constexpr int smallestWindow = 50;

using ThumbnailGenerator::describeBounds;
using ThumbnailGenerator::describeSize;
}

//==============================================================================
PresetRunner::PluginEditorWindow::PluginEditorWindow (const juce::String& name, juce::Component* content)
    : juce::ResizableWindow (name, juce::Colours::black, false)
{
    setOpaque (true);
    // With false, the window does not follow the editor's size, so createEditorWindow and
    // fitWindowToEditor each have to size both.
    setContentNonOwned (content, false);
    setUsingNativeTitleBar (false);
    setResizable (false, false);
    setDropShadowEnabled (false);
}

int PresetRunner::PluginEditorWindow::getDesktopWindowStyleFlags() const
{
    // Returned alone, this replaces the flags the base class would build, so the native window
    // asks for neither a title bar nor a taskbar entry.
    return juce::ComponentPeer::windowIsTemporary;
}

//==============================================================================
PresetRunner::PresetRunner()
{
    // The host's lines and steps take the same way out as the runner's own. Both callbacks look up
    // onLog and onStep when called, so the owner can set those after construction.
    pluginHost.logCallback = [this] (const juce::String& line) { log (line); };
    pluginHost.stepCallback = [this] (PluginStep step) { enterStep (step); };
}

PresetRunner::~PresetRunner()
{
    abandon();
}

void PresetRunner::run (PresetJob newJob)
{
    abandon();
    job = std::move (newJob);
    state = State::loadingPlugin;

    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<PresetRunner> (this), token = jobToken]
    {
        if (weakThis != nullptr && weakThis->jobToken == token)
            weakThis->loadPlugin();
    });
}

void PresetRunner::abandon()
{
    ++jobToken;
    tearDown();
}

void PresetRunner::enterStep (PluginStep step)
{
    if (onStep != nullptr)
        onStep (step);
}

void PresetRunner::loadPlugin()
{
    pluginHost.useCachedPlugins (job.cachedPlugins);

    if (const auto loaded = pluginHost.loadPluginByPath (job.pluginPath, job.pluginName, job.lookupByName); ! loaded)
    {
        finish (loaded);
        return;
    }

    auto& plugin = *pluginHost.getPlugin();

    if (restoreStateAndWarmUp (plugin) && createEditor (plugin))
        presentEditor();
}

// Another maker's code may throw anything out of a step; it ends only this
// preset: the exception is logged as an error, the preset fails with it and
// this returns false.
template <typename Call>
bool PresetRunner::runPluginStep (PluginStep step, const char* doing, Call&& call)
{
    enterStep (step);
    const auto called = callCatching (std::forward<Call> (call));

    if (called)
        return true;

    // The texts are put together before finish, which deletes the instance. The caller's plugin
    // reference dangles once this returns false.
    const auto reason = describeThrown (doing, called.getReason());
    log (errorLine (reason));
    finish (StepResult::failure (reason));
    return false;
}

bool PresetRunner::restoreStateAndWarmUp (juce::AudioPluginInstance& plugin)
{
    const auto& saved = job.pluginState;

    // An empty saved state is skipped rather than passed on, so the plug-in starts from its own
    // defaults and still counts as restored.
    if (saved.getSize() > 0
        && ! runPluginStep (PluginStep::restoringState, "restoring its state",
                            [&] { plugin.setStateInformation (saved.getData(), (int) saved.getSize()); }))
        return false;

    return runPluginStep (PluginStep::processingWarmUp, "processing its warm-up block", [&]
    {
        // processBlock reads its input from and writes its output to the same buffer, so it needs
        // the larger of the two counts: 1 in and 6 out gives 6 channels, while a mono plug-in gets
        // the minimum of 2.
        const int channels = juce::jmax (2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> warmUp (channels, pluginHost.blockSize);
        warmUp.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (warmUp, midi);
    });
}

// Hands the instance's editor to the host, which owns it from now on; false
// when the preset ended here.
bool PresetRunner::createEditor (juce::AudioPluginInstance& plugin)
{
    enterStep (PluginStep::creatingEditor);
    juce::AudioProcessorEditor* editor = nullptr;

    if (const auto created = callCatching ([&] { editor = plugin.createEditorIfNeeded(); }); ! created)
    {
        log (errorLine (describeThrown ("creating its editor", created.getReason())));
        finish (StepResult::failure ("Plugin editor creation failed: " + created.getReason()));
        return false;
    }

    pluginHost.keepEditor (editor);

    if (editor == nullptr)
    {
        finish (StepResult::failure ("Plugin has no editor"));
        return false;
    }

    return true;
}

void PresetRunner::presentEditor()
{
    enterStep (PluginStep::showingEditor);
    auto* editor = getEditor();
    log ("Initial editor size: ", describeSize (editor->getWidth(), editor->getHeight()));
    editor->setVisible (true);
    editor->setWantsKeyboardFocus (false);

    const int width = editor->getWidth();
    const int height = editor->getHeight();
    log ("Editor size after setVisible: ", describeSize (width, height));

    if (width >= readySize && height >= readySize)
    {
        createEditorWindow (width, height);
        return;
    }

    log ("Waiting for AU plugin to report actual size...");
    state = State::waitingForEditorSize;
    timerTicks = 0;
    startTimer (timerIntervalMs);
}

// Clear of the tool's own window where it was when the job was handed out.
juce::Point<int> PresetRunner::getEditorWindowPosition (int width, int height) const
{
    const auto& area = job.keepClear;
    return ThumbnailGenerator::getEditorWindowPosition (width, height, { area.x, area.y, area.width, area.height });
}

void PresetRunner::createEditorWindow (int width, int height)
{
    auto* editor = getEditor();
    width = juce::jmax (smallestWindow, width);
    height = juce::jmax (smallestWindow, height);
    log ("Creating window at size: ", describeSize (width, height));

    editorWindow = std::make_unique<PluginEditorWindow> (job.pluginName, editor);
    editorWindow->setSize (width, height);
    editor->setBounds (0, 0, width, height);

    editorWindow->setTopLeftPosition (getEditorWindowPosition (width, height));

    editorWindow->setAlwaysOnTop (true);
    editorWindow->addToDesktop();
    WindowCapture::keepWholeWindow (*editorWindow);
    editorWindow->setVisible (true);

    // Raised, but not given the keyboard: the tool's window keeps it, so that
    // its keys (Escape to stop a run, the quit key) work while editors are
    // on screen.
    editorWindow->toFront (false);
    editorWindow->repaint();

    log ("Window bounds: ", describeBounds (editorWindow->getScreenBounds()));

    state = State::waitingToCapture;
    timerTicks = 0;
    settle = {};
    previousFrame = {};
    windowShownAt = juce::Time::getMillisecondCounterHiRes();

    if (! isTimerRunning())
        startTimer (timerIntervalMs);
}

void PresetRunner::timerCallback()
{
    ++ticksRun;

    if (state == State::waitingForEditorSize)
    {
        waitForEditorSize();
    }
    else if (state == State::waitingToCapture && settleMode == SettleMode::untilStill)
    {
        captureOrFail (&PresetRunner::watchPicture);
    }
    else if (state == State::waitingToCapture)
    {
        if (timerTicks++ < settlingTicks - 1)
            return;

        endSettlingWait();
    }
    else if (state == State::capturing)
    {
        // The redraw wait after the window was made to fit the editor, or
        // the wait before a blank picture is captured again.
        if (timerTicks++ < captureWaitTicks - 1)
            return;

        stopTimer();
        captureOrFail (&PresetRunner::captureWindowAndSave);
    }
}

void PresetRunner::waitForEditorSize()
{
    // Keeps the count from before this tick, so a limit of 10 runs out on the tenth tick. The size
    // is tested first, so one that arrives on the last tick still counts as reported.
    const int oldTicks = timerTicks++;
    const int width = getEditor()->getWidth();
    const int height = getEditor()->getHeight();

    if (width >= readySize && height >= readySize)
    {
        stopTimer();
        log ("AU plugin reported size: ", describeSize (width, height));
        createEditorWindow (width, height);
    }
    else if (oldTicks >= sizeWaitTicks - 1)
    {
        stopTimer();
        log ("Timeout waiting for AU plugin size, using current size: ", describeSize (width, height));
        // A timeout is no failure yet: the window is opened at whatever size there is, and
        // captureAndSaveScreenshot decides later whether the editor is usable.
        createEditorWindow (width, height);
    }
}

void PresetRunner::watchPicture()
{
    ++timerTicks;

    if (fitWhileWatching())
        settle.windowFitted();

    const auto frame = captureFrame();
    const auto verdict = settle.next (frame);

    if (verdict == SettleRule::Verdict::keepWatching)
        return;

    logSettleVerdict (verdict, frame);
    endSettlingWait();
}

// An editor that took another size once on screen gets its window fitted
// now, so that the frames compared are those of the size captured, and the
// capture step need not wait for a redraw again. One under 50 pixels in a
// side is left to the capture step, which judges it with its window.
bool PresetRunner::fitWhileWatching()
{
    const auto* editor = getEditor();

    if (editor == nullptr || ! ThumbnailGenerator::isEditorInitialised (editor->getWidth(), editor->getHeight(), {})
        || ! fitWindowToEditor (editor->getWidth(), editor->getHeight()))
        return false;

    WindowCapture::pushWindowChanges();
    return true;
}

SettleRule::Frame PresetRunner::captureFrame()
{
    auto captured = WindowCapture::captureWindow (WindowCapture::getWindowNumber (*editorWindow));

    if (! captured)
    {
        previousFrame = {};
        return {};
    }

    // The whole window: it has the editor's size, but for one under 50
    // pixels in a side, whose picture the capture step judges.
    const SettleRule::Frame frame { true, ThumbnailPicture::haveSamePixels (previousFrame, *captured),
                                    ThumbnailPicture::looksBlank (*captured) };
    previousFrame = *captured;
    return frame;
}

void PresetRunner::logSettleVerdict (SettleRule::Verdict verdict, const SettleRule::Frame& lastFrame)
{
    const auto limitSeconds = juce::String (settlingTicks * timerIntervalMs / 1000);

    // A window that could not be captured says nothing here: the capture
    // step that follows names why.
    if (verdict == SettleRule::Verdict::heldStill)
        log ("Picture held still after ", juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - windowShownAt), " ms");
    else if (lastFrame.captured && lastFrame.blank)
        log ("Still blank at ", limitSeconds, " s: captured as it is");
    else if (lastFrame.captured)
        log ("Still changing at ", limitSeconds, " s: captured as it is");
}

void PresetRunner::endSettlingWait()
{
    stopTimer();
    previousFrame = {};
    log ("Final window bounds: ", describeBounds (editorWindow->getScreenBounds()));
    captureOrFail (&PresetRunner::captureAndSaveScreenshot);
}

// The capture and the picture work run framework code that may throw
// (std::bad_alloc for a huge picture), and so may the watch of the settling
// wait, which fits the plug-in's editor: the preset then fails, unless it
// ended before the exception.
void PresetRunner::captureOrFail (void (PresetRunner::*captureStep)())
{
    if (const auto captured = callCatching ([this, captureStep] { (this->*captureStep)(); }); ! captured)
    {
        log (errorLine ("Capture threw an exception: ", captured.getReason()));

        if (state != State::idle)
        {
            stopTimer();
            finish (StepResult::failure ("Failed to capture screenshot: " + captured.getReason()));
        }
    }
}

void PresetRunner::captureAndSaveScreenshot()
{
    namespace TG = ThumbnailGenerator;
    state = State::capturing;

    if (getEditor() == nullptr)
    {
        finish (StepResult::failure ("Editor not available"));
        return;
    }

    const int width = getEditor()->getWidth();
    const int height = getEditor()->getHeight();
    log ("Final editor size before capture: ", describeSize (width, height));

    if (! TG::isEditorInitialised (width, height, editorWindow->getScreenBounds()))
    {
        log (errorLine ("Plugin editor failed to initialize properly, skipping"));
        finish (StepResult::failure (TG::getInitialisationFailureMessage (width, height)));
        return;
    }

    captureSize = { width, height };
    capturesMade = 0;

    // Captured at once, a resized window would show its old size, or the
    // screen behind the new area: the editor draws it on a later tick.
    if (fitWindowToEditor (width, height) && WindowCapture::pushWindowChanges())
    {
        waitBeforeCapture (redrawTicks * timerIntervalMs);
        return;
    }

    captureWindowAndSave();
}

// The timer calls captureWindowAndSave after the wait, in state capturing.
void PresetRunner::waitBeforeCapture (int milliseconds)
{
    // Rounds up so that the wait is not shorter than asked: at a 100 ms interval, 250 ms becomes
    // (250 + 99) / 100 = 3 ticks. A delay of 0 still waits one tick.
    captureWaitTicks = juce::jmax (1, (milliseconds + timerIntervalMs - 1) / timerIntervalMs);
    timerTicks = 0;
    startTimer (timerIntervalMs);
}

// Gives the window the editor's size; false when it had that size already.
bool PresetRunner::fitWindowToEditor (int width, int height)
{
    if (editorWindow->getWidth() == width && editorWindow->getHeight() == height)
        return false;

    log ("Adjusting window to match editor: ", describeSize (width, height));
    editorWindow->setBounds (juce::Rectangle<int> (width, height).withPosition (getEditorWindowPosition (width, height)));
    getEditor()->setBounds (0, 0, width, height);
    return true;
}

void PresetRunner::captureWindowAndSave()
{
    namespace TG = ThumbnailGenerator;
    const auto bounds = editorWindow->getScreenBounds();
    const auto captured = TG::captureWindowAt (WindowCapture::getWindowNumber (*editorWindow), bounds);

    if (! captured)
    {
        finish (StepResult::failure (captured.getReason()));
        return;
    }

    log ("Captured screenshot: ", describeSize (captured->getWidth(), captured->getHeight()));
    // Cropped before the blank test, so that only the editor's area decides whether the picture
    // looks blank.
    const auto picture = cropToEditor (*captured, TG::getDisplayScaleAt (bounds));
    const bool blank = ThumbnailPicture::looksBlank (picture);

    // The count passed includes this capture, so the first one passes 1. No delay means go on with
    // this picture, blank or not.
    if (const auto delay = TG::getBlankRetryDelay (blank, ++capturesMade))
    {
        log ("Screenshot appears blank, capturing again in ", *delay, " ms");
        waitBeforeCapture (*delay);
        return;
    }

    if (blank)
        log (warningLine ("Screenshot appears blank, but saving anyway for inspection"));

    const auto thumbnail = ThumbnailPicture::makeThumbnail (picture);

    // The thumbnail goes out before the plug-in is torn down: a plug-in that
    // crashes on its way out has still given its picture.
    if (onPicture != nullptr)
        onPicture (thumbnail);

    finish (StepResult::done());
}

// The picture's part that shows the editor, when it shows more than that.
juce::Image PresetRunner::cropToEditor (const juce::Image& picture, double displayScale)
{
    const auto crop = ThumbnailPicture::getEditorCropArea (picture, captureSize.x, captureSize.y, displayScale);

    if (! crop)
        return picture;

    log ("Cropping to editor size: ", describeSize (crop->getWidth(), crop->getHeight()));
    // The clipped image refers to the same pixels as picture instead of copying them, and keeps
    // them alive.
    return picture.getClippedImage (*crop);
}

void PresetRunner::finish (const StepResult& result)
{
    // Announced before the teardown starts, so a listener already knows the step if the plug-in
    // crashes in it.
    enterStep (PluginStep::beingTornDown);
    tearDown();

    // Comes last, with state already Idle, so the callback can start the next job with run().
    if (onFinished != nullptr)
        onFinished (result);
}

void PresetRunner::tearDown()
{
    stopTimer();
    previousFrame = {};
    editorWindow.reset();
    pluginHost.unloadPlugin();
    state = State::idle;
}
