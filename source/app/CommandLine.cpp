/*
 * Turns the arguments into one request and words what a headless run prints and returns.
 * parseCommandLine looks for the usage and version options first, then walks the arguments once,
 * letting checkArgument judge an argument before its action or value is taken. The describe
 * functions and both exitStatusFor only turn counts and outcomes into text or a number and keep
 * nothing. ConsoleLines alone holds state: the progress line now on the terminal, which it needs
 * to know whether there is something to erase.
 */
#include "app/CommandLine.h"
#include "files/Expected.h"
#include "files/LogLine.h"

#include <algorithm>

namespace
{
using Action = CommandLineRequest::Action;

// The options that ask for a job without a window.
std::optional<Action> headlessActionOf (const juce::String& argument)
{
    if (argument == "--generate")      return Action::generate;
    if (argument == "--retry-failed")  return Action::retryFailed;
    if (argument == "--make-again")    return Action::makeAgain;
    if (argument == "--refresh-outdated") return Action::refreshOutdated;
    if (argument == "--allow-again")   return Action::allowAgain;
    if (argument == "--list-excluded") return Action::listExcluded;
    return std::nullopt;
}

// These options change how a run works, not which job it does, so they neither make a command line
// headless nor clash with a job option.
bool isOptionOfEveryMode (const juce::String& argument)
{
    return argument == "--in-process" || argument == "--workers" || argument == "--settle";
}

// A plug-in or a favorite is a path or a name; an option in its place means
// it was left out.
bool hasValueAfter (const juce::StringArray& arguments, int index)
{
    return index + 1 < arguments.size() && arguments[index + 1].isNotEmpty() && ! arguments[index + 1].startsWith ("--");
}

// Done when one argument is taken, else a failure with why it is refused.
StepResult checkArgument (const juce::StringArray& arguments, int index, bool headless)
{
    const auto& argument = arguments[index];

    if (argument == "--workers" && index + 1 >= arguments.size())
        return StepResult::failure ("--workers needs a number");

    if (argument == "--settle" && index + 1 >= arguments.size())
        return StepResult::failure ("--settle needs still or fixed");

    if (argument == "--allow-again" && ! hasValueAfter (arguments, index))
        return StepResult::failure ("--allow-again needs a plug-in: its line on the exclude list");

    if (argument == "--make-again" && ! hasValueAfter (arguments, index))
        return StepResult::failure ("--make-again needs a favorite: its preset file, or its name");

    // Has to come before the test below, which would otherwise refuse the known options too, since
    // they start with "--" as well.
    if (headlessActionOf (argument) || isOptionOfEveryMode (argument))
        return StepResult::done();

    // With a job given, a stray word is refused, as in "--generate foo". Without one, foo passes
    // and only an unknown word with "--" is refused.
    if (headless || argument.startsWith ("--"))
        return StepResult::failure ("Unknown argument: " + argument);

    return StepResult::done();
}
}

CommandLineRequest parseCommandLine (const juce::StringArray& arguments)
{
    // Asked before an argument is checked, so "--generate --nonsense --help" shows the usage
    // instead of a refusal.
    if (arguments.contains ("--help") || arguments.contains ("-h"))
        return { Action::showUsage };

    if (arguments.contains ("--version"))
        return { Action::showVersion };

    // Found over the whole list before the loop, so that a stray word is refused even in front of
    // the job: in "foo --generate", foo is checked while request.action is still openWindow.
    const bool headless = std::any_of (arguments.begin(), arguments.end(),
                                       [] (const juce::String& argument) { return headlessActionOf (argument).has_value(); });
    CommandLineRequest request;

    for (int i = 0; i < arguments.size(); ++i)
    {
        // Has to run before the argument is used: for --allow-again and --make-again it makes sure
        // that a next argument exists, which arguments[++i] below relies on.
        if (const auto taken = checkArgument (arguments, i, headless); ! taken)
            return { Action::refuse, taken.getReason() };

        if (const auto action = headlessActionOf (arguments[i]))
        {
            // openWindow doubles as "no job yet", since headlessActionOf never gives it. The same
            // option given twice is therefore refused too.
            if (request.action != Action::openWindow)
                return { Action::refuse, "Only one of --generate, --retry-failed, --make-again, --refresh-outdated, "
                                         "--allow-again and --list-excluded can be given" };

            request.action = *action;
        }

        // The values of --workers and --settle are WorkerCount's and SettleChoice's to judge.
        if (arguments[i] == "--allow-again" || arguments[i] == "--make-again")
            request.value = arguments[++i];
        else if (arguments[i] == "--workers" || arguments[i] == "--settle")
            ++i;
    }

    return request;
}

// Names the same six actions that headlessActionOf can give. A new job has to be added to both, or
// its option would be accepted while this still answers false.
bool isHeadless (CommandLineRequest::Action action)
{
    return action == Action::generate || action == Action::retryFailed || action == Action::makeAgain
           || action == Action::refreshOutdated || action == Action::allowAgain || action == Action::listExcluded;
}

std::vector<FavoritesParser::PresetEntry> findFavoritesNamed (const std::vector<FavoritesParser::PresetEntry>& favorites,
                                                              const juce::String& favorite)
{
    std::vector<FavoritesParser::PresetEntry> named;

    // A path has to match exactly, a name in any letter case: "warm pad" finds /presets/Warm
    // Pad.fxp. An entry that matches both ways is added once, and presets of the same name in
    // different folders are all returned.
    for (const auto& entry : favorites)
        if (entry.presetPath == favorite
            || juce::File::createFileWithoutCheckingPath (entry.presetPath).getFileNameWithoutExtension().equalsIgnoreCase (favorite))
            named.push_back (entry);

    return named;
}

juce::String describeVersion()
{
    return VERRIN_APP_NAME " " VERRIN_APP_VERSION;
}

juce::String describeRefusal (const juce::String& problem)
{
    return problem + "\nTry --help\n";
}

// The option names are written out by hand, so a new option in headlessActionOf or
// isOptionOfEveryMode has to be added here as well. The program's name is quoted so that a path
// with spaces stays one word in a shell.
juce::String describeUsage (const juce::String& programName)
{
    return "Usage: " + programName.quoted() + " [--generate | --retry-failed | --make-again FAVORITE"
           " | --refresh-outdated | --allow-again PLUG-IN | --list-excluded] [--workers N] [--settle fixed]"
           " [--in-process]\n"
           "\n"
           + describeVersion() + ": makes the missing thumbnails of Verrin Host's favorites.\n"
           "\n"
           "  (no arguments)   open the window\n"
           "  --generate       make them without a window: scan both favorites lists, run\n"
           "                   the whole job, print its log and exit; 0 when every preset\n"
           "                   got its thumbnail or there was nothing to do, 1 when some\n"
           "                   did not, 2 when the job could not run\n"
           "  --retry-failed   the same for the presets that failed in the last run only\n"
           "  --make-again FAVORITE\n"
           "                   the same for the picture of a favorite (its preset file, or\n"
           "                   its name), made again under a new name; 2 when no favorite\n"
           "                   with a picture has that name\n"
           "  --refresh-outdated\n"
           "                   the same for the pictures whose preset was saved, or whose\n"
           "                   plug-in changed, after them, each made again under a new\n"
           "                   name\n"
           "  --allow-again PLUG-IN\n"
           "                   take a plug-in off the exclude list (its line there, its\n"
           "                   file's name, or its name) and exit; 0 when its line was\n"
           "                   removed, 1 when no line names it or several do\n"
           "  --list-excluded  print the exclude list's lines and exit\n"
           "  --workers N      work on up to N presets at once (or VERRIN_WORKERS=N)\n"
           "  --settle fixed   wait 2 s for every editor to draw before its picture, not\n"
           "                   until it holds still (or VERRIN_SETTLE=fixed)\n"
           "  --in-process     run the plug-ins in the tool's own process, one at a time,\n"
           "                   to debug one (or VERRIN_IN_PROCESS=1)\n"
           "  --help, -h       show this text\n"
           "  --version        show the version\n"
           "\n"
           "Ctrl-C stops a run as Stop does in the window (status 130; SIGTERM 143).\n"
           "\n"
           "The plug-ins' editors need an X display; without a screen, use a virtual\n"
           "one: xvfb-run -a " + programName.quoted() + " --generate\n";
}

int exitStatusFor (const RunCounts& counts, const RunSummary& end)
{
    // Skipped presets count against the run like failed ones, because only made is compared: 10
    // made and 2 skipped of 12 gives incomplete. With a total of 0 the counts are equal, so an
    // empty run can still be done.
    const bool allMade = counts.made == counts.total && end.listsSaved && end.endedEarlyBecause.isEmpty();
    return allMade ? ExitStatus::done : ExitStatus::incomplete;
}

int exitStatusFor (AllowAgainResult::Outcome outcome)
{
    switch (outcome)
    {
        case AllowAgainResult::Outcome::allowed:    return ExitStatus::done;
        case AllowAgainResult::Outcome::notListed:
        case AllowAgainResult::Outcome::several:    return ExitStatus::incomplete;
        // Leaves the switch for the return below, which also serves a value outside the enum.
        case AllowAgainResult::Outcome::failed:     break;
    }

    return ExitStatus::couldNotRun;
}

juce::String describeOutdatedAtEnd (int outdated)
{
    auto line = describeOutdatedPictures (outdated);
    return outdated > 0 ? line + ", --refresh-outdated makes them again" : line;
}

juce::String describeRunSummary (const RunCounts& counts, const RunSummary& end, bool stopped)
{
    // A stop wins over an early end, so a run with both reads "Stopped: " and its
    // endedEarlyBecause is not shown.
    auto summary = stopped                             ? juce::String ("Stopped: ")
                 : end.endedEarlyBecause.isNotEmpty()  ? "Ended early, " + end.endedEarlyBecause + ": "
                                                       : juce::String ("Done: ");
    summary << describeCount (counts.made, "thumbnail") << " made, " << counts.failed << " failed, " << counts.skipped << " skipped";

    // Presets without a result are what is left of the total: with 12 in total and 10 finished it
    // adds ", 2 not done", and with 12 finished it adds nothing.
    if (const auto notDone = counts.total - counts.finished(); notDone > 0)
        summary << ", " << notDone << " not done";

    if (! end.listsSaved)
        summary << ", a favorites list could not be saved, see the log";

    return summary;
}

juce::String describeClosing (const RunCounts& counts, const juce::File& logFile)
{
    // The retry part ends in a space because the log file's part follows on the same line. One
    // failure reads "runs it again", more read "runs them again".
    const auto retry = counts.failed > 0 ? describeCount (counts.failed, "preset") + " failed: --retry-failed runs "
                                               + (counts.failed == 1 ? "it" : "them") + " again. "
                                         : juce::String();
    return retry + "Log file: " + logFile.getFullPathName();
}

juce::String describeProgress (const RunCounts& counts)
{
    return "Progress: " + juce::String (counts.finished()) + " of " + describeCount (counts.total, "preset") + " done ("
           + juce::String (counts.made) + " made, " + juce::String (counts.failed) + " failed, "
           + juce::String (counts.skipped) + " skipped)";
}

//==============================================================================
juce::String ConsoleLines::clearProgress() const
{
    // The carriage return goes first because ESC [ K erases only from the cursor to the line's
    // end. Off a terminal shownProgress is never set, so this stays empty there.
    return shownProgress.isEmpty() ? juce::String() : juce::String ("\r\x1b[K");
}

juce::String ConsoleLines::logLine (const juce::String& line) const
{
    // The line brings its own line break, so the progress text lands on the fresh line below it.
    // With "P" shown, "a\n" becomes the erase codes, "a\n", then "P".
    return terminal ? clearProgress() + line + shownProgress : line;
}

juce::String ConsoleLines::progress (const juce::String& progressLine)
{
    if (! terminal)
        return progressLine + "\n";

    // The erase codes are taken before shownProgress changes, since they depend on the line that
    // stands there now. Set first, the very first call would erase a line that was never shown.
    auto text = clearProgress() + progressLine;
    shownProgress = progressLine;
    return text;
}

juce::String ConsoleLines::finish()
{
    // Taken before the clearing, or the text would be empty and the line would stay on the screen.
    // A second call returns nothing.
    auto text = clearProgress();
    shownProgress.clear();
    return text;
}
