#pragma once

#include "run/RunSession.h"
#include "ProcessingQueueTestHelpers.h"
#include "Runners.h"

#include <memory>
#include <optional>
#include <vector>

// Driving a session as its drivers (the panel, the command line) drive it,
// with no window of the tool: each wait is for the state that the next step
// acts on, never for a time.
namespace queue_testing
{
// A session over a private host folder, its log lines and states recorded,
// and its queue's reports. Built by makeSession, so that host files written
// first (an exclude list, a record) are read at its start.
class SessionTest : public ::testing::Test
{
protected:
    using State = RunSession::State;

    RunSession& makeSession (StepRunners runners = onlyRunner (testing_support::inProcessRunner()))
    {
        recorder.reset();
        session = std::make_unique<RunSession> (std::move (runners));
        session->onLog = [this] (const juce::String& line) { log.add (line); };
        session->onStateChange = [this] (State state) { states.push_back (state); };
        startUpProblem = testing_support::failureOf (session->startUp());

        if (auto* queue = session->getQueue())
            recorder = std::make_unique<Recorder> (*queue);

        return *session;
    }

    // The lines the scan logged.
    juce::StringArray scan()
    {
        log.clear();
        session->scan();
        EXPECT_EQ (session->getState(), State::scanned);
        return log;
    }

    bool pumpUntilState (State state, int timeoutMs)
    {
        return testing_support::pumpUntil ([this, state] { return session->getState() == state; }, timeoutMs);
    }

    // Scans, starts and waits for the run to complete; the run must have started.
    ::testing::AssertionResult run (int timeoutMs = 60000)
    {
        scan();
        session->startRun();

        if (session->getState() != State::running)
            return ::testing::AssertionFailure() << "no run started:\n" << log.joinIntoString ("\n");

        if (! pumpUntilState (State::complete, timeoutMs))
            return ::testing::AssertionFailure() << "the run did not complete:\n" << log.joinIntoString ("\n");

        return ::testing::AssertionSuccess();
    }

    testing_support::TempHome home;
    std::unique_ptr<RunSession> session;
    std::unique_ptr<Recorder> recorder;
    std::optional<juce::String> startUpProblem;
    juce::StringArray log;
    std::vector<RunSession::State> states;
};
}
