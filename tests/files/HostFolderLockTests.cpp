// The lock that keeps a second copy of the tool out of a host folder: taken
// once at a time, never left behind by a process that died, and never held by
// the processes the holder starts.
#include "files/HostFolderLock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace
{
const char* const killedHolderVariable = "VERRIN_LOCK_KILLED_HOLDER";
}

TEST (HostFolderLock, OneHolderAtATime)
{
    const testing_support::TempHome home;
    const HostFolder folder;
    ASSERT_TRUE (folder.getDirectory().createDirectory());

    HostFolderLock first;
    EXPECT_FALSE (first.isHeld());
    EXPECT_EQ (first.take (folder), HostFolderLock::Outcome::taken);
    EXPECT_TRUE (first.isHeld());
    EXPECT_EQ (first.take (folder), HostFolderLock::Outcome::taken);
    EXPECT_TRUE (folder.getLockFile().existsAsFile());

    {
        HostFolderLock second;
        EXPECT_EQ (second.take (folder), HostFolderLock::Outcome::heldByAnother);
        EXPECT_FALSE (second.isHeld());
    }

    // Another host folder has a lock of its own.
    const HostFolder other (home.home().getChildFile ("Other"));
    ASSERT_TRUE (other.getDirectory().createDirectory());
    HostFolderLock third;
    EXPECT_EQ (third.take (other), HostFolderLock::Outcome::taken);

}

// A lock let go of is there to take again; its file stays.
TEST (HostFolderLock, LetGoOfWithItsObject)
{
    const testing_support::TempHome home;
    const HostFolder folder;
    ASSERT_TRUE (folder.getDirectory().createDirectory());

    for (int i = 0; i < 2; ++i)
    {
        HostFolderLock lock;
        EXPECT_EQ (lock.take (folder), HostFolderLock::Outcome::taken) << i;
    }

    EXPECT_TRUE (folder.getLockFile().existsAsFile());
}

// Where no lock can be had, the lock says so and creates nothing: a folder
// that is not there, or a lock file that is a link (which could make the tool
// create a file anywhere).
TEST (HostFolderLock, NoLockWhereNoneCanBeHad)
{
    const testing_support::TempHome home;
    const HostFolder folder;

    HostFolderLock lock;
    EXPECT_EQ (lock.take (folder), HostFolderLock::Outcome::unavailable);
    EXPECT_FALSE (folder.getDirectory().exists());

    ASSERT_TRUE (folder.getDirectory().createDirectory());
    const auto target = home.home().getChildFile ("elsewhere.lock");
    ASSERT_TRUE (target.createSymbolicLink (folder.getLockFile(), true));
    EXPECT_EQ (lock.take (folder), HostFolderLock::Outcome::unavailable);
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (lock.isHeld());
}

// Runs only in the kill test's child process: takes the lock and dies with it.
TEST (HostFolderLockKilledHolder, DiesHoldingTheLock)
{
    if (std::getenv (killedHolderVariable) == nullptr)
        GTEST_SKIP() << "runs in the kill test's child process";

    HostFolderLock lock;
    ASSERT_EQ (lock.take (HostFolder()), HostFolderLock::Outcome::taken);
    std::raise (SIGKILL);
}

TEST (HostFolderLock, AHolderKilledLeavesItFree)
{
    const testing_support::TempHome home;
    ASSERT_TRUE (HostFolder().getDirectory().createDirectory());

    const auto status = testing_support::runTestsInChildProcess ("HostFolderLockKilledHolder.DiesHoldingTheLock",
                                                                 { std::string (killedHolderVariable) + "=1" });
    ASSERT_TRUE (status.has_value());
    ASSERT_TRUE (WIFSIGNALED (*status)) << "the child did not die holding the lock: status " << WEXITSTATUS (*status);
    ASSERT_EQ (WTERMSIG (*status), SIGKILL);
    ASSERT_TRUE (HostFolder().getLockFile().existsAsFile());

    HostFolderLock lock;
    EXPECT_EQ (lock.take (HostFolder()), HostFolderLock::Outcome::taken);
}

// A process the holder starts (a worker) does not inherit the lock: once the
// holder lets go, the folder is free while that process still runs.
TEST (HostFolderLock, ProcessesTheHolderStartsDoNotKeepIt)
{
    const testing_support::TempHome home;
    ASSERT_TRUE (HostFolder().getDirectory().createDirectory());

    auto holder = std::make_unique<HostFolderLock>();
    ASSERT_EQ (holder->take (HostFolder()), HostFolderLock::Outcome::taken);

    // Started as the tool starts its workers (posix_spawn, which returns
    // once the child has run its program).
    testing_support::ToolProcess child ("/bin/sleep", { "30" });
    ASSERT_TRUE (child.started());
    holder.reset();

    HostFolderLock next;
    EXPECT_EQ (next.take (HostFolder()), HostFolderLock::Outcome::taken);
    EXPECT_EQ (child.waitForExit (0), -1) << "the child ended early";
}
