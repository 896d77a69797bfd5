#pragma once

#include "PluginStepRunner.h"
#include "WorkerProcess.h"

#include <array>
#include <memory>
#include <optional>

// The time each step of a preset's plug-in work may take in a worker before
// the worker counts as hung and is killed, in milliseconds. Generous: a limit
// only has to end a plug-in that will never come back, and a slow machine
// must not lose a good plug-in to it.
struct StepTimeLimits
{
    // The size wait, settling, the redraw after a resize, the blank retries.
    static constexpr int waitsWhileShowingMs = 20 * 50 + 40 * 50 + 6 * 50 + 3 * 500;

    std::array<int, (size_t) PluginStep::beingTornDown + 1> ms {
        15000,  // startingWorker: a process, JUCE and the plug-in cache; seconds even on a loaded machine
        60000,  // beingCreated: a file scan and the factory; big instruments load sample libraries here
        30000,  // preparingToPlay: buffers, sometimes more samples
        30000,  // restoringState: a state may name samples or impulse responses to load
        10000,  // processingWarmUp: one block of 512 samples, normally microseconds
        15000,  // creatingEditor: fonts, images, OpenGL contexts
        waitsWhileShowingMs + 8000, // showingEditor: the fixed waits, then painting and the capture
        10000   // beingTornDown
    };

    int operator[] (PluginStep step) const  { return ms[(size_t) step]; }
};

// Runs each preset's plug-in work in a worker process (WorkerService), so a
// plug-in that crashes or hangs costs only its own preset. One worker serves
// preset after preset; it is replaced only after it died or hung, and killed
// by stop(). The watch: the process itself (its end is seen
// even when something else holds its socket open) and a time limit per step,
// counted from the step's report by the clock of this process. A crash is
// judged only once the messages the worker sent before it died are handled
// (its last step, a picture that makes the preset a success).
class WorkerStepRunner : public PluginStepRunner,
                         private juce::Timer
{
public:
    explicit WorkerStepRunner (juce::File workerExecutable);
    ~WorkerStepRunner() override;

    void run (juce::uint64 token, const PresetJob& job) override;
    void stop() override;

    // Tests make hangs quick to find.
    void setTimeLimits (const StepTimeLimits& newLimits)  { limits = newLimits; }

    // The worker's process id, or 0 when none runs.
    int getWorkerProcessId() const noexcept;

private:
    bool ensureWorker (juce::String& error);
    void enterStep (PluginStep step);
    void handle (const juce::ValueTree& message);
    void handleFinished (const std::optional<juce::String>& failure);
    void timerCallback() override;
    void noticeWorkerEnd();
    void reportFault (PluginFault fault);
    void postFault (PluginFault fault);

    const juce::File executable;
    StepTimeLimits limits;
    std::unique_ptr<WorkerProcess> worker;
    int workerPid = 0;

    juce::uint64 currentToken = 0;
    bool busy = false;
    PluginStep currentStep = PluginStep::startingWorker;
    juce::uint32 stepDeadline = 0;
    std::optional<juce::uint32> workerEndSeenAt;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WorkerStepRunner)
    JUCE_DECLARE_NON_COPYABLE (WorkerStepRunner)
};
