#include "WorkerService.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/prctl.h>
#else
 #include <chrono>
 #include <thread>
#endif

WorkerService::WorkerService (const WorkerArguments& arguments)
    : channel (arguments.socketFd)
{
    // A program that a plug-in starts must not hold the tool's connection open.
    fcntl (arguments.socketFd, F_SETFD, FD_CLOEXEC);

    channel.onMessage = [this] (const juce::ValueTree& message) { handle (message); };
    channel.onClosed = [this]
    {
        if (onDisconnected != nullptr)
            onDisconnected();
    };

    runner.onStep = [this] (PluginStep step) { send (WorkerProtocol::makeStep (token, step)); };
    runner.onLog = [this] (const juce::String& line) { send (WorkerProtocol::makeLog (token, line)); };
    runner.onPicture = [this] (const juce::Image& picture) { send (WorkerProtocol::makePicture (token, picture)); };
    runner.onFinished = [this] (const std::optional<juce::String>& failure)
    {
        send (WorkerProtocol::makeFinished (token, failure));
    };
}

void WorkerService::handle (const juce::ValueTree& message)
{
    if (auto job = WorkerProtocol::readJob (message))
    {
        token = WorkerProtocol::getToken (message);
        runner.run (std::move (*job));
    }
}

void WorkerService::send (const juce::ValueTree& message)
{
    // A tool that is gone closes the connection too, which ends this process.
    channel.send (message);
}

#if JUCE_LINUX || JUCE_BSD
void followParentProcess (int parentPid)
{
    prctl (PR_SET_PDEATHSIG, SIGKILL);

    // The tool may have ended before the call above: the worker is then an orphan.
    if (getppid() != parentPid)
        _exit (0);
}
#else
void followParentProcess (int parentPid)
{
    // No parent-death signal here: a thread looks every half second.
    std::thread ([parentPid]
    {
        while (getppid() == parentPid)
            std::this_thread::sleep_for (std::chrono::milliseconds (500));

        _exit (0);
    }).detach();
}
#endif
