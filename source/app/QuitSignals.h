#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <csignal>
#include <functional>
#include <memory>

// Ends the application the way a quit request does when the system asks the
// process to stop: SIGTERM (a logout, a service manager), SIGINT (Ctrl-C in
// its terminal) and SIGHUP (its terminal closed). Left to their default these
// end the process at once, with a plug-in's loading marker still in place, so
// the next start would exclude a plug-in that never crashed.
//
// The signal handler only writes the signal's number into a pipe. The message
// loop watches the pipe (JUCE's LinuxEventLoop on Linux, a dispatch source on
// the main queue on macOS) and calls onQuitSignal on the message thread, on a
// later turn of the loop, where any code may run; it must not delete the
// handler. Each signal is handled once: a second one of the same kind ends the
// process at once, as it would without the handler.
//
// One handler at a time. Create it on the message thread once the message
// manager exists (the application's initialise); its destruction puts the
// earlier handlers of the three signals back.
class QuitSignalHandler
{
public:
    explicit QuitSignalHandler (std::function<void()> onQuitSignal);
    ~QuitSignalHandler();

    static constexpr std::array<int, 3> handledSignals { SIGTERM, SIGINT, SIGHUP };

    // The number of the first signal handled, for an exit status that says
    // which one ended the process (128 + its number, as a shell reports a
    // process a signal ended); 0 before any.
    int getFirstSignal() const noexcept  { return firstSignal; }

private:
    struct PipeWatcher;

    void readPendingSignals();

    std::function<void()> onQuit;
    int firstSignal = 0;
    int pipeEnds[2] = { -1, -1 };
    std::array<struct sigaction, handledSignals.size()> previousActions {};
    std::unique_ptr<PipeWatcher> watcher;

    JUCE_DECLARE_NON_COPYABLE (QuitSignalHandler)
};
