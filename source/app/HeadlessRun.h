#pragma once

#include "app/CommandLine.h"
#include "app/LogFile.h"
#include "app/QuitSignals.h"
#include "run/RunSession.h"

#include <functional>
#include <memory>

// The tool's whole job without a window (--generate), on the session the
// window would drive: the scan of the host folder's lists and the run over
// every preset that needs a thumbnail. Every log line goes to the standard
// output as it goes to this start's log file, with a progress line after
// each finished preset (ConsoleLines), and a summary line (the counts) ends
// it. SIGTERM, SIGINT and SIGHUP stop the run as Stop does in the window: the
// thumbnails finished so far are written into their lists, the rest is left
// for a later run, and nothing is excluded. A host folder that is missing, or
// in which another copy of the tool works, ends it at once: the error line
// goes to the standard error (and the log file). Message thread only.
class HeadlessRun
{
public:
    // onEnd gets the exit status (ExitStatus) once, when the job has ended.
    HeadlessRun (StepRunners stepRunners, std::function<void (int exitStatus)> onEnd);
    ~HeadlessRun();

    // Starts the job, logging workersProblem (WorkerCount's) after the
    // start-up lines when there is one. Ends within the call when there is
    // nothing to do or the job cannot run.
    void start (const juce::String& workersProblem);

private:
    void log (const juce::String& message);
    void refuse (const juce::String& errorLine);
    void showState (RunSession::State state);
    void endWithSummary (bool stopped);
    void end (int exitStatus);

    ConsoleLines console;
    LogFile logFile { getLogFolder() };
    RunSession session;
    std::unique_ptr<QuitSignalHandler> quitSignals;
    std::function<void (int)> onEnd;
    bool ended = false;
    void (*previousPipeHandler) (int) = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HeadlessRun)
};

// Says why the tool cannot start at all (the error line) on the standard
// error and in a log file of this start, whose own first line ("Log file:
// ...") goes to the standard output.
void reportCannotStart (const juce::String& errorLine);
