#pragma once

#include "files/Expected.h"
#include "worker/PluginJob.h"
#include "worker/RunActivity.h"
#include "worker/WorkerArguments.h"
#include "worker/WorkerChannel.h"
#include "worker/WorkerWatch.h"

#include <memory>
#include <optional>
#include <sys/types.h>

// A worker process of this tool, seen from the tool: the same executable,
// started directly (fork and exec, never through a launcher, so that it is the
// same application to the system) with the worker arguments, in a process
// group of its own. Its connection is a socket on its file descriptor
// workerSocketFd; its standard input and output go to /dev/null, so it can
// write as much as it likes and never block. The watch (WorkerWatch) keeps
// its time limits and sees its end. Message thread only.
class WorkerProcess
{
public:
    // Starts a worker, or says why it could not.
    // Its presets' settling waits end as settle says.
    static Expected<std::unique_ptr<WorkerProcess>> launch (const juce::File& executable, const StepTimeLimits& limits,
                                                            SettleMode settle = SettleMode::untilStill);

    // Kills the process group (if the worker still runs) and reaps the
    // worker: nothing it started outlives its object.
    ~WorkerProcess();

    WorkerChannel& getChannel() noexcept { return *channel; }
    WorkerWatch& getWatch() noexcept     { return *watch; }
    int getProcessId() const noexcept    { return (int) pid; }

private:
    WorkerProcess (pid_t processId, int socketFd, const StepTimeLimits& limits);

    pid_t pid;
    std::unique_ptr<WorkerWatch> watch;
    std::unique_ptr<WorkerChannel> channel;
    RunActivity activity { "Making plug-in thumbnails" };

    JUCE_DECLARE_NON_COPYABLE (WorkerProcess)
};

// Tells the watch that a message arrived (on the connection's reading thread);
// false for a sign of life, which has no other use.
bool noteArrival (WorkerWatch& watch, const juce::ValueTree& message);

// True when the plug-ins are to run in the tool's own process (for debugging
// one with a debugger): the command line holds "--in-process", or the
// environment variable VERRIN_IN_PROCESS is "1".
bool shouldRunPluginsInProcess (const juce::StringArray& commandLine, const juce::String& inProcessVariable);
