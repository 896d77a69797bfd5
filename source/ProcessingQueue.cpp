#include "ProcessingQueue.h"
#include "ThumbnailGenerator.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace
{
constexpr int timerIntervalMs = 50;
constexpr int readySize = 101;
constexpr int sizeWaitTicks = 20;
constexpr int settlingTicks = 40;
constexpr int redrawTicks = 6;
constexpr int smallestWindow = 50;
constexpr int windowOffset = 50;
constexpr int nextPresetDelayMs = 100;

// A size as the log writes it: "<width>x<height>".
struct SizeText
{
    int width, height;
};

juce::String& operator<< (juce::String& text, SizeText size)
{
    return text << size.width << "x" << size.height;
}

// A window's place and size as the log writes them: "<x>,<y> size: <width>x<height>".
struct BoundsText
{
    juce::Rectangle<int> bounds;
};

juce::String& operator<< (juce::String& text, BoundsText place)
{
    const auto& b = place.bounds;
    return text << b.getX() << "," << b.getY() << " size: " << SizeText { b.getWidth(), b.getHeight() };
}
}

//==============================================================================
ProcessingQueue::PluginEditorWindow::PluginEditorWindow (const juce::String& name, juce::Component* content)
    : juce::ResizableWindow (name, juce::Colours::black, false)
{
    setOpaque (true);
    setContentNonOwned (content, false);
    setUsingNativeTitleBar (false);
    setResizable (false, false);
    setDropShadowEnabled (false);
}

int ProcessingQueue::PluginEditorWindow::getDesktopWindowStyleFlags() const
{
    return juce::ComponentPeer::windowIsTemporary;
}

//==============================================================================
ProcessingQueue::ProcessingQueue()
{
    pluginHost.logCallback = [weakThis = juce::WeakReference<ProcessingQueue> (this)] (const juce::String& message)
    {
        // The host logs on the message thread, from inside the queue's own
        // calls; its lines are posted like its load result, and reach onLog
        // only while the queue and its onLog are still there.
        if (weakThis == nullptr || weakThis->onLog == nullptr)
            return;

        juce::MessageManager::callAsync ([weakThis, message]
        {
            if (weakThis != nullptr && weakThis->onLog != nullptr)
                weakThis->onLog (message);
        });
    };
}

ProcessingQueue::~ProcessingQueue()
{
    stopProcessing();
}

template <typename... Parts>
void ProcessingQueue::log (const Parts&... parts)
{
    if (onLog == nullptr)
        return;

    juce::String line;
    (line << ... << parts);
    onLog (line);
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
    state = Idle;
    successCount = 0;
    failCount = 0;
    isProcessing = true;

    if (presets.empty())
    {
        isProcessing = false;

        if (onComplete != nullptr)
            onComplete (0, 0);

        return;
    }

    finishedRecord.begin (getFinishedThumbnailsFile (PluginHost::getVerrinHostDirectory()));
    processNextPreset();
}

void ProcessingQueue::stopProcessing()
{
    ++presetToken;
    stopTimer();
    editorWindow.reset();
    currentEditor = nullptr;
    pluginHost.unloadPlugin();
    isProcessing = false;
    state = Idle;

    // A stopped run saves neither list, so its record goes too.
    if (! finishedRecord.end())
        log ("ERROR: Could not remove the record of finished thumbnails: ", finishedRecord.getFile().getFullPathName());
}

void ProcessingQueue::endRun()
{
    // The record goes only once the lists hold its thumbnails; otherwise the
    // next start writes them.
    if (! saveLists())
        finishedRecord.keep();

    stopProcessing();

    if (onComplete != nullptr)
        onComplete (successCount, failCount);
}

bool ProcessingQueue::saveLists()
{
    bool allSaved = true;

    // The thumbnails exist either way; a list that this run worked on and
    // that cannot be written must not pass in silence. (A list missing at the
    // last scan keeps an older document but has no favorites in the run.)
    for (auto* parser : { fxParser, instParser })
    {
        if (parser == nullptr)
            continue;

        const auto result = parser->saveChanges();

        if (result.outcome == FavoritesParser::SaveResult::merged)
            log ("Merged ", result.mergedCount, " thumbnails into the favorites list changed during the run: ",
                 parser->getFile().getFullPathName());

        if (result.succeeded()
            || std::none_of (presets.begin(), presets.end(),
                             [parser] (const auto& entry) { return parser->holdsFavorite (entry.xmlElement); }))
            continue;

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

void ProcessingQueue::processNextPreset()
{
    if (currentIndex >= (int) presets.size())
    {
        endRun();
        return;
    }

    ++presetToken;
    currentEntry = &presets[(size_t) currentIndex];

    if (onProgress != nullptr)
        onProgress (currentIndex + 1, (int) presets.size(),
                    juce::File (currentEntry->presetPath).getFileNameWithoutExtension());

    if (! readPresetFile())
        return;

    const bool lookupByName = currentPreset.lookupByName || currentPreset.isWaveShell;

    if (checkPluginPath (lookupByName))
        loadPlugin (lookupByName);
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
bool ProcessingQueue::checkPluginPath (bool lookupByName)
{
    const auto& pluginPath = currentPreset.pluginPath;

    if (isAudioUnitIdentifier (pluginPath))
    {
        log ("Loading AudioUnit: ", pluginPath);
        return true;
    }

    if (lookupByName)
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

// The host's result is posted: the continuation runs after this call has
// returned, and a result that belongs to an earlier preset does nothing.
void ProcessingQueue::loadPlugin (bool lookupByName)
{
    state = LoadingPlugin;
    pluginHost.loadPluginByPath (currentPreset.pluginPath, currentPreset.pluginName, lookupByName,
        [weakThis = juce::WeakReference<ProcessingQueue> (this), token = presetToken] (bool success, const juce::String& error)
        {
            juce::MessageManager::callAsync ([weakThis, token, success, error]
            {
                if (weakThis != nullptr && weakThis->presetToken == token)
                    weakThis->continueLoading (success, error);
            });
        });
}

void ProcessingQueue::continueLoading (bool success, const juce::String& error)
{
    if (! isProcessing)
        return;

    if (! success)
    {
        finishCurrentPreset (false, error, {});
        return;
    }

    auto* plugin = pluginHost.currentPlugin.get();

    if (plugin == nullptr)
    {
        currentEditor = nullptr;
        finishCurrentPreset (false, "Plugin has no editor", {});
        return;
    }

    if (restoreStateAndWarmUp (*plugin) && createEditor (*plugin))
        presentEditor();
}

// Another maker's code may throw anything out of a step; it ends only this
// preset: "ERROR: Plugin threw an exception while <doing>: <what>" is logged,
// the preset fails with that text (the plug-in is unloaded) and this returns false.
template <typename Call>
bool ProcessingQueue::runPluginStep (const char* doing, Call&& call)
{
    const auto thrown = exceptionThrownBy (std::forward<Call> (call));

    if (! thrown)
        return true;

    const auto reason = "Plugin threw an exception while " + juce::String (doing) + ": " + *thrown;
    log ("ERROR: ", reason);
    finishCurrentPreset (false, reason, {});
    return false;
}

bool ProcessingQueue::restoreStateAndWarmUp (juce::AudioPluginInstance& plugin)
{
    const auto& saved = currentPreset.pluginState;

    if (saved.getSize() > 0
        && ! runPluginStep ("restoring its state", [&] { plugin.setStateInformation (saved.getData(), (int) saved.getSize()); }))
        return false;

    return runPluginStep ("processing its warm-up block", [&]
    {
        const int channels = juce::jmax (2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> warmUp (channels, pluginHost.blockSize);
        warmUp.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (warmUp, midi);
    });
}

// Hands the instance's editor to the host, which owns it from now on, and
// points currentEditor at it; false when the preset ended here.
bool ProcessingQueue::createEditor (juce::AudioPluginInstance& plugin)
{
    juce::AudioProcessorEditor* editor = nullptr;

    if (const auto thrown = exceptionThrownBy ([&] { editor = plugin.createEditorIfNeeded(); }))
    {
        log ("ERROR: Plugin threw an exception while creating its editor: ", *thrown);
        finishCurrentPreset (false, "Plugin editor creation failed: " + *thrown, {});
        return false;
    }

    // An instance that has an editor already gives that one again.
    if (editor != pluginHost.pluginEditor.get())
        pluginHost.pluginEditor.reset (editor);

    currentEditor = editor;

    if (currentEditor == nullptr)
    {
        finishCurrentPreset (false, "Plugin has no editor", {});
        return false;
    }

    return true;
}

void ProcessingQueue::presentEditor()
{
    log ("Initial editor size: ", SizeText { currentEditor->getWidth(), currentEditor->getHeight() });
    currentEditor->setVisible (true);
    currentEditor->setWantsKeyboardFocus (false);

    const int width = currentEditor->getWidth();
    const int height = currentEditor->getHeight();
    log ("Editor size after setVisible: ", SizeText { width, height });

    if (width >= readySize && height >= readySize)
    {
        createEditorWindow (width, height);
        return;
    }

    log ("Waiting for AU plugin to report actual size...");
    state = WaitingForEditorSize;
    timerTicks = 0;
    startTimer (timerIntervalMs);
}

void ProcessingQueue::createEditorWindow (int width, int height)
{
    width = juce::jmax (smallestWindow, width);
    height = juce::jmax (smallestWindow, height);
    log ("Creating window at size: ", SizeText { width, height });

    editorWindow = std::make_unique<PluginEditorWindow> (currentPreset.pluginName, currentEditor);
    editorWindow->setSize (width, height);
    currentEditor->setBounds (0, 0, width, height);

    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto corner = primary != nullptr ? primary->userArea.getPosition() : juce::Point<int>();
    editorWindow->setTopLeftPosition (corner + juce::Point<int> (windowOffset, windowOffset));

    editorWindow->setAlwaysOnTop (true);
    editorWindow->addToDesktop();
    editorWindow->setVisible (true);
    editorWindow->toFront (true);
    editorWindow->grabKeyboardFocus();
    editorWindow->repaint();

    log ("Window bounds: ", BoundsText { editorWindow->getScreenBounds() });

    state = WaitingToCapture;
    timerTicks = 0;

    if (! isTimerRunning())
        startTimer (timerIntervalMs);
}

void ProcessingQueue::timerCallback()
{
    if (state == WaitingForEditorSize)
    {
        const int oldTicks = timerTicks++;
        const int width = currentEditor->getWidth();
        const int height = currentEditor->getHeight();

        if (width >= readySize && height >= readySize)
        {
            stopTimer();
            log ("AU plugin reported size: ", SizeText { width, height });
            createEditorWindow (width, height);
        }
        else if (oldTicks >= sizeWaitTicks - 1)
        {
            stopTimer();
            log ("Timeout waiting for AU plugin size, using current size: ", SizeText { width, height });
            createEditorWindow (width, height);
        }
    }
    else if (state == WaitingToCapture)
    {
        if (timerTicks++ < settlingTicks - 1)
            return;

        stopTimer();
        log ("Final window bounds: ", BoundsText { editorWindow->getScreenBounds() });
        captureOrFail ([this] { captureAndSaveScreenshot(); });
    }
    else if (state == Capturing)
    {
        // The redraw wait after the window was made to fit the editor, or
        // the wait before a blank picture is captured again.
        if (timerTicks++ < captureWaitTicks - 1)
            return;

        stopTimer();
        captureOrFail ([this] { captureWindowAndSave(); });
    }
}

// The capture, the picture work and the file writing run framework code that
// may throw (std::bad_alloc for a huge picture): the preset then fails, unless
// it ended before the exception.
void ProcessingQueue::captureOrFail (const std::function<void()>& captureStep)
{
    if (const auto thrown = exceptionThrownBy (captureStep))
    {
        log ("ERROR: Capture threw an exception: ", *thrown);

        if (state == Capturing)
        {
            stopTimer();
            finishCurrentPreset (false, "Failed to capture screenshot: " + *thrown, {});
        }
    }
}

void ProcessingQueue::captureAndSaveScreenshot()
{
    namespace TG = ThumbnailGenerator;
    state = Capturing;

    if (currentEditor == nullptr)
    {
        finishCurrentPreset (false, "Editor not available", {});
        return;
    }

    const int width = currentEditor->getWidth();
    const int height = currentEditor->getHeight();
    log ("Final editor size before capture: ", SizeText { width, height });

    if (! TG::isEditorInitialised (width, height, editorWindow->getScreenBounds()))
    {
        log ("ERROR: Plugin editor failed to initialize properly, skipping");
        finishCurrentPreset (false, TG::getInitialisationFailureMessage (width, height), {});
        return;
    }

    captureSize = { width, height };
    capturesMade = 0;

    // Captured at once, a resized window would show its old size, or the
    // screen behind the new area: the editor draws it on a later tick.
    if (fitWindowToEditor() && WindowCapture::pushWindowChanges())
    {
        waitBeforeCapture (redrawTicks * timerIntervalMs);
        return;
    }

    captureWindowAndSave();
}

// The timer calls captureWindowAndSave after the wait, in state Capturing.
void ProcessingQueue::waitBeforeCapture (int milliseconds)
{
    captureWaitTicks = juce::jmax (1, (milliseconds + timerIntervalMs - 1) / timerIntervalMs);
    timerTicks = 0;
    startTimer (timerIntervalMs);
}

// Gives the window the editor's size; false when it had that size already.
bool ProcessingQueue::fitWindowToEditor()
{
    const int width = captureSize.x;
    const int height = captureSize.y;

    if (editorWindow->getWidth() == width && editorWindow->getHeight() == height)
        return false;

    log ("Adjusting window to match editor: ", SizeText { width, height });
    editorWindow->setBounds (editorWindow->getX(), editorWindow->getY(), width, height);
    currentEditor->setBounds (0, 0, width, height);
    return true;
}

void ProcessingQueue::captureWindowAndSave()
{
    namespace TG = ThumbnailGenerator;
    const auto bounds = editorWindow->getScreenBounds();
    auto picture = captureEditorWindow (bounds);

    if (! picture.isValid())
    {
        finishCurrentPreset (false, "Failed to capture screenshot", {});
        return;
    }

    log ("Captured screenshot: ", SizeText { picture.getWidth(), picture.getHeight() });
    picture = cropToEditor (picture, TG::getDisplayScaleAt (bounds));
    const bool blank = TG::looksBlank (picture);

    if (const auto delay = TG::getBlankRetryDelay (blank, ++capturesMade))
    {
        log ("Screenshot appears blank, capturing again in ", *delay, " ms");
        waitBeforeCapture (*delay);
        return;
    }

    if (blank)
        log ("WARNING: Screenshot appears blank, but saving anyway for inspection");

    writeThumbnail (TG::makeThumbnail (picture));
}

// The editor window as the screen shows it at these bounds, or a null image
// when the window has no native window or nothing could be captured.
juce::Image ProcessingQueue::captureEditorWindow (juce::Rectangle<int> screenBounds)
{
    auto* peer = editorWindow->getPeer();

    if (peer == nullptr || peer->getNativeHandle() == nullptr)
        return {};

    return ThumbnailGenerator::captureWindowAt (screenBounds);
}

// The picture's part that shows the editor, when it shows more than that.
juce::Image ProcessingQueue::cropToEditor (const juce::Image& picture, double displayScale)
{
    const auto crop = ThumbnailGenerator::getEditorCropArea (picture, captureSize.x, captureSize.y, displayScale);

    if (! crop)
        return picture;

    log ("Cropping to editor size: ", SizeText { crop->getWidth(), crop->getHeight() });
    return picture.getClippedImage (*crop);
}

void ProcessingQueue::writeThumbnail (const juce::Image& thumbnail)
{
    const auto target = chooseThumbnailFile();

    if (! ThumbnailGenerator::saveThumbnail (thumbnail, target))
    {
        finishCurrentPreset (false, "Failed to save thumbnail", {});
        return;
    }

    finishCurrentPreset (true, {}, target.getFullPathName());
}

// The favorite's own "image" path when it has one (its file is missing),
// else a new file named after the preset in the thumbnails folder.
juce::File ProcessingQueue::chooseThumbnailFile()
{
    namespace TG = ThumbnailGenerator;

    if (currentEntry->thumbnailPath.isEmpty())
        return TG::chooseNewThumbnailFile (TG::getThumbnailFolder (PluginHost::getVerrinHostDirectory()),
                                           currentPreset.presetName);

    const juce::File target (currentEntry->thumbnailPath);
    log ("Regenerating missing thumbnail: ", target.getFileName());
    return target;
}

void ProcessingQueue::finishCurrentPreset (bool success, const juce::String& errorMessage,
                                           const juce::String& thumbnailPath)
{
    editorWindow.reset();
    currentEditor = nullptr;
    pluginHost.unloadPlugin();

    const ProcessingResult result { currentEntry->presetPath, currentPreset.presetName, thumbnailPath,
                                    success, errorMessage };

    if (success)
    {
        ++successCount;

        if (currentEntry->xmlElement != nullptr)
        {
            currentEntry->xmlElement->setAttribute ("image", thumbnailPath);
            currentEntry->thumbnailPath = thumbnailPath;
            recordWriteBack (*currentEntry);
        }
    }
    else
    {
        ++failCount;
    }

    if (onResult != nullptr)
        onResult (result);

    ++currentIndex;
    state = Idle;

    startNextPresetAt (juce::Time::getMillisecondCounterHiRes() + nextPresetDelayMs);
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
