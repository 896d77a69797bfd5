#pragma once

#include "run/RunSession.h"

#include <juce_core/juce_core.h>

// The tool's command line, and what a headless run (--generate) prints.
//
// Without arguments the tool opens its window. With --generate it opens
// none: it scans the host folder's favorites lists, runs the whole job,
// prints its log to the standard output and exits with one of exitStatuses.
// Both take --workers N and --in-process (WorkerCount and
// shouldRunPluginsInProcess read them, with the environment variables
// VERRIN_WORKERS and VERRIN_IN_PROCESS).

// What the arguments ask for.
struct CommandLineRequest
{
    enum class Action
    {
        openWindow,
        generate,
        showUsage,   // --help or -h: the usage on the standard output, status 0
        refuse       // the arguments are wrong: problem and the usage on the standard error, status 2
    };

    Action action = Action::openWindow;
    juce::String problem;
};

// Reads the arguments (without the program's name; a worker's are told
// apart before, by parseWorkerArguments). "--help" or "-h" anywhere asks for
// the usage. "--workers" takes the next argument as its value, whatever it is
// (WorkerCount judges it, as it judges VERRIN_WORKERS); "--workers" as the
// last argument is refused. Any other argument that starts with "--" and is
// not "--generate" or "--in-process" is refused. With "--generate" every
// other argument is refused too; without it the window opens, and arguments
// that do not start with "--" are left alone (a system's launcher may add
// its own).
CommandLineRequest parseCommandLine (const juce::StringArray& arguments);

// How to call the tool, ending in a line break.
juce::String describeUsage (const juce::String& programName);

// The statuses the tool exits with.
namespace ExitStatus
{
    // Every preset got its thumbnail and the lists were saved, or there was
    // nothing to do; also the window's normal end and the usage.
    inline constexpr int done = 0;
    // Some presets got no thumbnail (they failed, were skipped, or the run
    // was stopped), or a list that got thumbnails could not be saved.
    inline constexpr int incomplete = 1;
    // The job could not run at all: no display, no host folder, another copy
    // of the tool in it, or wrong arguments.
    inline constexpr int couldNotRun = 2;
}

// The status of a headless run with these counts that ended as the queue
// told (end: at the run's end, or what a stop kept).
int exitStatusFor (const RunCounts& counts, const RunSummary& end);

// The last line of a headless run: "Done: 12 thumbnails made, 2 failed, 0
// skipped"; "Stopped: ..." for a stopped run, "Ended early, <why>: ..." for
// one that ended before every preset was tried; then ", N not done" where
// presets got no result, and ", a favorites list could not be saved, see the
// log" where one could not.
juce::String describeRunSummary (const RunCounts& counts, const RunSummary& end, bool stopped);

// The line a headless run shows after each finished preset:
// "Progress: 3 of 12 presets done (2 made, 1 failed, 0 skipped)".
juce::String describeProgress (const RunCounts& counts);

// What goes to the standard output for its log lines and its progress line.
// On a terminal the progress line stands below the log and changes in place:
// every text first takes it away (a carriage return and the control that
// erases the line, ESC [ K), a log line brings it back after itself, and
// finish() takes it away for good. Elsewhere (a file, a pipe) each is a line
// of its own and nothing else: no control characters.
class ConsoleLines
{
public:
    explicit ConsoleLines (bool toTerminal) : terminal (toTerminal) {}

    // The text for a whole log line (its line break included).
    juce::String logLine (const juce::String& line) const;

    // The text that shows the progress line (without a line break).
    juce::String progress (const juce::String& progressLine);

    // The text that takes the progress line away before the output ends.
    juce::String finish();

private:
    juce::String clearProgress() const;

    bool terminal;
    juce::String shownProgress;
};
