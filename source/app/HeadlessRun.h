#pragma once

#include "app/CommandLine.h"
#include "app/LogFile.h"
#include "app/QuitSignals.h"
#include "run/RunSession.h"

#include <functional>
#include <memory>

// The tool's jobs without a window, on the session the window would drive:
// the scan of the host folder's lists and the run over every preset that
// needs a thumbnail (--generate), over the presets that failed in the last
// run (--retry-failed), or over the favorites whose pictures are made again
// (--make-again, --refresh-outdated); or a plug-in taken off the exclude list
// (--allow-again), which ends with that line. Every log line goes to the standard
// output as it goes to this start's log file, with a progress line after
// each finished preset (ConsoleLines), and a summary line (the counts) ends
// it; for --generate the line before it counts the pictures the scan found
// outdated (describeOutdatedAtEnd), and a line naming the log file (and
// --retry-failed, when presets failed) closes it. Error lines go to the
// standard error instead of the standard output (and to the log file).
// SIGTERM, SIGINT and SIGHUP stop the run as Stop does in the window: the
// thumbnails finished so far are written into their lists, the rest is left
// for a later run, and nothing is excluded; the status is then 128 + the
// signal's number. A host folder that is missing, in which another copy of
// the tool works, or that takes no file, ends it at once with an error line.
// Message thread only.
class HeadlessRun
{
public:
    // The request is a headless one (isHeadless). onEnd gets the exit status
    // (ExitStatus) once, when the job has ended.
    HeadlessRun (StepRunners stepRunners, CommandLineRequest request, std::function<void (int exitStatus)> onEnd);
    ~HeadlessRun();

    // Starts the job, logging each line of optionProblems (why the options
    // did not get what they asked for: WorkerCount's, SettleChoice's) after
    // the start-up lines. Ends within the call when there is nothing to do,
    // the job cannot run, or it is --allow-again.
    void start (const juce::String& optionProblems);

private:
    void startJob();
    void makeAgain();
    void log (const juce::String& message);
    void refuse (const juce::String& errorLine);
    void showState (RunSession::State state);
    void endWithSummary (bool stopped);
    void end (int exitStatus);

    const CommandLineRequest request;
    ConsoleLines console;
    LogFile logFile { getLogFolder() };
    RunSession session;
    std::unique_ptr<QuitSignalHandler> quitSignals;
    std::function<void (int)> onEnd;
    bool ended = false;
    void (*previousPipeHandler) (int) = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HeadlessRun)
};

// --list-excluded: prints the entries of the user's exclude list, one a line,
// on the standard output (for a script to read), or on the standard error
// that the list is empty. Touches nothing in the host folder; the status.
int listExcludedPlugins();

// Says why the tool cannot start at all (the error line) on the standard
// error and in a log file of this start, whose own first line ("Log file:
// ...") goes to the standard output.
void reportCannotStart (const juce::String& errorLine);
