#pragma once

#include "plugin/PresetRunner.h"
#include "worker/WorkerChannel.h"
#include "worker/WorkerProcess.h"

#include <functional>
#include <memory>

// What a worker process does: it takes jobs from the tool over its socket,
// runs each with a PresetRunner and sends back each step as it begins, the
// log lines, the thumbnail and the end. It runs one job at a time; a new job
// abandons one still running. It follows the tool out: when the tool ends,
// or closes the connection, the worker ends too. Its message thread sends a
// sign of life at each tick of a timer, which the tool's watch counts on
// while the worker waits on an editor.
class WorkerService : private juce::Timer
{
public:
    explicit WorkerService (const WorkerArguments& arguments);
    ~WorkerService() override;

    // The connection is gone: the process should quit.
    std::function<void()> onDisconnected;

private:
    void handle (const juce::ValueTree& message);
    void send (const juce::ValueTree& message);
    void timerCallback() override;

    PresetRunner runner;
    WorkerChannel channel;
    juce::uint64 token = 0;

    JUCE_DECLARE_NON_COPYABLE (WorkerService)
};

// Sets up this process as a worker of the tool parentPid:
// - the system ends it when the tool ends (at once, when that has happened);
// - it writes no core file: a crashing plug-in with a big heap would take
//   seconds over one, and fill the disk run after run;
// - SIGTERM, SIGINT and SIGHUP (a logout, a user ending the tool by name) do
//   nothing: the tool ends its workers itself, and a worker that they ended
//   would pass for a crashed plug-in. A handler, not SIG_IGN, so that
//   programs a plug-in starts get the default back.
void setUpWorkerProcess (int parentPid);
