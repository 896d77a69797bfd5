#pragma once

#include "files/Expected.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <vector>

// Readable failure messages for JUCE's types.
namespace juce
{
inline void PrintTo (const String& text, std::ostream* os)        { *os << '"' << text << '"'; }
inline void PrintTo (const StringArray& lines, std::ostream* os)  { *os << "{ \"" << lines.joinIntoString ("\", \"") << "\" }"; }
inline void PrintTo (const MemoryBlock& block, std::ostream* os)  { *os << block.toBase64Encoding(); }
}

namespace testing_support
{
// The reason of a StepResult or an Expected that failed, nothing for one
// that did not: a result and the reason a test expects meet in one EXPECT_EQ.
template <typename Result>
std::optional<juce::String> failureOf (const Result& result)
{
    if (result)
        return std::nullopt;

    return result.getReason();
}

// The value of an Expected, nothing for one that failed.
template <typename Value>
std::optional<Value> valueOf (const Expected<Value>& result)
{
    if (! result)
        return std::nullopt;

    return *result;
}

// Points HOME at a fresh temporary folder for the object's lifetime, so the
// host folder (getVerrinHostDirectory) is private to a test.
class TempHome
{
public:
    TempHome();
    ~TempHome();

    juce::File home() const { return root; }
    juce::File hostDirectory() const;

    // Writes text to a file below the temporary home, creating its folders.
    juce::File write (const juce::String& relativePath, const juce::String& text) const;

private:
    juce::File root;
    juce::String previousHome;

    JUCE_DECLARE_NON_COPYABLE (TempHome)
};

// A folder (created when missing) with the fault of a real file system, for
// the object's lifetime: read-only (a read-only bind mount of the folder onto
// itself: writes fail with EROFS, whoever makes them) or full (a file system
// of its own, a tmpfs of 16 KB, filled to its last byte by a file "filler":
// writes fail with ENOSPC). The mount lies in a mount namespace of the calling
// thread's own (made at its first use), which the processes it starts share;
// nothing outside sees it. Needs root (or CAP_SYS_ADMIN): problem says why it
// could not be made.
class FaultyFolder
{
public:
    enum class Fault { readOnly, full };

    FaultyFolder (const juce::File& folder, Fault fault);
    ~FaultyFolder();

    bool isMade() const noexcept  { return mounted; }
    juce::String problem;

private:
    juce::String mount (Fault fault);

    juce::File folder;
    bool mounted = false;

    JUCE_DECLARE_NON_COPYABLE (FaultyFolder)
};

// Writes the text byte for byte (no line-ending conversion) to a file of the
// host folder, creating its folders.
juce::File writeHostFile (const juce::String& name, const juce::String& text);

// A favorites list as the host writes it, around the body (its groups).
inline juce::String listDocument (const juce::String& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vrnhfavorites version=\"2\">\n" + body + "\n</vrnhfavorites>\n";
}

// Sets the file system's immutable flag on a file or folder for the object's
// lifetime: it can be neither written, replaced nor renamed over, and nothing
// can be created inside a folder, whatever the process's privileges (tests run
// as root, so permissions stop nothing). Check isApplied(): not every file
// system has the flag.
class ImmutableFlag
{
public:
    explicit ImmutableFlag (const juce::File& fileOrFolder);
    ~ImmutableFlag();

    bool isApplied() const { return applied; }

private:
    int fd = -1;
    int flags = 0;
    bool applied = false;

    JUCE_DECLARE_NON_COPYABLE (ImmutableFlag)
};

// Caps the size of any file this process writes while it lives; writes past
// the cap fail (or come up short) instead of raising SIGXFSZ. A full disk,
// as far as the writer can tell.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t maxBytes);
    ~FileSizeLimit();

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FileSizeLimit)
};

// Runs the message loop until the predicate holds or the time is up;
// returns the predicate's last answer.
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs = 10000);

// A JUCE application installs a quiet X error handler at start-up; a test or
// bench program is not one, so it calls this first. Without it Xlib's default
// handler ends the process on harmless errors, such as the window-manager
// atoms that a bare X server lacks.
void prepareXForJuce();

// Runs the message loop for a while.
void pumpFor (int milliseconds);

// The process ids of this process's children that still exist (zombies included).
std::vector<int> childProcesses();

// Each child that still exists, with its state and command line, a line each:
// for a failure's message.
std::string describeChildren();

// The built tool (VERRIN_APP_BINARY, or another program) started as a user
// starts it from a terminal, with the arguments, in this process's
// environment (HOME included) changed by the entries of environmentChanges:
// "NAME=value" sets a variable, "NAME" alone removes it. Its standard output
// and standard error go to files of their own, read while it runs.
class ToolProcess
{
public:
    ToolProcess (const juce::String& program, const juce::StringArray& arguments,
                 const std::vector<std::string>& environmentChanges = {});
    ~ToolProcess();   // kills it (SIGKILL) if it still runs

    bool started() const noexcept  { return pid > 0; }
    void signal (int signalNumber) const;

    // Its exit status, or -1 when it did not exit by itself within the time
    // (ended by a signal, or still running: then it is killed).
    int waitForExit (int timeoutMs);

    juce::String standardOutput() const  { return outputFile.loadFileAsString(); }
    juce::String standardError() const   { return errorFile.loadFileAsString(); }

private:
    juce::File outputFile, errorFile;
    int pid = -1;
    bool reaped = false;

    JUCE_DECLARE_NON_COPYABLE (ToolProcess)
};

// Runs the tests of this program that match the --gtest_filter pattern in a
// child process, which inherits the environment (HOME included) after the
// extra variables ("NAME=value"), and discards its output. Returns the status
// waitpid() gives, or nothing when the child could not be started. In a
// sanitized build a SIGSEGV stays a SIGSEGV (AddressSanitizer leaves it alone).
std::optional<int> runTestsInChildProcess (const juce::String& filter, const std::vector<std::string>& extraEnvironment);
}
