#pragma once

#include <juce_core/juce_core.h>

// The job types of a preset's plug-in work, shared by the tool, the worker and
// the plug-in code: nothing here may pull in JUCE's audio or GUI headers, so
// the tool's side of the process boundary compiles without them.

// An area of the screen in logical units, as juce::Component::getScreenBounds
// gives it; one with no width or height is no area.
struct ScreenArea
{
    int x = 0, y = 0, width = 0, height = 0;

    bool isEmpty() const noexcept  { return width <= 0 || height <= 0; }
    bool operator== (const ScreenArea& other) const noexcept
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// What a preset's plug-in work needs to know: the plug-in, the state to
// restore into it, the entries of the host application's plug-in cache
// that its look-up can consult (PluginCache::entriesFor), and the tool's own
// window on screen, which the editor's window must not cover (empty when the
// tool shows no window). The host's files (favorites, preset files,
// thumbnails, the plug-in cache) stay with whoever hands out the job.
struct PresetJob
{
    juce::String pluginPath;
    juce::String pluginName;
    bool lookupByName = false;
    juce::MemoryBlock pluginState;
    juce::String cachedPlugins;
    ScreenArea keepClear;
};

// What names a plug-in in the loading marker, on the exclude list and among
// the plug-ins a worker served: its path, or its name when the path is empty.
inline juce::String pluginEntryFor (const juce::String& pluginPath, const juce::String& pluginName)
{
    return pluginPath.isNotEmpty() ? pluginPath : pluginName;
}

// True when pluginPath begins with "AudioUnit:", letter case counting: an
// Audio Unit identifier rather than a file.
inline bool isAudioUnitIdentifier (const juce::String& pluginPath)
{
    return pluginPath.startsWith ("AudioUnit:");
}

// How a preset's plug-in is found: by its Audio Unit identifier (the path
// begins with "AudioUnit:"), by its name in the cache (lookupByName and a
// name to look up), or by its file.
enum class PluginRoute { audioUnit, byName, byFile };

inline PluginRoute choosePluginRoute (const juce::String& pluginPath, const juce::String& pluginName, bool lookupByName)
{
    if (isAudioUnitIdentifier (pluginPath))
        return PluginRoute::audioUnit;

    return lookupByName && pluginName.isNotEmpty() ? PluginRoute::byName : PluginRoute::byFile;
}

// The fixed waits of an editor on screen, counted in ticks of one timer: a
// worker's time limits are derived from them.
namespace EditorWaits
{
    inline constexpr int timerIntervalMs = 50;
    inline constexpr int sizeWaitTicks = 20;    // an editor under 101 x 101 takes its real size
    inline constexpr int settlingTicks = 40;    // the editor settles on screen
    inline constexpr int redrawTicks = 6;       // the window redraws after it was fitted to the editor
}

// How the settling wait ends: once the editor's picture holds still
// (SettleRule), at the settlingTicks-th tick at the latest; or on that tick
// always, for an editor that draws in stages slower than the rule sees (a
// loading screen first).
enum class SettleMode { untilStill, fixed };

// The names of the modes on the command line ("--settle still", "--settle
// fixed"), in VERRIN_SETTLE and in a worker's arguments.
inline const char* nameOf (SettleMode mode)
{
    return mode == SettleMode::fixed ? "fixed" : "still";
}

// The moments of a preset's plug-in work, in the order they come. A worker
// reports each one as it begins, so that a crash or a hang can be named by it
// ("Plugin crashed while <step>: ...") and given its own time limit.
enum class PluginStep
{
    startingWorker,   // the worker process starts (nothing of the plug-in yet)
    beingCreated,     // found (cache, file scan) and its instance created
    preparingToPlay,
    restoringState,
    processingWarmUp,
    creatingEditor,
    showingEditor,    // the window, the size and settling waits, the capture
    beingTornDown     // editor, releaseResources, instance
};

// How a log line says what the plug-in was doing: "being created", ...
inline const char* describeStep (PluginStep step)
{
    switch (step)
    {
        case PluginStep::startingWorker:   return "starting";
        case PluginStep::beingCreated:     return "being created";
        case PluginStep::preparingToPlay:  return "preparing to play";
        case PluginStep::restoringState:   return "restoring its state";
        case PluginStep::processingWarmUp: return "processing its warm-up block";
        case PluginStep::creatingEditor:   return "creating its editor";
        case PluginStep::showingEditor:    return "showing its editor";
        case PluginStep::beingTornDown:    return "being torn down";
    }

    return "";
}
