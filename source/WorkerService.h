#pragma once

#include "PresetRunner.h"
#include "WorkerChannel.h"
#include "WorkerProcess.h"

#include <functional>
#include <memory>

// What a worker process does: it takes jobs from the tool over its socket,
// runs each with a PresetRunner and sends back each step as it begins, the
// log lines, the thumbnail and the end. It runs one job at a time; a new job
// abandons one still running. It follows the tool out: when the tool ends,
// or closes the connection, the worker ends too.
class WorkerService
{
public:
    explicit WorkerService (const WorkerArguments& arguments);

    // The connection is gone: the process should quit.
    std::function<void()> onDisconnected;

private:
    void handle (const juce::ValueTree& message);
    void send (const juce::ValueTree& message);

    PresetRunner runner;
    WorkerChannel channel;
    juce::uint64 token = 0;

    JUCE_DECLARE_NON_COPYABLE (WorkerService)
};

// Makes the system end this process when the process parentPid (the tool that
// started it) ends, and ends it at once when that has happened already.
void followParentProcess (int parentPid);
