// How much memory a worker may keep between presets, and how much a process
// keeps. The runner that replaces a worker past its bound is tested with real
// workers in WorkerStepRunnerTests (PastItsMemoryBound).
#include "worker/WorkerMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

// A quarter of the machine shared among the workers, within the floor and
// the ceiling.
TEST (WorkerMemory, BoundIsAShareOfTheMachineWithinItsLimits)
{
    struct Case
    {
        int machineMegabytes, workers, bound;
    };

    const Case cases[] = {
        { 16384, 6, 682 },    // 16 GB and the default count
        { 24105, 6, 1004 },   // this machine
        { 8192,  4, 512 },    // 8 GB, where WorkerCount's default is 4
        { 8192,  1, 1024 },   // the ceiling
        { 65536, 6, 1024 },
        { 2048,  1, 512 },
        { 4096,  8, 256 },    // the floor
        { 1024,  1, 256 },
        { 16384, 64, 256 },
        { 2048,  0, 512 },    // no workers counts as one
        { 2048,  -3, 512 },
        { 0,     6, 256 },    // the machine's memory unknown
        { -1,    1, 256 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.machineMegabytes) + " MB, " + std::to_string (c.workers) + " workers");
        EXPECT_EQ (WorkerMemory::boundMegabytes (c.machineMegabytes, c.workers), c.bound);
    }
}

// Memory written counts at once, in this process and in another; a process
// that is gone, or no process, has none to read.
TEST (WorkerMemory, ResidentMemoryIsReadFromTheProcess)
{
    constexpr int megabytes = 64;
    const auto before = WorkerMemory::residentMegabytesOf (getpid());
    ASSERT_TRUE (before.has_value());
    EXPECT_GT (*before, 0);

    const auto bytes = (size_t) megabytes * 1024 * 1024;
    const auto block = std::make_unique<char[]> (bytes);
    std::memset (block.get(), 1, bytes);
    const auto after = WorkerMemory::residentMegabytesOf (getpid());
    ASSERT_TRUE (after.has_value());
    EXPECT_GE (*after - *before, megabytes - 4);

    int ends[2];
    ASSERT_EQ (pipe (ends), 0);
    const auto child = fork();

    if (child == 0)
    {
        char byte;
        close (ends[1]);
        [[maybe_unused]] const auto got = read (ends[0], &byte, 1);
        _exit (0);
    }

    close (ends[0]);
    const auto ofChild = WorkerMemory::residentMegabytesOf (child);
    close (ends[1]);
    waitpid (child, nullptr, 0);

    ASSERT_TRUE (ofChild.has_value());
    EXPECT_GT (*ofChild, 0);
    EXPECT_FALSE (WorkerMemory::residentMegabytesOf (child).has_value());
    EXPECT_FALSE (WorkerMemory::residentMegabytesOf (0).has_value());
    EXPECT_FALSE (WorkerMemory::residentMegabytesOf (-1).has_value());
}
