#pragma once

#include "worker/InProcessStepRunner.h"
#include "worker/WorkerStepRunner.h"

#include <memory>

// What does a test's plug-in work, as Main chooses it for the tool: the tool's
// own process, or workers started from the built tool (or another program).
namespace testing_support
{
inline std::unique_ptr<PluginStepRunner> inProcessRunner()
{
    return std::make_unique<InProcessStepRunner>();
}

inline std::unique_ptr<PluginStepRunner> workerRunner (const juce::File& executable = juce::File (VERRIN_APP_BINARY))
{
    return std::make_unique<WorkerStepRunner> (executable);
}
}
