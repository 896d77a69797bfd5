#include "worker/WorkerWatch.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace
{
constexpr int watchIntervalMs = 50;

// How long the connection may stay open after the worker has ended: only a
// process that left the worker's group and inherited its socket keeps it
// open; the worker's own frames are in the socket by then.
constexpr juce::uint32 closeGraceMs = 1000;

juce::uint32 now()
{
    return juce::Time::getMillisecondCounter();
}
}

std::optional<int> findPassedLimit (const StepLimit& limit, juce::uint32 sinceStartMs, juce::uint32 sinceLastSignMs)
{
    if (sinceStartMs > (juce::uint32) limit.fromStartMs)
        return limit.fromStartMs;

    if (limit.fromLastSignMs > 0 && sinceLastSignMs > (juce::uint32) limit.fromLastSignMs)
        return limit.fromLastSignMs;

    return std::nullopt;
}

bool killProcessGroup (pid_t groupId)
{
    return groupId > 0 && ::kill (-groupId, SIGKILL) == 0;
}

//==============================================================================
WorkerWatch::WorkerWatch (pid_t processId, StepTimeLimits stepLimits, std::function<void()> closeTheConnection)
    : juce::Thread ("Worker watch"), pid (processId), limits (stepLimits), closeConnection (std::move (closeTheConnection))
{
    // Created here, on the message thread; the watch's thread only copies it.
    juce::WeakReference<WorkerWatch> { this };
    startThread();
}

WorkerWatch::~WorkerWatch()
{
    finish();
    masterReference.clear();
}

void WorkerWatch::beginJob (PluginStep firstStep)
{
    const std::lock_guard<std::mutex> guard (lock);
    busy = true;
    step = firstStep;
    stepStartedAt = lastSignAt = now();
}

void WorkerWatch::endJob()
{
    const std::lock_guard<std::mutex> guard (lock);
    busy = false;
}

void WorkerWatch::noteArrival (std::optional<PluginStep> newStep, bool jobFinished)
{
    const std::lock_guard<std::mutex> guard (lock);
    lastSignAt = now();

    if (newStep)
    {
        step = *newStep;
        stepStartedAt = lastSignAt;
    }

    if (jobFinished)
        busy = false;
}

void WorkerWatch::kill()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (end)
        return;

    killedByTool = true;
    killProcessGroup (pid);
}

std::optional<WorkerWatch::End> WorkerWatch::getEnd() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return end;
}

// The group goes first, while the worker (alive or a zombie) still holds its
// number: no other group can have it then.
void WorkerWatch::finish()
{
    stopThread (-1);
    const std::lock_guard<std::mutex> guard (lock);

    if (end)
        return;

    killedByTool = true;
    killProcessGroup (pid);
    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    end = End { status, true, hang };
}

void WorkerWatch::run()
{
    while (! threadShouldExit())
    {
        checkProcess();
        wait (watchIntervalMs);
    }
}

void WorkerWatch::checkProcess()
{
    if (reapIfEnded())
    {
        juce::MessageManager::callAsync ([self = juce::WeakReference<WorkerWatch> (this)]
        {
            if (auto* watch = self.get(); watch != nullptr && watch->onEnded != nullptr)
                watch->onEnded();
        });
        return;
    }

    const std::lock_guard<std::mutex> guard (lock);
    const auto time = now();

    if (! end)
        checkLimits (time);
    else if (! connectionClosed && time - endedAt > closeGraceMs)
    {
        connectionClosed = true;
        closeConnection();
    }
}

// True once, when the process has just ended and been reaped.
bool WorkerWatch::reapIfEnded()
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (end)
            return false;
    }

    // WNOWAIT leaves the zombie, and with it the group's number, until the
    // group is killed.
    siginfo_t info {};

    if (waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
        return false;

    killProcessGroup (pid);
    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    const std::lock_guard<std::mutex> guard (lock);
    end = End { status, killedByTool, hang };
    endedAt = now();
    return true;
}

void WorkerWatch::checkLimits (juce::uint32 time)
{
    if (! busy || killedByTool)
        return;

    if (const auto passed = findPassedLimit (limits[step], time - stepStartedAt, time - lastSignAt))
    {
        hang = Hang { step, (*passed + 999) / 1000 };
        killedByTool = true;
        killProcessGroup (pid);
    }
}
