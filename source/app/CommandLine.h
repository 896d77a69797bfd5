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
        showUsage,   // --help or -h: the usage on the standard output, status 0
        refuse       // the arguments are wrong: problem and the usage on the standard error, status 2
    };

    Action action = Action::openWindow;
    juce::String problem;
    juce::String value;    // for allowAgain the exclude list's entry (a path, or a name); for makeAgain the favorite
};

// Reads the arguments (without the program's name; a worker's are told
// apart before, by parseWorkerArguments). "--help" or "-h" anywhere asks for
// the usage. "--workers" and "--settle" take the next argument as their
// value, whatever it is (WorkerCount and SettleChoice judge it, as they judge
// the environment variables); either as the last argument is refused.
// "--allow-again" takes the next argument as the plug-in, and "--make-again"
// as the favorite, unless there is none, or it is empty or starts with "--":
// then it is refused. At most one of "--generate", "--retry-failed",
// "--make-again", "--refresh-outdated" and "--allow-again" is taken; two of
// them are refused. Any other argument that starts with "--" and is not
// "--in-process" is refused. With one of those five every other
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

// How to call the tool, ending in a line break.
juce::String describeUsage (const juce::String& programName);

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
    // of the tool in it, or wrong arguments.
    inline constexpr int couldNotRun = 2;
}

// The status of a headless run with these counts that ended as the queue
// told (end: at the run's end, or what a stop kept).
int exitStatusFor (const RunCounts& counts, const RunSummary& end);

// The status of --allow-again: done when the plug-in's line is gone,
// incomplete when no line named it, couldNotRun when the list could not be
// written (or the host folder is another copy's).
int exitStatusFor (AllowAgainResult::Outcome outcome);

// The closing line of --generate before its last: "Outdated pictures: N",
// then ", --refresh-outdated makes them again" when there are any.
juce::String describeOutdatedAtEnd (int outdated);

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
