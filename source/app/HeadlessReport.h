#pragma once

#include "run/RunSession.h"

#include <juce_core/juce_core.h>

// What a headless run (HeadlessRun) reports: the status the tool exits
// with, the lines that end a run and follow each preset, and how its log and
// progress lines go to the standard output.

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
