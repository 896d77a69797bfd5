#pragma once

#include "files/Expected.h"
#include "worker/PluginJob.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Why a preset's plug-in work ended without its finished report.
struct PluginFault
{
    enum class Kind
    {
        crashed,            // the worker died (a signal, or it exited)
        hung,               // past its step's time limit
        brokenMessage,      // it sent what a worker does not send
        endedFromOutside,   // ended by someone else (a logout, the system, a user)
        workerDidNotStart,  // no plug-in code ran
        jobRefused          // the job was not sent: too large for a worker
    };

    Kind kind = Kind::crashed;
    PluginStep step = PluginStep::startingWorker;
    int limitSeconds = 0;     // hung: the step's time limit
    juce::String detail;      // crashed, endedFromOutside: the signal or exit code; otherwise why

    // The plug-ins (exclusion entries) the same worker ran before this
    // preset: a fault that follows them may be theirs.
    juce::StringArray servedBefore;
};

// Runs presets' plug-in steps for the tool, here or elsewhere. Every report
// carries the token that run() was given, so the caller can tell a late report
// of an earlier preset. Message thread only.
class PluginStepRunner
{
public:
    virtual ~PluginStepRunner() = default;

    // Starts the plug-in work of a preset. Its reports follow on later passes
    // of the message loop: any number of log lines, at most one picture, then
    // either onFinished (the plug-in is torn down; a failure with the reason
    // when the preset failed) or onFault.
    virtual void run (juce::uint64 token, const PresetJob& job) = 0;

    // Ends the preset's work at once, and frees whatever served it (a worker
    // is killed): nothing of it is reported afterwards.
    virtual void stop() = 0;

    // True when plug-in code runs in the tool's own process, where only the
    // loading marker can tell which plug-in took the tool down.
    virtual bool runsPluginsInThisProcess() const = 0;

    std::function<void (juce::uint64, const juce::String&)> onLog;
    std::function<void (juce::uint64, const juce::Image&)> onPicture;
    std::function<void (juce::uint64, const StepResult&)> onFinished;
    std::function<void (juce::uint64, const PluginFault&)> onFault;
};

// The runners of a queue that works on several presets at once, one on each.
using StepRunners = std::vector<std::unique_ptr<PluginStepRunner>>;

inline StepRunners onlyRunner (std::unique_ptr<PluginStepRunner> runner)
{
    StepRunners runners;
    runners.push_back (std::move (runner));
    return runners;
}
