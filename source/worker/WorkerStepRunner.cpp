#include "worker/WorkerStepRunner.h"
#include "worker/WorkerMemory.h"
#include "files/LogLine.h"

#include <csignal>
#include <cstring>
#include <sys/wait.h>

namespace
{
juce::String signalName (int signalNumber)
{
    switch (signalNumber)
    {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS:  return "SIGBUS";
        case SIGILL:  return "SIGILL";
        case SIGFPE:  return "SIGFPE";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS:  return "SIGSYS";
        case SIGKILL: return "SIGKILL";
        case SIGTERM: return "SIGTERM";
        case SIGINT:  return "SIGINT";
        case SIGHUP:  return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        default:      return "signal " + juce::String (signalNumber);
    }
}
}

juce::String describeWaitStatus (int waitStatus)
{
    if (WIFSIGNALED (waitStatus))
        return signalName (WTERMSIG (waitStatus));

    return "exit code " + juce::String (WEXITSTATUS (waitStatus));
}

bool wasEndedFromOutside (int waitStatus, bool killedByTool)
{
    if (! WIFSIGNALED (waitStatus))
        return false;

    const auto signalNumber = WTERMSIG (waitStatus);
    return signalNumber == SIGTERM || signalNumber == SIGINT || signalNumber == SIGHUP
        || (signalNumber == SIGKILL && ! killedByTool);
}

//==============================================================================
WorkerStepRunner::WorkerStepRunner (juce::File workerExecutable, int memoryBound)
    : executable (std::move (workerExecutable)), memoryBoundMegabytes (memoryBound)
{
}

WorkerStepRunner::~WorkerStepRunner()
{
    stop();
}

int WorkerStepRunner::getWorkerProcessId() const noexcept
{
    return worker != nullptr ? worker->getProcessId() : 0;
}

void WorkerStepRunner::run (juce::uint64 token, const PresetJob& job)
{
    currentToken = token;
    pictureArrived = false;
    dropWorkerThatEnded();
    const bool freshWorker = worker == nullptr;

    if (const auto started = ensureWorker(); ! started)
    {
        postFault ({ PluginFault::Kind::workerDidNotStart, PluginStep::startingWorker, 0, started.getReason() });
        return;
    }

    // The send happens on the channel's own thread: a worker that does not
    // read cannot hold up this one, and the watch ends it.
    if (! worker->getChannel().sendInBackground (WorkerProtocol::makeJob (token, job), WorkerProtocol::maxFrameBytesToWorker))
    {
        postFault ({ PluginFault::Kind::jobRefused, PluginStep::startingWorker, 0,
                     "Preset's plugin state is too large for a worker process: "
                         + juce::String ((double) job.pluginState.getSize() / (1024.0 * 1024.0), 1) + " MB" });
        return;
    }

    busy = true;
    currentStep = freshWorker ? PluginStep::startingWorker : PluginStep::beingCreated;
    record.servedPlugins.add (pluginEntryFor (job.pluginPath, job.pluginName));
    worker->getWatch().beginJob (currentStep);
}

void WorkerStepRunner::stop()
{
    busy = false;
    worker.reset();
}

// A worker that ended, lost its connection or sent a broken message between
// presets serves no more; what it had served is said with the next preset.
void WorkerStepRunner::dropWorkerThatEnded()
{
    if (worker == nullptr || ! (record.ended || record.connectionClosed || record.brokenMessage))
        return;

    if (const auto end = worker->getWatch().getEnd(); end && ! end->killedByTool && onLog != nullptr)
        onLog (currentToken, warningLine ("The worker process ended between presets (", describeWaitStatus (end->waitStatus),
                                          "); it had run: ", record.servedPlugins.joinIntoString (", ")));

    retireWorker();
}

// A worker keeps every plug-in library it loaded and whatever the plug-ins
// leaked; one past its bound serves no more, and nothing it ran is blamed.
void WorkerStepRunner::retireIfPastMemoryBound()
{
    const auto used = WorkerMemory::residentMegabytesOf (worker->getProcessId());

    if (! used || *used <= memoryBoundMegabytes)
        return;

    if (onLog != nullptr)
        onLog (currentToken, joinLogLine ("Worker retired after using ", *used, " MB (a worker may keep ",
                                          memoryBoundMegabytes, " MB); the next preset gets a fresh worker"));

    retireWorker();
}

// The worker may be ending from inside one of its own callbacks (its channel's
// or its watch's), so it goes on a later pass of the message loop. It has
// ended by then, or it is killed and reaped there.
void WorkerStepRunner::retireWorker()
{
    juce::MessageManager::callAsync ([retired = std::shared_ptr<WorkerProcess> (std::move (worker))] {});
}

Expected<WorkerProcess*> WorkerStepRunner::ensureWorker()
{
    if (worker != nullptr)
        return worker.get();

    auto launched = WorkerProcess::launch (executable, limits, settle);

    if (! launched)
        return Expected<WorkerProcess*>::failure (launched.getReason());

    worker = std::move (*launched);
    record = WorkerRecord { record.number + 1, false, false, false, {} };
    listenTo (*worker, record.number);
    return worker.get();
}

// An event comes on a later pass of the message loop than the one that
// raised it; by then its worker may have been replaced (its end and the end
// of its connection arrive one at a time, and the first may retire it), so
// each event says which worker raised it, and only the current one's count.
void WorkerStepRunner::listenTo (WorkerProcess& process, juce::uint64 number)
{
    const auto ifCurrent = [this, number] (auto call)
    {
        return [this, number, call] (const auto&... arguments)
        {
            if (isCurrentWorker (number))
                call (arguments...);
        };
    };

    auto& channel = process.getChannel();
    channel.onMessage = ifCurrent ([this] (const juce::ValueTree& message) { handle (message); });
    channel.onClosed = ifCurrent ([this] { record.connectionClosed = true; judgeIfOver(); });
    channel.onBroken = ifCurrent ([this] { record.connectionClosed = true; handleBroken(); });
    process.getWatch().onEnded = ifCurrent ([this] { record.ended = true; judgeIfOver(); });
}

bool WorkerStepRunner::isCurrentWorker (juce::uint64 number) const noexcept
{
    return worker != nullptr && record.number == number;
}

void WorkerStepRunner::handle (const juce::ValueTree& tree)
{
    if (record.brokenMessage)
        return;

    const auto message = WorkerProtocol::readWorkerMessage (tree);

    if (! message || ! accept (*message))
        handleBroken();
}

// False when the message is not one the worker may send now.
bool WorkerStepRunner::accept (const WorkerProtocol::WorkerMessage& message)
{
    using Kind = WorkerProtocol::WorkerMessage::Kind;

    if (! busy || message.token != currentToken)
        return false;

    switch (message.kind)
    {
        case Kind::alive:
            return true;

        case Kind::step:
            if (message.step < currentStep)
                return false;

            currentStep = message.step;
            return true;

        case Kind::log:
            if (onLog != nullptr)
                onLog (currentToken, message.text);

            return true;

        case Kind::picture:
            if (std::exchange (pictureArrived, true))
                return false;

            if (onPicture != nullptr)
                onPicture (currentToken, message.picture);

            return true;

        case Kind::finished:
            busy = false;
            worker->getWatch().endJob();
            retireIfPastMemoryBound();

            if (onFinished != nullptr)
                onFinished (currentToken, message.result);

            return true;
    }

    return false;
}

// Only plug-in code in the worker writes what a worker does not send.
void WorkerStepRunner::handleBroken()
{
    if (worker == nullptr)
        return;

    record.brokenMessage = true;
    worker->getWatch().kill();
    judgeIfOver();
}

// Between presets nothing is judged: the next run() replaces the worker. A
// preset in work keeps busy until its verdict, so an end that is not yet
// known leaves it to the event that brings it.
void WorkerStepRunner::judgeIfOver()
{
    if (worker == nullptr || ! busy || ! record.ended || ! record.connectionClosed)
        return;

    const auto end = worker->getWatch().getEnd();

    if (! end)
        return;

    busy = false;
    auto fault = describeEnd (*end);
    record.servedPlugins.removeRange (record.servedPlugins.size() - 1, 1);
    fault.servedBefore = record.servedPlugins;
    retireWorker();

    if (onFault != nullptr)
        onFault (currentToken, fault);
}

// A worker that never reached the plug-in did not start, whatever ended it.
PluginFault WorkerStepRunner::describeEnd (const WorkerWatch::End& end) const
{
    PluginFault fault { PluginFault::Kind::crashed, currentStep, 0, describeWaitStatus (end.waitStatus) };

    if (record.brokenMessage)
        fault.kind = PluginFault::Kind::brokenMessage;
    else if (end.hang)
        fault = { PluginFault::Kind::hung, end.hang->step, end.hang->limitSeconds, {} };
    else if (wasEndedFromOutside (end.waitStatus, end.killedByTool))
        return { PluginFault::Kind::endedFromOutside, currentStep, 0, fault.detail };

    if (fault.step != PluginStep::startingWorker)
        return fault;

    if (fault.kind == PluginFault::Kind::hung)
        return { PluginFault::Kind::workerDidNotStart, fault.step, 0, "it did not answer within " + juce::String (fault.limitSeconds) + " s" };

    return { PluginFault::Kind::workerDidNotStart, fault.step, 0,
             fault.kind == PluginFault::Kind::brokenMessage ? "it sent a broken message while starting"
                                                             : "it ended while starting (" + fault.detail + ")" };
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
