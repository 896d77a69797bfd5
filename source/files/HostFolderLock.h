#pragma once

#include "files/HostFolder.h"

#include <juce_core/juce_core.h>

// Keeps two copies of the tool (a window and a command line, or two command
// lines) from working in one host folder at once: the copy that works there
// holds an advisory lock (flock) on the folder's lock file. The kernel lets
// go of it when the process ends, however it ends (a crash, SIGKILL), so a
// copy that died never keeps the others out; the file stays behind, empty,
// and means nothing by itself. The descriptor is closed on exec, so the
// workers the tool starts never hold the lock.
//
// Two objects on one file exclude each other within one process too: each
// opens the file on its own, and flock locks belong to the open file.
class HostFolderLock
{
public:
    enum class Outcome
    {
        taken,          // this object holds the lock
        heldByAnother,  // another copy holds it
        unavailable     // no lock to be had: the file cannot be opened or created, or the file system has no locks
    };

    HostFolderLock() = default;
    ~HostFolderLock();

    // Takes the lock of the folder without waiting; the lock file is created
    // when missing, never its folder. Taking it again while held is taken.
    Outcome take (const HostFolder& folder);

    bool isHeld() const noexcept  { return fd >= 0; }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (HostFolderLock)
};
