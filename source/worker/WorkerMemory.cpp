/*
 * Works out how much memory each worker may keep and reads how much a process holds now.
 */
#include "worker/WorkerMemory.h"

#include <fstream>
#include <string>

#if JUCE_MAC
 #include <libproc.h>
#endif

namespace WorkerMemory
{
int boundMegabytes (int machineMegabytes, int workers)
{
    // With 8192 MB and 6 workers, 2048 / 6 gives 341; with 4096 MB the share of 170 is raised to
    // 256.
    const auto share = juce::jmax (0, machineMegabytes) / machineShareDivisor / juce::jmax (1, workers);
    return juce::jlimit (leastMegabytes, mostMegabytes, share);
}

int boundMegabytesHere (int workers)
{
    return boundMegabytes (juce::SystemStats::getMemorySizeInMegabytes(), workers);
}

std::optional<int> residentMegabytesOf (int processId)
{
    if (processId <= 0)
        return std::nullopt;

   #if JUCE_MAC
    proc_taskinfo info {};

    // The call returns the number of bytes it filled in, so anything but the full size is a
    // failure.
    if (proc_pidinfo (processId, PROC_PIDTASKINFO, 0, &info, (int) sizeof (info)) != (int) sizeof (info))
        return std::nullopt;

    return (int) (info.pti_resident_size / (1024 * 1024));
   #elif JUCE_LINUX
    std::ifstream status ("/proc/" + std::to_string (processId) + "/status");

    // The line gives kB, so 204800 becomes 200 MB.
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return (int) (std::stoll (line.substr (6)) / 1024);

    return std::nullopt;
   #else
    return std::nullopt;
   #endif
}
}
