#include "files/HostFolderLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// A lock file the user may not write (a host folder shared read-only) still
// takes a lock: flock needs no write access.
int openLockFile (const juce::File& file)
{
    const auto path = file.getFullPathName().toRawUTF8();
    const auto fd = ::open (path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    return fd >= 0 ? fd : ::open (path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}
}

HostFolderLock::~HostFolderLock()
{
    if (fd >= 0)
        ::close (fd);
}

HostFolderLock::Outcome HostFolderLock::take (const HostFolder& folder)
{
    if (isHeld())
        return Outcome::taken;

    // In a folder that is not there, the file cannot be created either.
    const auto opened = openLockFile (folder.getLockFile());

    if (opened < 0)
        return Outcome::unavailable;

    int result;

    do
        result = ::flock (opened, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    if (result == 0)
    {
        fd = opened;
        return Outcome::taken;
    }

    const auto error = errno;
    ::close (opened);
    return error == EWOULDBLOCK ? Outcome::heldByAnother : Outcome::unavailable;
}
