#pragma once

#include "worker/PluginJob.h"
#include "capture/ThumbnailGenerator.h"

#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/types.h>

// How long a worker may take over each step of a preset before it counts as
// hung and is killed. Generous on purpose: a limit only has to end a plug-in
// that will never come back, and a slow machine must not lose a good plug-in.
//
// A blocking plug-in call (creating, preparing, restoring, the warm-up block,
// the editor's creation, the teardown) gets its limit from the moment its step
// began. Showing the editor is a wait: the worker's message thread sends a
// sign of life at each tick of its timer, so the limit counts from the last
// sign (a thread that stopped is found quickly, however long the waits are
// stretched by a busy machine or a slow paint), with a cap from the step's
// start that no real editor comes near.
struct StepLimit
{
    int fromStartMs = 0;
    int fromLastSignMs = 0;   // 0: the step is one blocking call
};

struct StepTimeLimits
{
    // The fixed waits of an editor on screen: its size, settling, the redraw
    // after a resize, the blank retries.
    static constexpr int waitsWhileShowingMs =
        (EditorWaits::sizeWaitTicks + EditorWaits::settlingTicks + EditorWaits::redrawTicks) * EditorWaits::timerIntervalMs
        + ThumbnailGenerator::blankRetries * ThumbnailGenerator::blankRetryDelayMs;

    std::array<StepLimit, (size_t) PluginStep::beingTornDown + 1> steps {{
        { 15000 },  // startingWorker: a process and JUCE; seconds even on a loaded machine
        { 60000 },  // beingCreated: a file scan and the factory; big instruments load sample libraries here
        { 30000 },  // preparingToPlay: buffers, sometimes more samples
        { 30000 },  // restoringState: a state may name samples or impulse responses to load
        { 10000 },  // processingWarmUp: one small block, normally microseconds
        { 15000 },  // creatingEditor: fonts, images, OpenGL contexts
        // showingEditor: a paint takes milliseconds, a slow one a second or two,
        // so 8 s without a tick means the thread has stopped; the cap from the
        // start is a backstop far beyond the fixed waits.
        { 25 * waitsWhileShowingMs, 8000 },
        { 10000 }   // beingTornDown: editor, releaseResources, instance
    }};

    const StepLimit& operator[] (PluginStep step) const  { return steps[(size_t) step]; }
    StepLimit& operator[] (PluginStep step)              { return steps[(size_t) step]; }
};

// The limit, in milliseconds, that a step has run past: the time since the
// step began against fromStartMs, and for a waiting step the time since the
// last sign of life against fromLastSignMs. Nothing while both hold.
std::optional<int> findPassedLimit (const StepLimit& limit, juce::uint32 sinceStartMs, juce::uint32 sinceLastSignMs);

// Watches one worker process from a thread of its own, so that nothing that
// holds up the tool's message thread can hold up the watch:
// - the time limits of the step in progress, from the times its messages
//   arrived (noteArrival, called by the connection's reading thread); a worker
//   past its limit is killed with everything it started (its process group);
// - the end of the process: what it started goes too, then it is reaped and
//   onEnded is posted to the message thread;
// - a connection that something outside the group keeps open: once the
//   worker has ended, closeConnection is called after a grace period, so the
//   frames the worker sent are still read and the end is not missed.
class WorkerWatch : private juce::Thread
{
public:
    struct Hang
    {
        PluginStep step;
        int limitSeconds;
    };

    // What ended the process, once it has ended.
    struct End
    {
        int waitStatus = 0;          // as waitpid gives it
        bool killedByTool = false;   // a hang, a broken message, or kill()
        std::optional<Hang> hang;
    };

    WorkerWatch (pid_t processId, StepTimeLimits limits, std::function<void()> closeConnection);
    ~WorkerWatch() override;

    // Message thread: a job begins at this step, or has ended.
    void beginJob (PluginStep step);
    void endJob();

    // Any thread: a message of the worker arrived; the step it reports, if any.
    void noteArrival (std::optional<PluginStep> step, bool jobFinished);

    // Kills the process group now (the tool's own decision); the end follows.
    void kill();

    // Posted to the message thread once the process is reaped; set it before
    // the process can end, right after construction.
    std::function<void()> onEnded;

    std::optional<End> getEnd() const;

    // Kills the process group if the process still runs, and reaps it.
    void finish();

private:
    void run() override;
    void checkProcess();
    bool reapIfEnded();
    void checkLimits (juce::uint32 now);

    const pid_t pid;
    const StepTimeLimits limits;
    const std::function<void()> closeConnection;

    mutable std::mutex lock;
    bool busy = false;
    PluginStep step = PluginStep::startingWorker;
    juce::uint32 stepStartedAt = 0, lastSignAt = 0, endedAt = 0;
    bool killedByTool = false, connectionClosed = false;
    std::optional<Hang> hang;
    std::optional<End> end;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WorkerWatch)
    JUCE_DECLARE_NON_COPYABLE (WorkerWatch)
};

// A process group, all of it; false when it no longer exists.
bool killProcessGroup (pid_t groupId);
