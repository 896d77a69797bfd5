#include "app/QuitSignals.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#if JUCE_MAC
 #include <dispatch/dispatch.h>
#endif

namespace
{
// The pipe's writing end, for the signal handler; -1 while no handler lives.
std::atomic<int> signalPipe { -1 };

// Runs inside the signal: only async-signal-safe calls. A full pipe already
// holds a wake-up, so a failed write loses nothing.
void writeSignalToPipe (int signalNumber)
{
    const auto savedErrno = errno;
    const auto byte = (char) signalNumber;
    [[maybe_unused]] const auto written = ::write (signalPipe.load(), &byte, 1);
    errno = savedErrno;
}

bool makePipe (int (&ends)[2])
{
    if (::pipe (ends) != 0)
        return false;

    // Non-blocking, so neither the handler nor the reader can hang on it, and
    // closed in child processes that a plug-in or the tool starts.
    for (const auto fd : ends)
    {
        if (::fcntl (fd, F_SETFL, O_NONBLOCK) != 0 || ::fcntl (fd, F_SETFD, FD_CLOEXEC) != 0)
        {
            ::close (ends[0]);
            ::close (ends[1]);
            return false;
        }
    }

    return true;
}
}

//==============================================================================
#if JUCE_MAC
struct QuitSignalHandler::PipeWatcher
{
    PipeWatcher (int fd, std::function<void()> onReadable)
        : callback (std::move (onReadable)),
          source (dispatch_source_create (DISPATCH_SOURCE_TYPE_READ, (uintptr_t) fd, 0, dispatch_get_main_queue()))
    {
        dispatch_set_context (source, this);
        dispatch_source_set_event_handler_f (source, [] (void* context) { static_cast<PipeWatcher*> (context)->callback(); });
        dispatch_resume (source);
    }

    ~PipeWatcher()
    {
        dispatch_source_cancel (source);
        dispatch_release (source);
    }

    std::function<void()> callback;
    dispatch_source_t source;
};
#else
struct QuitSignalHandler::PipeWatcher
{
    PipeWatcher (int pipeFd, std::function<void()> onReadable) : fd (pipeFd)
    {
        juce::LinuxEventLoop::registerFdCallback (fd, [callback = std::move (onReadable)] (int) { callback(); });
    }

    ~PipeWatcher()
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
    }

    int fd;
};
#endif

//==============================================================================
QuitSignalHandler::QuitSignalHandler (std::function<void()> onQuitSignal)
    : onQuit (std::move (onQuitSignal))
{
    jassert (signalPipe.load() == -1); // one handler at a time

    if (! makePipe (pipeEnds))
        return;

    watcher = std::make_unique<PipeWatcher> (pipeEnds[0], [this] { readPendingSignals(); });
    signalPipe = pipeEnds[1];

    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset (&action.sa_mask);
    // SA_RESTART: a blocking call that the signal interrupts carries on.
    action.sa_flags = SA_RESTART | SA_RESETHAND;

    for (size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction (handledSignals[i], &action, &previousActions[i]);
}

QuitSignalHandler::~QuitSignalHandler()
{
    if (watcher == nullptr)
        return;

    for (size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction (handledSignals[i], &previousActions[i], nullptr);

    signalPipe = -1;
    watcher.reset();

    for (const auto fd : pipeEnds)
        ::close (fd);
}

void QuitSignalHandler::readPendingSignals()
{
    char bytes[16];
    bool received = false;

    for (ssize_t count; (count = ::read (pipeEnds[0], bytes, sizeof (bytes))) > 0; received = true)
        if (firstSignal == 0)
            firstSignal = (unsigned char) bytes[0];

    if (received && onQuit != nullptr)
        onQuit();
}
