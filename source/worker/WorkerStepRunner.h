#pragma once

#include "worker/PluginStepRunner.h"
#include "worker/WorkerProcess.h"

#include <memory>
#include <optional>

// Runs each preset's plug-in work in a worker process (WorkerService), so a
// plug-in that crashes, hangs or writes into the worker's connection costs
// only its own preset. One worker serves preset after preset; it is replaced
// after it ended, and killed by stop(). Its watch (WorkerWatch) keeps the
// time limits and sees its end on a thread of its own.
//
// Nothing the worker sends is trusted: a message that is not exactly what a
// worker sends at that moment (another preset's token, a step backwards, a
// second picture, anything while no preset runs) kills the worker, and the
// preset fails with a broken message.
//
// A preset's fault is judged once both the worker's end (its wait status)
// and the end of its connection (after every frame it sent) are in: its last
// step and a picture it sent before it died count. Each of those events
// belongs to the worker that raised it: a worker replaced before all of its
// events came in changes nothing for the next one.
//
// A worker that keeps more resident memory than memoryBoundMegabytes once a
// preset has finished (WorkerMemory) is replaced too, and the next preset
// gets a fresh worker, as after a fault.
class WorkerStepRunner : public PluginStepRunner
{
public:
    WorkerStepRunner (juce::File workerExecutable, int memoryBoundMegabytes);
    ~WorkerStepRunner() override;

    void run (juce::uint64 token, const PresetJob& job) override;
    void stop() override;
    bool runsPluginsInThisProcess() const override  { return false; }

    // Tests make hangs quick to find; from the next worker on.
    void setTimeLimits (const StepTimeLimits& newLimits)  { limits = newLimits; }

    // How the settling waits of its presets end; from the next worker on.
    void setSettleMode (SettleMode mode)  { settle = mode; }

    // Tests set a bound of their own; from the next finished preset on.
    void setMemoryBound (int megabytes)  { memoryBoundMegabytes = megabytes; }

    // The worker's process id, or 0 when none runs.
    int getWorkerProcessId() const noexcept;

private:
    Expected<WorkerProcess*> ensureWorker();
    void listenTo (WorkerProcess& process, juce::uint64 number);
    bool isCurrentWorker (juce::uint64 number) const noexcept;
    void dropWorkerThatEnded();
    void retireIfPastMemoryBound();
    void retireWorker();
    void handle (const juce::ValueTree& message);
    bool accept (const WorkerProtocol::WorkerMessage& message);
    void handleBroken();
    void judgeIfOver();
    PluginFault describeEnd (const WorkerWatch::End& end) const;
    void postFault (PluginFault fault);

    const juce::File executable;
    StepTimeLimits limits;
    SettleMode settle = SettleMode::untilStill;
    int memoryBoundMegabytes;
    std::unique_ptr<WorkerProcess> worker;

    juce::uint64 currentToken = 0;
    bool busy = false;
    PluginStep currentStep = PluginStep::startingWorker;
    bool pictureArrived = false;

    // The current worker: its number among the workers this runner started,
    // what it did (ended and reaped, its connection closed, a broken message
    // seen) and the plug-ins it served, the current one last. A new worker
    // starts with a new record.
    struct WorkerRecord
    {
        juce::uint64 number = 0;
        bool ended = false, connectionClosed = false, brokenMessage = false;
        juce::StringArray servedPlugins;
    };

    WorkerRecord record;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WorkerStepRunner)
    JUCE_DECLARE_NON_COPYABLE (WorkerStepRunner)
};

// How a wait status reads in a log line: "SIGSEGV", "exit code 3".
juce::String describeWaitStatus (int waitStatus);

// True when the status is a signal that only someone outside ends a process
// with: SIGTERM, SIGINT, SIGHUP, or a SIGKILL the tool did not send.
bool wasEndedFromOutside (int waitStatus, bool killedByTool);
