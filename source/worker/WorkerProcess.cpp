#include "worker/WorkerProcess.h"
#include "files/LogLine.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// GCC marks a build with AddressSanitizer by __SANITIZE_ADDRESS__, clang only
// through __has_feature.
#if defined (__SANITIZE_ADDRESS__)
 #define VERRIN_ADDRESS_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define VERRIN_ADDRESS_SANITIZER 1
 #endif
#endif

namespace
{
// The environment the worker starts with: the tool's own. In a build with
// AddressSanitizer, a plug-in's SIGSEGV in the worker must stay a crash that the
// tool sees and handles, not a sanitizer report about someone else's code.
std::vector<std::string> makeWorkerEnvironment()
{
    std::vector<std::string> environment;

    for (auto** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back (*variable);

   #if defined (VERRIN_ADDRESS_SANITIZER)
    auto options = std::find_if (environment.begin(), environment.end(),
                                 [] (const std::string& v) { return v.rfind ("ASAN_OPTIONS=", 0) == 0; });

    if (options == environment.end())
        environment.emplace_back ("ASAN_OPTIONS=handle_segv=0");
    else
        *options += ":handle_segv=0";
   #endif

    return environment;
}

// Where the worker's standard error goes: nowhere, except in a sanitized build
// run with VERRIN_WORKER_REPORTS set to a folder, where a report of the
// sanitizers (which do not all follow log_path) must not be lost.
std::string chooseErrorFile()
{
   #if defined (VERRIN_ADDRESS_SANITIZER)
    static int workersStarted = 0;
    const auto folder = juce::SystemStats::getEnvironmentVariable ("VERRIN_WORKER_REPORTS", {});

    if (folder.isNotEmpty())
        return (folder + "/worker-stderr." + juce::String (getpid()) + "." + juce::String (++workersStarted)).toStdString();
   #endif

    return "/dev/null";
}

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& text : strings)
        pointers.push_back (text.data());

    pointers.push_back (nullptr);
    return pointers;
}

// Standard streams to /dev/null, the socket on workerSocketFd, every other
// descriptor closed; a process group of its own, so that the signals of the
// tool's terminal (Ctrl-C, a closed terminal) reach only the tool, which ends
// its worker itself: a worker they killed would pass for a crashed plug-in.
void setUpProcess (posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes, int childEnd,
                   const std::string& errorFile)
{
    for (const int stream : { STDIN_FILENO, STDOUT_FILENO })
        posix_spawn_file_actions_addopen (&actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);

    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);

    posix_spawn_file_actions_adddup2 (&actions, childEnd, workerSocketFd);
    posix_spawnattr_setpgroup (&attributes, 0);

   #if JUCE_MAC
    posix_spawn_file_actions_addinherit_np (&actions, workerSocketFd);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_CLOEXEC_DEFAULT);
   #else
    posix_spawn_file_actions_addclosefrom_np (&actions, workerSocketFd + 1);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
   #endif
}
}

Expected<std::unique_ptr<WorkerProcess>> WorkerProcess::launch (const juce::File& executable,
                                                               const StepTimeLimits& limits, SettleMode settle)
{
    using Launched = Expected<std::unique_ptr<WorkerProcess>>;
    int ends[2];

    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return Launched::failure ("no socket for the worker: " + juce::String (strerror (errno)));

    std::vector<std::string> arguments { executable.getFullPathName().toStdString(), workerArgument,
                                         std::to_string (workerSocketFd), std::to_string (getpid()) };

    if (settle != SettleMode::untilStill)
        arguments.insert (arguments.end(), { settleArgument, nameOf (settle) });

    auto environment = makeWorkerEnvironment();
    auto argv = pointersTo (arguments);
    auto envp = pointersTo (environment);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);
    const auto errorFile = chooseErrorFile();
    setUpProcess (actions, attributes, ends[1], errorFile);

    pid_t child = 0;
    const auto result = posix_spawn (&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (ends[1]);

    if (result != 0)
    {
        ::close (ends[0]);
        return Launched::failure ("could not run " + executable.getFullPathName() + ": " + juce::String (strerror (result)));
    }

    return std::unique_ptr<WorkerProcess> (new WorkerProcess (child, ends[0], limits));
}

WorkerProcess::WorkerProcess (pid_t processId, int socketFd, const StepTimeLimits& limits)
    : pid (processId),
      watch (std::make_unique<WorkerWatch> (pid, limits, [socketFd] { ::shutdown (socketFd, SHUT_RDWR); })),
      channel (std::make_unique<WorkerChannel> (socketFd, WorkerProtocol::maxFrameBytesFromWorker,
                                                [watch = watch.get()] (const juce::ValueTree& message)
                                                {
                                                    return noteArrival (*watch, message);
                                                }))
{
}

// The watch's thread ends (and the worker with its group) before the channel
// closes the socket that the watch may shut down; the channel's reading
// thread, which tells the watch what arrives, ends before the watch goes.
WorkerProcess::~WorkerProcess()
{
    watch->finish();
    channel.reset();
    watch.reset();
}

bool noteArrival (WorkerWatch& watch, const juce::ValueTree& tree)
{
    using Kind = WorkerProtocol::WorkerMessage::Kind;
    const auto message = WorkerProtocol::readWorkerMessage (tree);

    // A broken message goes on to the message thread, which ends the worker.
    if (! message)
        return true;

    watch.noteArrival (message->kind == Kind::step ? std::optional<PluginStep> (message->step) : std::nullopt,
                       message->kind == Kind::finished);
    return message->kind != Kind::alive;
}

bool shouldRunPluginsInProcess (const juce::StringArray& commandLine, const juce::String& inProcessVariable)
{
    return commandLine.contains ("--in-process") || inProcessVariable == "1";
}
