#include "TestSupport.h"
#include "files/HostFolder.h"
#include "plugin/PluginHost.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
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
    setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
}

TempHome::~TempHome()
{
    setenv ("HOME", previousHome.toRawUTF8(), 1);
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
    file.replaceWithText (text, false, false, nullptr);
    return file;
}

ImmutableFlag::ImmutableFlag (const juce::File& fileOrFolder)
    : fd (open (fileOrFolder.getFullPathName().toRawUTF8(), O_RDONLY))
{
    if (fd >= 0 && ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0)
    {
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
    previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    getrlimit (RLIMIT_FSIZE, &previous);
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
        if (juce::Time::getMillisecondCounter() >= deadline)
            return predicate();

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
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() > 1 && fields[1].getIntValue() == (int) getpid())
            children.push_back (entry.getFile().getFileName().getIntValue());
    }

    return children;
}

std::optional<int> runTestsInChildProcess (const juce::String& filter, const std::vector<std::string>& extraEnvironment)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto filterArgument = "--gtest_filter=" + filter;
    char* const argv[] = { const_cast<char*> (self.toRawUTF8()), const_cast<char*> (filterArgument.toRawUTF8()), nullptr };

    std::vector<std::string> environment (extraEnvironment);
    environment.push_back ("ASAN_OPTIONS=" + juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {}).toStdString()
                           + ":handle_segv=0");

    const auto isSetAlready = [&environment, extras = environment.size()] (const std::string& variable)
    {
        const auto name = variable.substr (0, variable.find ('=') + 1);
        return std::any_of (environment.begin(), environment.begin() + (std::ptrdiff_t) extras,
                            [&name] (const std::string& set) { return set.rfind (name, 0) == 0; });
    };

    for (auto** variable = environ; *variable != nullptr; ++variable)
        if (! isSetAlready (*variable))
            environment.emplace_back (*variable);

    std::vector<char*> envp;

    for (auto& variable : environment)
        envp.push_back (variable.data());

    envp.push_back (nullptr);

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

#if JUCE_LINUX
static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

void prepareXForJuce()
{
   #if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler (ignoreXError);
   #endif
}
}
