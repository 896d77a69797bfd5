#include "app/HeadlessRun.h"
#include "files/LogLine.h"

#include <csignal>
#include <cstdio>
#include <utility>

#include <unistd.h>

namespace
{
// Unbuffered as the log file is: a reader sees each line as it is logged.
void writeTo (std::FILE* stream, const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stream);
    std::fflush (stream);
}

void writeToStandardError (const juce::String& line)  { writeTo (stderr, line); }

// A line that reports a failure, also one of a preset in work beside others
// ("#3 ERROR: ...").
bool isErrorLine (const juce::String& message)
{
    const auto text = message.startsWith ("#") ? message.fromFirstOccurrenceOf (" ", false, false) : message;
    return text.startsWith ("ERROR: ");
}

// A handler rather than SIG_IGN, which workers would inherit through exec.
void ignoreSignal (int) {}
}

HeadlessRun::HeadlessRun (StepRunners stepRunners, CommandLineRequest commandLine, std::function<void (int)> onEndCallback)
    : request (std::move (commandLine)),
      console (::isatty (STDOUT_FILENO) != 0),
      session (std::move (stepRunners)),
      onEnd (std::move (onEndCallback))
{
    // A reader of the output that goes away (a pipe into `head`) must not
    // end the run before it saves the lists: its writes then just fail.
    previousPipeHandler = std::signal (SIGPIPE, ignoreSignal);

    session.onLog = [this] (const juce::String& message) { log (message); };
    session.onStateChange = [this] (RunSession::State state) { showState (state); };
    session.onResult = [this] (const PresetResult&)
    {
        writeTo (stdout, console.progress (describeProgress (session.getCounts())));
    };

    session.onRunRefused = [this] (const juce::String&) { end (ExitStatus::couldNotRun); };
    quitSignals = std::make_unique<QuitSignalHandler> ([this] { session.stopRun(); });
}

HeadlessRun::~HeadlessRun()
{
    quitSignals.reset();
    std::signal (SIGPIPE, previousPipeHandler);
}

void HeadlessRun::start (const juce::String& optionProblems)
{
    log (logFile.describe());
    const auto& folder = session.getHostFolder().getDirectory();

    if (! folder.isDirectory())
    {
        refuse (errorLine ("The host folder does not exist: ", folder.getFullPathName()));
        return;
    }

    if (const auto started = session.startUp (logFile.getPreviousFile()); ! started)
    {
        refuse (started.getReason());
        return;
    }

    for (const auto& problem : juce::StringArray::fromLines (optionProblems))
        if (problem.isNotEmpty())
            log (problem);

    startJob();
}

// A job that found nothing to run is still scanned, and ends here; one that
// runs ends with its run, and one locked out has ended already (showState).
void HeadlessRun::startJob()
{
    using Action = CommandLineRequest::Action;

    if (request.action == Action::allowAgain)
    {
        end (exitStatusFor (session.allowAgain (request.value)));
        return;
    }

    if (request.action == Action::makeAgain)
    {
        makeAgain();
    }
    else if (request.action == Action::retryFailed)
    {
        session.retryFailed();
    }
    else if (request.action == Action::refreshOutdated)
    {
        session.refreshOutdated();
    }
    else
    {
        session.scan();

        if (session.getState() == RunSession::State::scanned)
            session.startRun();
    }

    if (! ended && session.getState() == RunSession::State::scanned)
        endWithSummary (false);
}

// A name that no favorite with a picture has is a wrong argument.
void HeadlessRun::makeAgain()
{
    session.scan();

    if (session.getState() != RunSession::State::scanned)
        return;

    auto named = findFavoritesNamed (session.getFavoritesWithPicture(), request.value);

    if (named.empty())
    {
        refuse (errorLine ("No favorite with a picture is named ", request.value.quoted()));
        return;
    }

    session.makeAgain (std::move (named));
}

// Errors go to the standard error, which a terminal shows below the progress
// line as the standard output shows the rest.
void HeadlessRun::log (const juce::String& message)
{
    logLine (logFile, message, [this, error = isErrorLine (message)] (const juce::String& line)
    {
        if (! error)
        {
            writeTo (stdout, console.logLine (line));
            return;
        }

        writeTo (stdout, console.beforeOtherStream());
        writeToStandardError (line);
        writeTo (stdout, console.afterOtherStream());
    });
}

void HeadlessRun::refuse (const juce::String& line)
{
    log (line);
    end (ExitStatus::couldNotRun);
}

void HeadlessRun::showState (RunSession::State state)
{
    switch (state)
    {
        case RunSession::State::complete:   endWithSummary (false); break;
        case RunSession::State::stopped:    endWithSummary (true); break;
        case RunSession::State::lockedOut:  end (ExitStatus::couldNotRun); break;
        case RunSession::State::starting:
        case RunSession::State::idle:
        case RunSession::State::scanning:
        case RunSession::State::scanned:
        case RunSession::State::running:    break;
    }
}

void HeadlessRun::endWithSummary (bool stopped)
{
    const auto runEnd = session.getLastRun().value_or (RunSummary());
    writeTo (stdout, console.finish());

    if (request.action == CommandLineRequest::Action::generate)
        log (describeOutdatedAtEnd (session.countOutdatedPictures()));

    log (describeRunSummary (session.getCounts(), runEnd, stopped));
    log (describeClosing (session.getCounts(), logFile.getFile()));
    end (exitStatusFor (session.getCounts(), runEnd));
}

// A job a signal stopped says so in its status, whatever it came to.
void HeadlessRun::end (int exitStatus)
{
    if (std::exchange (ended, true))
        return;

    writeTo (stdout, console.finish());
    const auto signal = quitSignals != nullptr ? quitSignals->getFirstSignal() : 0;
    onEnd (signal != 0 ? exitStatusForSignal (signal) : exitStatus);
}

int listExcludedPlugins()
{
    const HostFolder folder;
    const auto entries = readExcludeListEntries (folder.getExcludeList());

    for (const auto& entry : entries)
        writeTo (stdout, entry + "\n");

    if (entries.isEmpty())
        writeToStandardError ("No plug-in is on the exclude list: " + folder.getExcludeList().getFullPathName() + "\n");

    return ExitStatus::done;
}

void reportCannotStart (const juce::String& line)
{
    LogFile file (getLogFolder());
    logLine (file, file.describe(), [] (const juce::String& text) { writeTo (stdout, text); });
    logLine (file, line, writeToStandardError);
}
