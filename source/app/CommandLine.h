#pragma once

#include "run/RunSession.h"

#include <juce_core/juce_core.h>

// The tool's command line, and what a headless run (--generate) prints.
//
// Without arguments the tool opens its window. With --generate it opens
// none: it scans the host folder's favorites lists, runs the whole job,
// prints its log to the standard output and exits with one of exitStatuses;
// --retry-failed does the same for the presets that failed in the last run,
// --make-again <favorite> for the pictures of the favorites it names, made
// again (findFavoritesNamed), --refresh-outdated for the pictures a scan
// finds outdated (RunSession::refreshOutdated).
// All of these take --workers N, --settle <mode> and --in-process
// (WorkerCount, SettleChoice and shouldRunPluginsInProcess read them, with
// the environment variables VERRIN_WORKERS, VERRIN_SETTLE and
// VERRIN_IN_PROCESS). --allow-again <plug-in> takes a
// plug-in off the exclude list, logs it and exits.

// What the arguments ask for.
struct CommandLineRequest
{
    enum class Action
    {
        openWindow,
        generate,
        retryFailed, // --retry-failed: a headless run of the presets that failed in the last run
        makeAgain,   // --make-again <favorite>: a headless run that makes its picture again
        refreshOutdated, // --refresh-outdated: a headless run that makes the outdated pictures again
        allowAgain,  // --allow-again <plug-in>: plugin off the exclude list
        listExcluded, // --list-excluded: the exclude list's lines on the standard output, status 0
        showUsage,   // --help or -h: the usage on the standard output, status 0
        showVersion, // --version: the tool's name and version on the standard output, status 0
        refuse       // the arguments are wrong: the problem and "Try --help" on the standard error, status 2
    };

    Action action = Action::openWindow;
    juce::String problem;
    juce::String value;    // for allowAgain the exclude list's entry (a path, or a name); for makeAgain the favorite
};

// Reads the arguments (without the program's name; a worker's are told
// apart before, by parseWorkerArguments). "--help" or "-h" anywhere asks for
// the usage, and otherwise "--version" the version. "--workers" and
// "--settle" take the next argument as their value, whatever it is
// (WorkerCount::checkCommandLine refuses a wrong number of workers;
// SettleChoice judges a mode, as it judges the environment variable); either
// as the last argument is refused. "--allow-again" takes the next argument as
// the plug-in, and "--make-again" as the favorite, unless there is none, or it
// is empty or starts with "--": then it is refused. At most one of
// "--generate", "--retry-failed", "--make-again", "--refresh-outdated",
// "--allow-again" and "--list-excluded" is taken; two of them are refused.
// Any other argument that starts with "--" and is not "--in-process" is
// refused. With one of those six every other
// argument is refused too; without them the window opens,
// and arguments that do not start with "--" are left alone (a system's
// launcher may add its own).
CommandLineRequest parseCommandLine (const juce::StringArray& arguments);

// True for the actions that work without a window: they run within a
// HeadlessRun.
bool isHeadless (CommandLineRequest::Action action);

// The favorites with a picture that a --make-again names: those whose preset
// file is that path, or whose name (the file's name without its extension,
// as the Favorites view shows it) is that name, letter case ignored; in
// their order.
std::vector<FavoritesParser::PresetEntry> findFavoritesNamed (const std::vector<FavoritesParser::PresetEntry>& favorites,
                                                              const juce::String& favorite);

// How to call the tool, ending in a line break; it names the version
// (describeVersion).
juce::String describeUsage (const juce::String& programName);

// The tool's name and version: "Verrin Host Favorites Thumbnail Generator 1.0.0".
juce::String describeVersion();

// What a refused command line prints on the standard error: the problem,
// then "Try --help", each on a line of its own.
juce::String describeRefusal (const juce::String& problem);

// The statuses the tool exits with.
namespace ExitStatus
{
    // Every preset got its thumbnail and the lists were saved, or there was
    // nothing to do; also the window's normal end, the usage, and a plug-in
    // allowed again.
    inline constexpr int done = 0;
    // Some presets got no thumbnail (they failed, were skipped, or the run
    // was stopped), or a list that got thumbnails could not be saved; or the
    // plug-in to allow again was not on the exclude list.
    inline constexpr int incomplete = 1;
    // The job could not run at all: no display, no host folder, another copy
    // of the tool in it, a host folder or thumbnails folder that takes no
    // file, or wrong arguments.
    inline constexpr int couldNotRun = 2;
}

// The status of a headless job that a signal stopped, as a shell reports a
// process the signal ended: 130 for SIGINT (Ctrl-C), 143 for SIGTERM.
inline int exitStatusForSignal (int signalNumber)  { return 128 + signalNumber; }

// The status of a headless run with these counts that ended as the queue
// told (end: at the run's end, or what a stop kept). A run that a signal
// stopped ends with 128 + the signal's number instead (exitStatusForSignal).
int exitStatusFor (const RunCounts& counts, const RunSummary& end);

// The status of --allow-again: done when the plug-in's line is gone,
// incomplete when no line named it or several did, couldNotRun when the list could not be
// written (or the host folder is another copy's).
int exitStatusFor (AllowAgainResult::Outcome outcome);

// The closing line of --generate before its summary: "Outdated pictures: N",
// then ", --refresh-outdated makes them again" when there are any.
juce::String describeOutdatedAtEnd (int outdated);

// The line that closes a headless run's output, after its summary: where
// its log file is, and, when presets failed, that --retry-failed runs them
// again: "2 presets failed: --retry-failed runs them again. Log file: ...".
juce::String describeClosing (const RunCounts& counts, const juce::File& logFile);

// The summary of a headless run: "Done: 12 thumbnails made, 2 failed, 0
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

    // Around a line written to another stream on the same terminal (an error
    // on the standard error): the text that takes the progress line away
    // before it, and the one that shows it again after it; empty elsewhere.
    juce::String beforeOtherStream() const  { return terminal ? clearProgress() : juce::String(); }
    juce::String afterOtherStream() const   { return terminal ? shownProgress : juce::String(); }

private:
    juce::String clearProgress() const;

    bool terminal;
    juce::String shownProgress;
};
