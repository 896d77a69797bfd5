#pragma once

#include "FavoritesParser.h"
#include "FinishedThumbnails.h"
#include "PluginHost.h"
#include "PresetLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// Works through a list of favorites one preset at a time: loads the preset's
// plug-in with its state, shows the editor in a borderless window, captures it
// into a thumbnail and records the thumbnail's path in the favorite. Every step
// runs on the message thread, carried forward by the timer and posted calls.
//
// A preset passes through the states in order: Idle (between presets, or no
// run); LoadingPlugin (the host was asked to load, its result is posted);
// WaitingForEditorSize (an editor under 101 x 101 gets up to 20 timer ticks to
// take its real size); WaitingToCapture (the window is on screen, 40 ticks to
// settle); Capturing (the capture step runs, and when it had to fit the window
// to the editor on X11, it waits a few ticks in this state for the window to
// redraw at its new size; a blank picture waits here too before it is captured
// again). finishCurrentPreset and stopProcessing return to Idle.
//
// The host owns the instance (pluginHost.currentPlugin) and its editor
// (pluginHost.pluginEditor); currentEditor is a second, non-owning pointer to
// that editor, and editorWindow shows it without owning it. Teardown goes
// window, editor, instance.
class ProcessingQueue : public juce::Timer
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

    // A borderless, undecorated window that shows an editor without owning it.
    class PluginEditorWindow : public juce::ResizableWindow
    {
    public:
        PluginEditorWindow (const juce::String& name, juce::Component* content);
        ~PluginEditorWindow() override = default;

        int getDesktopWindowStyleFlags() const override;
    };

    enum State
    {
        Idle = 0,
        LoadingPlugin,
        WaitingForEditorSize,
        WaitingToCapture,
        Capturing
    };

    ProcessingQueue();
    ~ProcessingQueue() override;

    void startProcessing (std::vector<FavoritesParser::PresetEntry> list, FavoritesParser* fx, FavoritesParser* inst);
    void stopProcessing();

    void processNextPreset();
    void finishCurrentPreset (bool success, const juce::String& errorMessage, const juce::String& thumbnailPath);
    void createEditorWindow (int width, int height);
    void timerCallback() override;
    void captureAndSaveScreenshot();

    std::function<void (int, int, const juce::String&)> onProgress;
    std::function<void (const ProcessingResult&)> onResult;
    std::function<void (int, int)> onComplete;
    std::function<void (const juce::String&)> onLog;

    std::vector<FavoritesParser::PresetEntry> presets;
    FavoritesParser* fxParser = nullptr;
    FavoritesParser* instParser = nullptr;
    int currentIndex = 0;
    int state = Idle;
    bool isProcessing = false;
    int successCount = 0;
    int failCount = 0;
    PluginHost pluginHost;
    PresetLoader::PresetInfo currentPreset;
    FavoritesParser::PresetEntry* currentEntry = nullptr;
    std::unique_ptr<PluginEditorWindow> editorWindow;
    juce::AudioProcessorEditor* currentEditor = nullptr;
    int timerTicks = 0;

private:
    // Joins the parts (texts and numbers) into one line for onLog; the line is
    // built only when onLog is set.
    template <typename... Parts>
    void log (const Parts&... parts);

    bool readPresetFile();
    bool checkPluginPath (bool lookupByName);
    void loadPlugin (bool lookupByName);
    void continueLoading (bool success, const juce::String& error);

    template <typename Call>
    bool runPluginStep (const char* doing, Call&& call);
    bool restoreStateAndWarmUp (juce::AudioPluginInstance& plugin);
    bool createEditor (juce::AudioPluginInstance& plugin);
    void presentEditor();

    void captureOrFail (const std::function<void()>& captureStep);
    bool fitWindowToEditor();
    void waitBeforeCapture (int milliseconds);
    void captureWindowAndSave();
    juce::Image captureEditorWindow (juce::Rectangle<int> screenBounds);
    juce::Image cropToEditor (const juce::Image& picture, double displayScale);
    void writeThumbnail (const juce::Image& thumbnail);
    juce::File chooseThumbnailFile();
    void startNextPresetAt (double time);
    void endRun();
    bool saveLists();
    void recordWriteBack (const FavoritesParser::PresetEntry& entry);

    // The editor's size as the capture step read it, kept across the redraw
    // wait that follows a window fitted to the editor.
    juce::Point<int> captureSize;

    // The captures made of this editor so far, and the ticks the Capturing
    // state waits before the next one.
    int capturesMade = 0;
    int captureWaitTicks = 0;

    // Changes whenever a run or a preset starts or stops; a posted call that
    // carries an older token belongs to an earlier run or preset and does nothing.
    juce::uint64 presetToken = 0;

    // The thumbnails this run wrote back, on disk until the lists are saved.
    FinishedThumbnailRecord finishedRecord;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProcessingQueue)
    JUCE_DECLARE_NON_COPYABLE (ProcessingQueue)
};
