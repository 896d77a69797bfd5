#pragma once

#include "worker/PluginStepRunner.h"

// The facts of a preset's fault that its verdict depends on, besides its kind.
struct FaultContext
{
    bool pictureSaved = false;          // its thumbnail was saved before the fault
    bool workerServedBefore = false;    // the worker ran other presets before it
    bool retriedInFreshWorker = false;  // this was its second try, in a fresh worker
    bool pluginExcluded = false;        // its plug-in is on the exclude list by now
    bool startFailedBefore = false;     // a worker already could not start for it once in this run
};

// What a fault means for its preset and its plug-in.
enum class FaultVerdict
{
    tryInFreshWorker,     // the fault may be an earlier plug-in's: the preset runs once more
    skipAsExcluded,       // the fault is logged; another preset's fault excluded the plug-in meanwhile
    keepPictureWarned,    // the plug-in's own fault while it was torn down: a warning, the picture kept
    keepPicture,          // a fault that was not the plug-in's, after its picture: logged, the picture kept
    excludeAndFail,       // surely the plug-in's own fault: excluded, the preset failed
    fail,                 // no plug-in is to blame: the preset failed, nothing excluded
    waitForAnotherStart   // no worker could start for it: it waits for one more try
};

// The verdict on a fault, by these rules. A plug-in is excluded only for a
// fault that is surely its own: a crash, a hang or a broken message (kinds a
// plug-in's code causes), in a worker that ran nothing before it or on the
// preset's second try in a fresh worker, before its picture was saved. A
// worker ended from outside, or a job refused, excludes nothing, and a fault
// after the picture keeps it. A worker that could not start ran no plug-in
// code: its preset waits for another try once, and fails at the second.
FaultVerdict judgeFault (PluginFault::Kind kind, const FaultContext& context);

// The fault's reason for its preset's log and result: "Plugin crashed
// (SIGSEGV) while <step>: <plug-in>", "Plugin did not respond within N s
// while ...", "Worker sent a broken message while ...", "Worker was ended from
// outside (SIGTERM) while ...", "Worker process could not start: <why>", or
// the reason a job was refused. pluginEntry is the plug-in's exclude-list entry.
juce::String describeFault (const PluginFault& fault, const juce::String& pluginEntry);
