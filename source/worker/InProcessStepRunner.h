#pragma once

#include "plugin/PresetRunner.h"
#include "worker/PluginStepRunner.h"

// The plug-in work in the tool's own process, for debugging a plug-in with a
// debugger: a crash or a hang of the plug-in is the tool's, and the loading
// marker names it at the next start. It never reports a fault.
class InProcessStepRunner : public PluginStepRunner
{
public:
    InProcessStepRunner();

    void run (juce::uint64 token, const PresetJob& job) override;
    void stop() override;
    bool runsPluginsInThisProcess() const override  { return true; }

    PresetRunner& getRunner() noexcept { return runner; }

private:
    PresetRunner runner;
    juce::uint64 currentToken = 0;
};
