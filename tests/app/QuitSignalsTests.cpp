// SIGTERM, SIGINT and SIGHUP become a call on the message loop, never work
// inside the signal handler; a whole run ended this way is in FaultTests.
#include "app/QuitSignals.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
struct sigaction currentAction (int signalNumber)
{
    struct sigaction action {};
    ::sigaction (signalNumber, nullptr, &action);
    return action;
}
}

TEST (QuitSignals, EachSignalIsOneCallOnTheMessageLoopAndTheEarlierHandlerComesBack)
{
    for (const auto signalNumber : QuitSignalHandler::handledSignals)
    {
        SCOPED_TRACE (signalNumber);

        // What was there before (here: ignoring the signal) comes back afterwards.
        const auto original = std::signal (signalNumber, SIG_IGN);
        int calls = 0;

        {
            QuitSignalHandler handler ([&calls] { ++calls; });
            ASSERT_EQ (std::raise (signalNumber), 0);
            EXPECT_EQ (calls, 0) << "called inside the signal handler";

            EXPECT_TRUE (testing_support::pumpUntil ([&calls] { return calls > 0; }, 2000));
            testing_support::pumpFor (50);
            EXPECT_EQ (calls, 1);

            // Handled once: a second signal of the kind would end the process.
            EXPECT_EQ (currentAction (signalNumber).sa_handler, SIG_DFL);
        }

        EXPECT_EQ (currentAction (signalNumber).sa_handler, SIG_IGN);
        std::signal (signalNumber, original);
    }
}

// Handlers follow one another: the second one gets the signal, and the pipe
// of the first one is gone.
TEST (QuitSignals, ALaterHandlerGetsTheSignal)
{
    int first = 0, second = 0;
    {
        QuitSignalHandler handler ([&first] { ++first; });
    }

    QuitSignalHandler handler ([&second] { ++second; });
    ASSERT_EQ (std::raise (SIGTERM), 0);
    EXPECT_TRUE (testing_support::pumpUntil ([&second] { return second > 0; }, 2000));
    EXPECT_EQ (first, 0);
}
