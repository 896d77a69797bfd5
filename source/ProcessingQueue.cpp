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

juce::String sizeText (int width, int height)
{
    return juce::String (width) + "x" + juce::String (height);
}

juce::String boundsText (juce::Rectangle<int> bounds)
{
    return juce::String (bounds.getX()) + "," + juce::String (bounds.getY()) + " size: "
         + sizeText (bounds.getWidth(), bounds.getHeight());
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
        // The host may log from any thread; only the message thread touches the queue.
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

void ProcessingQueue::log (const juce::String& message)
{
    if (onLog != nullptr)
        onLog (message);
}

void ProcessingQueue::startProcessing (std::vector<FavoritesParser::PresetEntry> list,
                                       FavoritesParser* fx, FavoritesParser* inst)
{
    if (isProcessing)
        return;

    ++step;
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
    ++step;
    stopTimer();
    editorWindow.reset();
    currentEditor = nullptr;
    pluginHost.unloadPlugin();
    isProcessing = false;
    state = Idle;

    // A stopped run saves neither list, so its record goes too.
    if (! finishedRecord.end())
        log ("ERROR: Could not remove the record of finished thumbnails: " + finishedRecord.getFile().getFullPathName());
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
            log ("Merged " + juce::String (result.mergedCount) + " thumbnails into the favorites list changed during the run: "
                 + parser->getFile().getFullPathName());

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
            log ("ERROR: Could not record the finished thumbnail in " + finishedRecord.getFile().getFullPathName());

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

    ++step;
    currentEntry = &presets[(size_t) currentIndex];

    if (onProgress != nullptr)
        onProgress (currentIndex + 1, (int) presets.size(),
                    juce::File (currentEntry->presetPath).getFileNameWithoutExtension());

    currentPreset = PresetLoader::loadPreset (juce::File (currentEntry->presetPath));

    if (! currentPreset.isValid)
    {
        const auto reason = currentPreset.errorMessage.isNotEmpty() ? currentPreset.errorMessage
                                                                    : juce::String ("Unknown error");
        log ("ERROR: Could not load preset: " + currentEntry->presetPath + " - " + reason);
        finishCurrentPreset (false, reason, {});
        return;
    }

    if (currentPreset.hasDamagedState)
        log ("WARNING: Preset's saved state is damaged, using the plug-in's default state: " + currentEntry->presetPath);

    const bool lookupByName = currentPreset.lookupByName || currentPreset.isWaveShell;
    const auto& pluginPath = currentPreset.pluginPath;

    if (pluginPath.startsWith ("AudioUnit:"))
    {
        log ("Loading AudioUnit: " + pluginPath);
    }
    else if (lookupByName)
    {
        log ("Looking up plugin by name: " + currentPreset.pluginName);
    }
    else
    {
        if (! (pluginPath.containsChar (':') || pluginPath.startsWithChar ('/')))
        {
            log ("ERROR: Invalid plugin path: " + pluginPath);
            finishCurrentPreset (false, "Invalid plugin path: " + pluginPath, {});
            return;
        }

        if (! juce::File (pluginPath).exists())
        {
            log ("ERROR: Plugin not found: " + pluginPath);
            finishCurrentPreset (false, "Plugin file not found: " + pluginPath, {});
            return;
        }
    }

    state = LoadingPlugin;
    pluginHost.loadPluginByPath (pluginPath, currentPreset.pluginName, lookupByName,
        [weakThis = juce::WeakReference<ProcessingQueue> (this), loadStep = step] (bool success, const juce::String& error)
        {
            juce::MessageManager::callAsync ([weakThis, loadStep, success, error]
            {
                if (weakThis != nullptr && weakThis->step == loadStep)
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

    if (! restoreStateAndWarmUp (*plugin))
        return;

    juce::AudioProcessorEditor* editor = nullptr;

    if (const auto thrown = exceptionThrownBy ([&] { editor = plugin->createEditorIfNeeded(); }))
    {
        log ("ERROR: Plugin threw an exception while creating its editor: " + *thrown);
        finishCurrentPreset (false, "Plugin editor creation failed: " + *thrown, {});
        return;
    }

    if (editor != pluginHost.pluginEditor.get())
        pluginHost.pluginEditor.reset (editor);

    currentEditor = editor;

    if (currentEditor == nullptr)
    {
        finishCurrentPreset (false, "Plugin has no editor", {});
        return;
    }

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
    log ("ERROR: " + reason);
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

void ProcessingQueue::presentEditor()
{
    log ("Initial editor size: " + sizeText (currentEditor->getWidth(), currentEditor->getHeight()));
    currentEditor->setVisible (true);
    currentEditor->setWantsKeyboardFocus (false);

    const int width = currentEditor->getWidth();
    const int height = currentEditor->getHeight();
    log ("Editor size after setVisible: " + sizeText (width, height));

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
    log ("Creating window at size: " + sizeText (width, height));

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

    log ("Window bounds: " + boundsText (editorWindow->getScreenBounds()));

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
            log ("AU plugin reported size: " + sizeText (width, height));
            createEditorWindow (width, height);
        }
        else if (oldTicks >= sizeWaitTicks - 1)
        {
            stopTimer();
            log ("Timeout waiting for AU plugin size, using current size: " + sizeText (width, height));
            createEditorWindow (width, height);
        }
    }
    else if (state == WaitingToCapture)
    {
        if (timerTicks++ < settlingTicks - 1)
            return;

        stopTimer();
        log ("Final window bounds: " + boundsText (editorWindow->getScreenBounds()));
        captureOrFail ([this] { captureAndSaveScreenshot(); });
    }
    else if (state == Capturing)
    {
        // The redraw wait after the window was made to fit the editor.
        if (timerTicks++ < redrawTicks - 1)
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
        log ("ERROR: Capture threw an exception: " + *thrown);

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
    log ("Final editor size before capture: " + sizeText (width, height));

    if (! TG::isEditorInitialised (width, height, editorWindow->getScreenBounds()))
    {
        log ("ERROR: Plugin editor failed to initialize properly, skipping");
        finishCurrentPreset (false, TG::getInitialisationFailureMessage (width, height), {});
        return;
    }

    captureSize = { width, height };

    if (editorWindow->getWidth() != width || editorWindow->getHeight() != height)
    {
        log ("Adjusting window to match editor: " + sizeText (width, height));
        editorWindow->setBounds (editorWindow->getX(), editorWindow->getY(), width, height);
        currentEditor->setBounds (0, 0, width, height);

        // Captured at once, the window would show its old size, or the
        // screen behind the new area: the editor draws it on a later tick.
        if (WindowCapture::pushWindowChanges())
        {
            timerTicks = 0;
            startTimer (timerIntervalMs);
            return;
        }
    }

    captureWindowAndSave();
}

void ProcessingQueue::captureWindowAndSave()
{
    namespace TG = ThumbnailGenerator;
    const int width = captureSize.x;
    const int height = captureSize.y;
    auto* peer = editorWindow->getPeer();

    if (peer == nullptr || peer->getNativeHandle() == nullptr)
    {
        finishCurrentPreset (false, "Failed to capture screenshot", {});
        return;
    }

    const auto bounds = editorWindow->getScreenBounds();
    auto picture = TG::captureWindowAt (bounds);

    if (! picture.isValid())
    {
        finishCurrentPreset (false, "Failed to capture screenshot", {});
        return;
    }

    log ("Captured screenshot: " + sizeText (picture.getWidth(), picture.getHeight()));

    if (const auto crop = TG::getEditorCropArea (picture, width, height, TG::getDisplayScaleAt (bounds)))
    {
        log ("Cropping to editor size: " + sizeText (crop->getWidth(), crop->getHeight()));
        picture = picture.getClippedImage (*crop);
    }

    if (TG::looksBlank (picture))
        log ("WARNING: Screenshot appears blank, but saving anyway for inspection");

    const auto thumbnail = TG::makeThumbnail (picture);
    juce::File target;

    if (currentEntry->thumbnailPath.isNotEmpty())
    {
        target = juce::File (currentEntry->thumbnailPath);
        log ("Regenerating missing thumbnail: " + target.getFileName());
    }
    else
    {
        target = TG::chooseNewThumbnailFile (TG::getThumbnailFolder (PluginHost::getVerrinHostDirectory()),
                                             currentPreset.presetName);
    }

    if (! TG::saveThumbnail (thumbnail, target))
    {
        finishCurrentPreset (false, "Failed to save thumbnail", {});
        return;
    }

    finishCurrentPreset (true, {}, target.getFullPathName());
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
        [weakThis = juce::WeakReference<ProcessingQueue> (this), nextStep = step, time]
        {
            if (weakThis == nullptr || weakThis->step != nextStep || ! weakThis->isProcessing)
                return;

            if (juce::Time::getMillisecondCounterHiRes() < time)
                weakThis->startNextPresetAt (time);
            else
                weakThis->processNextPreset();
        });
}
