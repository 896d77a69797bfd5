#pragma once

#include "PresetRunner.h"

#include <functional>
#include <optional>

// Why a preset's plug-in work ended without its finished report: the process
// that ran it died or stopped answering, or a worker could not be started.
struct PluginFault
{
    enum class Kind { crashed, hung, workerDidNotStart };

    Kind kind = Kind::crashed;
    PluginStep step = PluginStep::startingWorker;
    int limitSeconds = 0;     // hung: the step's time limit
    juce::String detail;      // workerDidNotStart: why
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
    // either onFinished (the plug-in is torn down) or onFault.
    virtual void run (juce::uint64 token, const PresetJob& job) = 0;

    // Ends the preset's work at once, and frees whatever served it (a worker
    // is killed): nothing of it is reported afterwards.
    virtual void stop() = 0;

    std::function<void (juce::uint64, const juce::String&)> onLog;
    std::function<void (juce::uint64, const juce::Image&)> onPicture;
    std::function<void (juce::uint64, const std::optional<juce::String>&)> onFinished;
    std::function<void (juce::uint64, const PluginFault&)> onFault;
};

// The plug-in work in the tool's own process, for debugging a plug-in with a
// debugger: a crash or a hang of the plug-in is the tool's, and the loading
// marker names it at the next start. It never reports a fault.
class InProcessStepRunner : public PluginStepRunner
{
public:
    InProcessStepRunner();

    void run (juce::uint64 token, const PresetJob& job) override;
    void stop() override;

    PresetRunner& getRunner() noexcept { return runner; }

private:
    PresetRunner runner;
    juce::uint64 currentToken = 0;
};
