#pragma once

#include "worker/InProcessStepRunner.h"
#include "worker/WorkerMemory.h"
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

// One of `workers` runners side by side, with the memory bound Main gives each.
inline std::unique_ptr<PluginStepRunner> workerRunner (const juce::File& executable = juce::File (VERRIN_APP_BINARY),
                                                       int workers = 1)
{
    return std::make_unique<WorkerStepRunner> (executable, WorkerMemory::boundMegabytesHere (workers));
}

// Quick limits, so that a hang is found in seconds; starting the worker and
// showing the editor keep their own (a sanitized build starts slowly, and an
// editor on screen is watched by its signs of life).
inline StepTimeLimits quickLimits()
{
    const StepTimeLimits defaults;
    StepTimeLimits limits;

    for (auto& step : limits.steps)
        step = { 4000 };

    limits[PluginStep::startingWorker] = defaults[PluginStep::startingWorker];
    limits[PluginStep::showingEditor] = defaults[PluginStep::showingEditor];
    return limits;
}

// Workers of the built tool, each with quickLimits(), for a queue that works
// on as many presets at once.
inline StepRunners quickWorkers (int count)
{
    StepRunners runners;

    for (int i = 0; i < count; ++i)
    {
        auto runner = std::make_unique<WorkerStepRunner> (juce::File (VERRIN_APP_BINARY), WorkerMemory::boundMegabytesHere (count));
        runner->setTimeLimits (quickLimits());
        runners.push_back (std::move (runner));
    }

    return runners;
}
}
