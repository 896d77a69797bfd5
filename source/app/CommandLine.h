#pragma once

#include "run/FavoritesParser.h"

#include <juce_core/juce_core.h>

// The tool's command line: what its arguments ask for (what a headless run
// prints, and the status it exits with, are HeadlessReport's).
//
// Without arguments the tool opens its window. With --generate it opens
// none: it scans the host folder's favorites lists, runs the whole job,
// prints its log to the standard output and exits with one of ExitStatus;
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
