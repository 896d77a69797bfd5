#include "WorkerStepRunner.h"

namespace
{
constexpr int watchIntervalMs = 100;

// How long the channel may take to hand over what a dead worker sent; only a
// process that inherited the worker's socket keeps it open that long.
constexpr juce::uint32 closeGraceMs = 1000;
}

WorkerStepRunner::WorkerStepRunner (juce::File workerExecutable)
    : executable (std::move (workerExecutable))
{
}

WorkerStepRunner::~WorkerStepRunner()
{
    stop();
}

int WorkerStepRunner::getWorkerProcessId() const noexcept
{
    return worker != nullptr ? workerPid : 0;
}

void WorkerStepRunner::run (juce::uint64 token, const PresetJob& job)
{
    currentToken = token;
    busy = true;
    workerEndSeenAt.reset();
    const bool freshWorker = worker == nullptr || worker->hasEnded();
    juce::String error;

    if (! ensureWorker (error))
    {
        busy = false;
        postFault ({ PluginFault::Kind::workerDidNotStart, PluginStep::startingWorker, 0, error });
        return;
    }

    // A send that fails means the worker is gone, which the watch finds.
    enterStep (freshWorker ? PluginStep::startingWorker : PluginStep::beingCreated);
    worker->getChannel().send (WorkerProtocol::makeJob (token, job));
    startTimer (watchIntervalMs);
}

void WorkerStepRunner::stop()
{
    busy = false;
    stopTimer();
    worker.reset();
}

// Keeps the worker that serves the run, or starts one when there is none or
// it has ended.
bool WorkerStepRunner::ensureWorker (juce::String& error)
{
    if (worker != nullptr && ! worker->hasEnded())
        return true;

    worker = WorkerProcess::launch (executable, error);

    if (worker == nullptr)
        return false;

    workerPid = worker->getProcessId();
    auto& channel = worker->getChannel();
    channel.onMessage = [this] (const juce::ValueTree& message) { handle (message); };
    channel.onClosed = [this]
    {
        if (busy)
            reportFault ({ PluginFault::Kind::crashed, currentStep });
    };

    return true;
}

void WorkerStepRunner::enterStep (PluginStep step)
{
    currentStep = step;
    stepDeadline = juce::Time::getMillisecondCounter() + (juce::uint32) limits[step];
}

void WorkerStepRunner::handle (const juce::ValueTree& message)
{
    if (! busy || WorkerProtocol::getToken (message) != currentToken)
        return;

    if (const auto step = WorkerProtocol::readStep (message))
        enterStep (*step);
    else if (const auto line = WorkerProtocol::readLog (message); line && onLog != nullptr)
        onLog (currentToken, *line);
    else if (const auto picture = WorkerProtocol::readPicture (message); picture && onPicture != nullptr)
        onPicture (currentToken, *picture);
    else if (const auto finished = WorkerProtocol::readFinished (message))
        handleFinished (*finished);
}

void WorkerStepRunner::handleFinished (const std::optional<juce::String>& failure)
{
    busy = false;
    stopTimer();

    if (onFinished != nullptr)
        onFinished (currentToken, failure);
}

void WorkerStepRunner::timerCallback()
{
    if (! busy)
        stopTimer();
    else if (worker->hasEnded())
        noticeWorkerEnd();
    else if ((juce::int32) (juce::Time::getMillisecondCounter() - stepDeadline) > 0)
        reportFault ({ PluginFault::Kind::hung, currentStep, (limits[currentStep] + 999) / 1000 });
}

// The worker's frames may still be queued when its end is seen: the channel's
// close, which follows them, reports the crash (with the step the worker was
// in, after its picture). Should the socket stay open, the crash is reported
// after closeGraceMs anyway.
void WorkerStepRunner::noticeWorkerEnd()
{
    const auto now = juce::Time::getMillisecondCounter();

    if (! workerEndSeenAt)
        workerEndSeenAt = now;
    else if (now - *workerEndSeenAt > closeGraceMs)
        reportFault ({ PluginFault::Kind::crashed, currentStep });
}

// The worker is killed (if it still runs) and the preset's work is over. A
// worker that never reached the plug-in did not start, whatever ended it.
void WorkerStepRunner::reportFault (PluginFault fault)
{
    busy = false;
    stopTimer();
    worker.reset();

    if (fault.step == PluginStep::startingWorker && fault.kind != PluginFault::Kind::workerDidNotStart)
    {
        fault.detail = fault.kind == PluginFault::Kind::hung
                           ? "it did not answer within " + juce::String (fault.limitSeconds) + " s"
                           : juce::String ("it ended while starting");
        fault.kind = PluginFault::Kind::workerDidNotStart;
    }

    if (onFault != nullptr)
        onFault (currentToken, fault);
}

void WorkerStepRunner::postFault (PluginFault fault)
{
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<WorkerStepRunner> (this),
                                      token = currentToken, fault]
    {
        if (weakThis != nullptr && weakThis->currentToken == token && weakThis->onFault != nullptr)
            weakThis->onFault (token, fault);
    });
}
