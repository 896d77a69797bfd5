#include "worker/WorkerService.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/prctl.h>
#else
 #include <chrono>
 #include <thread>
#endif

namespace
{
// Often enough that a stopped message thread is found within a second or two
// of the watch's limit, seldom enough to cost nothing.
constexpr int signOfLifeIntervalMs = 250;
}

WorkerService::WorkerService (const WorkerArguments& arguments)
    : channel (arguments.socketFd, WorkerProtocol::maxFrameBytesToWorker)
{
    // A program that a plug-in starts must not hold the tool's connection open.
    fcntl (arguments.socketFd, F_SETFD, FD_CLOEXEC);
    runner.setSettleMode (arguments.settle);

    channel.onMessage = [this] (const juce::ValueTree& message) { handle (message); };
    channel.onClosed = [this]
    {
        if (onDisconnected != nullptr)
            onDisconnected();
    };

    runner.onStep = [this] (PluginStep step) { send (WorkerProtocol::makeStep (token, step)); };
    runner.onLog = [this] (const juce::String& line) { send (WorkerProtocol::makeLog (token, line)); };
    runner.onPicture = [this] (const juce::Image& picture) { send (WorkerProtocol::makePicture (token, picture)); };
    runner.onFinished = [this] (const StepResult& result) { send (WorkerProtocol::makeFinished (token, result)); };

    startTimer (signOfLifeIntervalMs);
}

WorkerService::~WorkerService()
{
    stopTimer();
}

void WorkerService::timerCallback()
{
    send (WorkerProtocol::makeAlive (token));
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

namespace
{
void doNothing (int) {}

void ignoreOutsideEnds()
{
    struct sigaction action {};
    action.sa_handler = doNothing;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP })
        sigaction (signalNumber, &action, nullptr);
}

void writeNoCoreFiles()
{
    const rlimit none { 0, 0 };
    setrlimit (RLIMIT_CORE, &none);
}

void followParentProcess (int parentPid);
}

void setUpWorkerProcess (int parentPid)
{
    writeNoCoreFiles();
    ignoreOutsideEnds();
    followParentProcess (parentPid);
}

namespace
{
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
}
