/*
 * Turns the outcome of a headless job into an exit status and lines of text. Nothing here writes
 * to a stream: the functions return strings for the caller to output. The describe functions
 * depend on their arguments alone, while ConsoleLines remembers the progress line on screen, so
 * its texts must be written in the order they were asked for.
 */
#include "app/HeadlessReport.h"
#include "files/LogLine.h"
#include "run/PictureCheck.h"

int exitStatusFor (const RunCounts& counts, const RunSummary& end)
{
    // A failed or skipped preset leaves made below total, so 10 made of 12 is incomplete, while 0
    // of 0 counts as done.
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
    // A stop takes precedence: the reason for an early end is left out when both apply.
    auto summary = stopped                             ? juce::String ("Stopped: ")
                 : end.endedEarlyBecause.isNotEmpty()  ? "Ended early, " + end.endedEarlyBecause + ": "
                                                       : juce::String ("Done: ");
    summary << describeCount (counts.made, "thumbnail") << " made, " << counts.failed << " failed, " << counts.skipped << " skipped";

    // With 12 presets and 9 finished this adds ", 3 not done"; at zero the part is left out.
    if (const auto notDone = counts.total - counts.finished(); notDone > 0)
        summary << ", " << notDone << " not done";

    if (! end.listsSaved)
        summary << ", a favorites list could not be saved, see the log";

    return summary;
}

juce::String describeClosing (const RunCounts& counts, const juce::File& logFile)
{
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
    // An empty shownProgress means no progress line is on screen, so nothing is erased.
    return shownProgress.isEmpty() ? juce::String() : juce::String ("\r\x1b[K");
}

juce::String ConsoleLines::logLine (const juce::String& line) const
{
    // The line must bring its own line break, or the progress line would follow on the same row.
    return terminal ? clearProgress() + line + shownProgress : line;
}

juce::String ConsoleLines::progress (const juce::String& progressLine)
{
    if (! terminal)
        return progressLine + "\n";

    // Built before shownProgress changes, because clearProgress looks at the old line: the first
    // call erases nothing, later ones erase their predecessor.
    auto text = clearProgress() + progressLine;
    shownProgress = progressLine;
    return text;
}

juce::String ConsoleLines::finish()
{
    auto text = clearProgress();
    // Forgotten so that later log lines don't bring it back; a second call returns an empty text.
    shownProgress.clear();
    return text;
}
