#pragma once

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
