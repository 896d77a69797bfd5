#pragma once

#include "WorkerChannel.h"

#include <memory>
#include <optional>
#include <sys/types.h>

// A worker process of this tool, seen from the tool: the same executable,
// started directly (fork and exec, never through a launcher, so that it is the
// same application to the system) with the worker arguments. Its connection is
// a socket on its file descriptor workerSocketFd; its standard input and
// output go to /dev/null, so it can write as much as it likes and never block.
// Message thread only.
class WorkerProcess
{
public:
    // Starts a worker; nothing, and the reason in error, when it could not.
    static std::unique_ptr<WorkerProcess> launch (const juce::File& executable, juce::String& error);

    // Kills the process (if it still runs) and reaps it: no worker outlives
    // its object.
    ~WorkerProcess();

    WorkerChannel& getChannel() noexcept { return *channel; }
    int getProcessId() const noexcept      { return (int) pid; }

    // True once the process has ended; it is reaped then.
    bool hasEnded();

private:
    WorkerProcess (pid_t processId, int socketFd);

    pid_t pid;
    bool reaped = false;
    std::unique_ptr<WorkerChannel> channel;

    JUCE_DECLARE_NON_COPYABLE (WorkerProcess)
};

// The command line of a worker: workerArgument, the descriptor of its socket,
// and the process id of the tool that started it.
inline constexpr const char* workerArgument = "--verrin-worker";
inline constexpr int workerSocketFd = 3;

struct WorkerArguments
{
    int socketFd = -1;
    int parentPid = 0;
};

// The worker's arguments when the command line starts a worker: workerArgument
// followed by two positive numbers; nothing for any other command line.
std::optional<WorkerArguments> parseWorkerArguments (const juce::StringArray& arguments);

// True when the plug-ins are to run in the tool's own process (for debugging
// one with a debugger): the command line holds "--in-process", or the
// environment variable VERRIN_IN_PROCESS is "1".
bool shouldRunPluginsInProcess (const juce::StringArray& commandLine, const juce::String& inProcessVariable);
