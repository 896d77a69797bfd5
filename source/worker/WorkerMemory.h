#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// How much memory a worker may keep between presets. A worker serves preset
// after preset and keeps every plug-in library it loaded (JUCE caches VST3
// modules) and whatever the plug-ins leaked, so one that keeps more than its
// bound once a preset has finished is replaced by a fresh one.
namespace WorkerMemory
{
    // The workers together keep at most this share of the machine's memory
    // between presets: the rest stays free for the presets in work (a worker
    // hosting a big instrument can take a GB while it runs, which is why
    // WorkerCount leaves the machine half its memory), the tool, the host
    // and everything else the user runs.
    inline constexpr int machineShareDivisor = 4;

    // A worker keeps about 16 MB after a fixture plug-in and 60 to 110 MB
    // after the Dragonfly reverbs (bench ProcessingQueueWorkerSoak: six such
    // workers kept 662 MB together at most); below this floor a small machine
    // would replace its workers after nearly every preset, each time paying
    // for a worker's start and the next plug-in's library load (a bound of
    // 64 MB replaced 171 workers in 300 presets and made the run 15-25 %
    // slower).
    inline constexpr int leastMegabytes = 256;

    // A worker that still keeps a GB once its plug-in is torn down holds
    // leaks rather than work, whatever the machine: a fresh one costs only
    // its start (about 30 ms).
    inline constexpr int mostMegabytes = 1024;

    // The bound of each of `workers` workers on a machine of
    // `machineMegabytes` of memory: machineMegabytes / machineShareDivisor
    // / workers, held between leastMegabytes and mostMegabytes. A worker
    // count below 1 counts as 1; an unknown memory size (0 or less) gives
    // leastMegabytes.
    int boundMegabytes (int machineMegabytes, int workers);

    // The same for this machine.
    int boundMegabytesHere (int workers);

    // The resident memory of a process, in whole MB (VmRSS of
    // /proc/<pid>/status on Linux, the task's resident size on macOS);
    // nothing when it cannot be read (no such process, another system).
    std::optional<int> residentMegabytesOf (int processId);
}
