/*
 * Gives tests control over what surrounds the code under test: a temporary HOME, host files,
 * file-system faults, a file size cap, child processes and JUCE's message loop. The helpers that
 * change process or system state do so in their constructor and put the saved state back in their
 * destructor, so overlapping ones must end in reverse order. Both ways of starting a program build
 * its environment with changedEnvironment and pass posix_spawn arrays made by pointersTo.
 * ToolProcess waits through pumpUntil, which keeps messages flowing, while runTestsInChildProcess
 * blocks in waitpid.
 */
#include "TestSupport.h"
#include "files/HostFolder.h"
#include "files/HostTextFile.h"
#include "plugin/PluginHost.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

// The message loop's single step, which JUCE's own dispatch loops use. The
// application is built without modal loops (so alert boxes really are
// asynchronous), which leaves tests no public way to run the loop for a while.
namespace juce::detail
{
// Declared here by hand, so the parameters must match JUCE's own definition; a mismatch shows up
// only when linking.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testing_support
{
namespace
{
juce::File writeTextFile (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return file;
}

// Test programs run side by side: a name found free and then created could be
// taken by two of them at once, which would share one home and delete it
// under each other. mkdtemp chooses and creates in one step.
juce::File makeTemporaryFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

    // mkdtemp replaces the six X's in place, so the string must be writable, and afterwards it
    // holds the name of the folder created.
    if (mkdtemp (pattern.data()) == nullptr)
    {
        std::perror (("mkdtemp " + pattern).c_str());
        std::abort();
    }

    return juce::File (pattern);
}
}

TempHome::TempHome()
    : root (makeTemporaryFolder ("verrin-home")),
      previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
{
    // The old HOME is already saved by the initialiser list; setting it any earlier would make the
    // destructor restore the temporary one.
    setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
}

TempHome::~TempHome()
{
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    // A test may have left files or folders read-only, and the contents of a read-only folder
    // cannot be deleted.
    root.setReadOnly (false, true);
    root.deleteRecursively();
}

juce::File TempHome::hostDirectory() const
{
    return getVerrinHostDirectory();
}

juce::File TempHome::write (const juce::String& relativePath, const juce::String& text) const
{
    return writeTextFile (root.getChildFile (relativePath), text);
}

juce::File writeHostFile (const juce::String& name, const juce::String& text)
{
    auto file = getVerrinHostDirectory().getChildFile (name);
    file.getParentDirectory().createDirectory();
    // The null line ending keeps the text's own line breaks; the default, which writeTextFile
    // uses, has JUCE rewrite them.
    file.replaceWithText (text, false, false, nullptr);
    return file;
}

ImmutableFlag::ImmutableFlag (const juce::File& fileOrFolder)
    : fd (open (fileOrFolder.getFullPathName().toRawUTF8(), O_RDONLY))
{
    if (fd >= 0 && ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0)
    {
        // The new bit goes into a copy: flags keeps the original set for the destructor, so a file
        // that was immutable before stays so.
        int immutable = flags | FS_IMMUTABLE_FL;
        applied = ioctl (fd, FS_IOC_SETFLAGS, &immutable) == 0;
    }
}

ImmutableFlag::~ImmutableFlag()
{
    if (applied)
        ioctl (fd, FS_IOC_SETFLAGS, &flags);

    if (fd >= 0)
        close (fd);
}

FileSizeLimit::FileSizeLimit (rlim_t maxBytes)
{
    // Ignored before the limit is lowered, so that no write in between can raise the signal; the
    // destructor undoes the two in the opposite order.
    previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    getrlimit (RLIMIT_FSIZE, &previous);
    // Only the soft limit drops. Lowering the hard one too would keep an unprivileged process from
    // raising it again.
    rlimit limit { maxBytes, previous.rlim_max };
    setrlimit (RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! predicate())
    {
        // The last look catches a predicate that came true since the loop's check. With a timeout
        // of 0 the predicate is asked twice and no message is dispatched.
        if (juce::Time::getMillisecondCounter() >= deadline)
            return predicate();

        // Returns at once when nothing is pending; the short sleep then keeps the wait from
        // spinning.
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}

std::vector<int> childProcesses()
{
    std::vector<int> children;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // The fourth field of /proc/<pid>/stat is the parent's id; the second,
        // the name in parentheses, may hold spaces.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // Cutting after the last parenthesis copes with names that contain one: "4711 (a) b) S
        // 4242 ..." leaves "S 4242 ...", so fields[1] is the parent, 4242.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        // The size check skips folders of /proc that have no stat file, and processes that ended
        // during the listing.
        if (fields.size() > 1 && fields[1].getIntValue() == (int) getpid())
            children.push_back (entry.getFile().getFileName().getIntValue());
    }

    return children;
}

std::string describeChildren()
{
    juce::String text;

    for (const auto pid : childProcesses())
    {
        const juce::File process ("/proc/" + juce::String (pid));
        // The first field after the name is the state, so a zombie is listed as "4711 Z" with an
        // empty command line.
        text << pid << " " << process.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false)
                                  .trim().upToFirstOccurrenceOf (" ", false, false)
             << " " << process.getChildFile ("cmdline").loadFileAsString().replaceCharacter ('\0', ' ') << "\n";
    }

    return text.toStdString();
}

namespace
{
// This process's environment after the changes ("NAME=value" sets, "NAME"
// alone removes), the changed variables first.
std::vector<std::string> changedEnvironment (const std::vector<std::string>& changes)
{
    std::vector<std::string> environment;

    for (const auto& change : changes)
        if (change.find ('=') != std::string::npos)
            environment.push_back (change);

    const auto isChanged = [&changes] (const std::string& variable)
    {
        // Without a "=", find gives npos and substr the whole string, so both forms of change
        // yield their name. With changes "A=1" and "B", the result starts with "A=1" and leaves
        // out the inherited A and B.
        const auto name = variable.substr (0, variable.find ('='));
        return std::any_of (changes.begin(), changes.end(),
                            [&name] (const std::string& change) { return change.substr (0, change.find ('=')) == name; });
    };

    for (auto** variable = environ; *variable != nullptr; ++variable)
        if (! isChanged (*variable))
            environment.emplace_back (*variable);

    return environment;
}

// The pointers lead into the strings' own buffers: the vector must outlive their use and stay
// unchanged. The closing null is the end mark posix_spawn needs.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& string : strings)
        pointers.push_back (string.data());

    pointers.push_back (nullptr);
    return pointers;
}
}

namespace
{
// The calling thread's own mount namespace, with no mount shared out of it;
// made once per thread. Why it could not be, or empty.
juce::String enterOwnMountNamespace()
{
    static thread_local bool entered = false;

    if (! entered && ::unshare (CLONE_NEWNS) != 0)
        return juce::String ("unshare: ") + describeSystemError (errno);

    // Set before the mount call, so that if that call fails, the next attempt repeats it without
    // unsharing again.
    entered = true;

    // A new namespace inherits shared propagation, through which later mounts would still reach
    // the outside.
    if (::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return juce::String ("making the mounts private: ") + describeSystemError (errno);

    return {};
}

// Fills the file system the folder is on to its last byte.
void fillUp (const juce::File& folder)
{
    const std::string block (4096, 'x');
    const auto fd = ::open (folder.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);

    while (fd >= 0 && writeAll (fd, block.data(), block.size())) {}

    ::close (fd);
}
}

FaultyFolder::FaultyFolder (const juce::File& folderToSpoil, Fault fault) : folder (folderToSpoil)
{
    if (! folder.createDirectory())
        problem = "the folder could not be created";
    else if (problem = enterOwnMountNamespace(); problem.isEmpty())
        problem = mount (fault);

    mounted = problem.isEmpty();

    // Only once the tmpfs is in place: without it, the filler would go on growing on the real
    // disk.
    if (mounted && fault == Fault::full)
        fillUp (folder);
}

juce::String FaultyFolder::mount (Fault fault)
{
    const auto path = folder.getFullPathName().toStdString();

    // With 4096-byte pages, four of fillUp's blocks take up the 16384 bytes. Files already in the
    // folder are hidden while the mount lasts.
    if (fault == Fault::full)
        return ::mount ("tmpfs", path.c_str(), "tmpfs", 0, "size=16384") == 0 ? juce::String()
                                                                               : "tmpfs: " + describeSystemError (errno);

    if (::mount (path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind mount: " + describeSystemError (errno);

    // A second call is needed because the kernel ignores MS_RDONLY when it makes a bind mount.
    if (::mount (nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
        return {};

    // Described before the unmount, which could overwrite errno.
    const auto why = "remount read-only: " + describeSystemError (errno);
    ::umount2 (path.c_str(), MNT_DETACH);
    return why;
}

FaultyFolder::~FaultyFolder()
{
    // Must run on the thread that made the mount, as the namespace belongs to that thread.
    // MNT_DETACH works even while files in the folder are open.
    if (mounted)
        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
}

std::optional<int> runTestsInChildProcess (const juce::String& filter, const std::vector<std::string>& extraEnvironment)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto filterArgument = "--gtest_filter=" + filter;
    char* const argv[] = { const_cast<char*> (self.toRawUTF8()), const_cast<char*> (filterArgument.toRawUTF8()), nullptr };

    // A shard of this program would hand its share to the child too, which
    // must run the test its filter names whatever the shard.
    auto changes = extraEnvironment;
    changes.insert (changes.end(), { "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX" });
    // Appended last, so that it overrides a handle_segv already among the inherited options.
    changes.push_back ("ASAN_OPTIONS=" + juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {}).toStdString()
                       + ":handle_segv=0");
    auto environment = changedEnvironment (changes);
    auto envp = pointersTo (environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t child = 0;
    const auto spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);

    int status = 0;

    if (spawned != 0 || waitpid (child, &status, 0) != child)
        return std::nullopt;

    return status;
}

ToolProcess::ToolProcess (const juce::String& program, const juce::StringArray& arguments,
                          const std::vector<std::string>& environmentChanges)
    : outputFile (juce::File::createTempFile (".out")), errorFile (juce::File::createTempFile (".err"))
{
    std::vector<std::string> argumentStrings { program.toStdString() };

    for (const auto& argument : arguments)
        argumentStrings.push_back (argument.toStdString());

    auto argv = pointersTo (argumentStrings);
    auto environment = changedEnvironment (environmentChanges);
    auto envp = pointersTo (environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Files rather than pipes: a pipe nobody reads would fill up and block the tool.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    pid_t child = 0;

    if (posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        pid = child;

    posix_spawn_file_actions_destroy (&actions);
}

ToolProcess::~ToolProcess()
{
    if (started() && ! reaped)
    {
        ::kill (pid, SIGKILL);
        // Reaps the process, so that it does not linger as a zombie in childProcesses().
        waitpid (pid, nullptr, 0);
    }

    outputFile.deleteFile();
    errorFile.deleteFile();
}

void ToolProcess::signal (int signalNumber) const
{
    // Once reaped, the id may be given to another process, which the signal would then hit.
    if (started() && ! reaped)
        ::kill (pid, signalNumber);
}

int ToolProcess::waitForExit (int timeoutMs)
{
    if (! started() || reaped)
        return -1;

    int status = 0;
    // The call that returns pid also reaps the process, and a further one would fail. pumpUntil
    // never asks again after a true answer, so status stays valid.
    const auto exited = [&] { return waitpid (pid, &status, WNOHANG) == pid; };

    if (! pumpUntil (exited, timeoutMs))
    {
        ::kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }

    reaped = true;
    // A tool that exits with 3 gives 3; one ended by a signal, including the SIGKILL above, gives
    // -1.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

#if JUCE_LINUX
static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

void prepareXForJuce()
{
   #if JUCE_LINUX
    // Has to come before any other Xlib call, so prepareXForJuce must run before JUCE is
    // initialised.
    XInitThreads();
    XSetErrorHandler (ignoreXError);
   #endif
}
}
