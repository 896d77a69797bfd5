// What a headless run reports: its summary, closing and progress lines,
// its exit statuses, and its lines on a terminal and elsewhere (with the
// refusal and version lines the command line prints beside them).
#include "app/CommandLine.h"
#include "app/HeadlessReport.h"

#include <gtest/gtest.h>

TEST (HeadlessReport, SummaryAndStatusOfAHeadlessRun)
{
    // The lines do not print the counts held in here: the stopped row with unsaved prints 1 made
    // although unsaved itself holds 2, so describeRunSummary has to take its numbers from its
    // first argument.
    const RunSummary saved { { 0, 0, 0, 0 }, true, {} };
    const RunSummary unsaved { { 2, 2, 0, 0 }, false, {} };
    const RunSummary endedEarly { { 3, 1, 2, 0 }, true, "no worker process could be started" };

    // The counts read total, made, failed, skipped. What remains of the total is "not done", 4 - 1
    // - 2 - 0 = 1 in the second early row, and it goes unmentioned at zero, as in the row above
    // that one.
    const struct { RunCounts counts; RunSummary end; bool stopped; const char* summary; int status; } cases[] = {
        { { 0, 0, 0, 0 },   saved,      false, "Done: 0 thumbnails made, 0 failed, 0 skipped", 0 },
        { { 12, 12, 0, 0 }, saved,      false, "Done: 12 thumbnails made, 0 failed, 0 skipped", 0 },
        { { 12, 10, 2, 0 }, saved,      false, "Done: 10 thumbnails made, 2 failed, 0 skipped", 1 },
        { { 3, 2, 0, 1 },   saved,      false, "Done: 2 thumbnails made, 0 failed, 1 skipped", 1 },
        { { 2, 2, 0, 0 },   unsaved,    false, "Done: 2 thumbnails made, 0 failed, 0 skipped, a favorites list could not be saved, see the log", 1 },
        { { 3, 1, 2, 0 },   endedEarly, false, "Ended early, no worker process could be started: 1 thumbnail made, 2 failed, 0 skipped", 1 },
        { { 4, 1, 2, 0 },   endedEarly, false, "Ended early, no worker process could be started: 1 thumbnail made, 2 failed, 0 skipped, 1 not done", 1 },
        { { 3, 1, 0, 0 },   saved,      true,  "Stopped: 1 thumbnail made, 0 failed, 0 skipped, 2 not done", 1 },
        { { 3, 1, 0, 0 },   unsaved,    true,  "Stopped: 1 thumbnail made, 0 failed, 0 skipped, 2 not done, a favorites list could not be saved, see the log", 1 },
        { { 3, 3, 0, 0 },   saved,      true,  "Stopped: 3 thumbnails made, 0 failed, 0 skipped", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.summary);
        EXPECT_EQ (describeRunSummary (c.counts, c.end, c.stopped), juce::String (c.summary));
        // No stopped flag goes in here: a stop after 3 of 3 exits 0, one after 1 of 3 exits 1.
        EXPECT_EQ (exitStatusFor (c.counts, c.end), c.status);
    }

    // Done is made plus failed plus skipped, here 2 + 1 + 0 = 3. The word "preset" follows the
    // total, so the next case has the singular.
    EXPECT_EQ (describeProgress ({ 12, 2, 1, 0 }), "Progress: 3 of 12 presets done (2 made, 1 failed, 0 skipped)");
    EXPECT_EQ (describeProgress ({ 1, 1, 0, 0 }), "Progress: 1 of 1 preset done (1 made, 0 failed, 0 skipped)");
    EXPECT_EQ (describeOutdatedAtEnd (0), "Outdated pictures: 0");
    EXPECT_EQ (describeOutdatedAtEnd (3), "Outdated pictures: 3, --refresh-outdated makes them again");

    using Outcome = AllowAgainResult::Outcome;
    EXPECT_EQ (exitStatusFor (Outcome::allowed), 0);
    EXPECT_EQ (exitStatusFor (Outcome::notListed), 1);
    EXPECT_EQ (exitStatusFor (Outcome::several), 1);
    EXPECT_EQ (exitStatusFor (Outcome::failed), 2);
    // By shell convention the status is 128 plus the signal's number: 2 for SIGINT, 15 for
    // SIGTERM.
    EXPECT_EQ (exitStatusForSignal (SIGINT), 130);
    EXPECT_EQ (exitStatusForSignal (SIGTERM), 143);
}

// The closing line names the log file, and --retry-failed where presets failed.
TEST (HeadlessReport, ClosingLinePointsAtTheLogAndTheRetry)
{
    const juce::File log ("/home/u/.config/Logs/Verrin Host Favorites Thumbnail Generator/2027-01-04_02-31-40.log");
    // Just the failed count brings up the retry; the second row has a skipped preset and names the
    // log alone.
    const struct { RunCounts counts; juce::String closing; } cases[] = {
        { { 2, 2, 0, 0 }, "Log file: " + log.getFullPathName() },
        { { 3, 2, 0, 1 }, "Log file: " + log.getFullPathName() },
        { { 3, 2, 1, 0 }, "1 preset failed: --retry-failed runs it again. Log file: " + log.getFullPathName() },
        { { 5, 2, 3, 0 }, "3 presets failed: --retry-failed runs them again. Log file: " + log.getFullPathName() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describeClosing (c.counts, log), c.closing);

    EXPECT_EQ (describeRefusal ("Unknown argument: --bogus"), "Unknown argument: --bogus\nTry --help\n");
    // The last five characters fit a version such as 1.2.3. One as short as 1.2 would draw a space
    // and a letter into the next check and fail it.
    EXPECT_TRUE (describeVersion().startsWith ("Verrin Host Favorites Thumbnail Generator ")) << describeVersion();
    EXPECT_TRUE (describeVersion().getLastCharacters (5).containsOnly ("0123456789.")) << describeVersion();
}

// On a terminal the progress line changes in place below the log; in a file
// or a pipe every line stands on its own, with no control characters.
TEST (HeadlessReport, ConsoleLinesWithAndWithoutATerminal)
{
    const juce::String erase ("\r\x1b[K");
    // On the terminal a log line erases the progress text, prints itself and draws the text again
    // below. After finish() nothing is drawn again, so Done ends the output, and the second
    // finish() adds nothing.
    const struct { bool terminal; juce::String expected; } cases[] = {
        { false, "[1:00:00] A\nProgress: 1\n[1:00:01] B\nProgress: 2\n[1:00:02] Done\n" },
        { true, "[1:00:00] A\nProgress: 1" + erase + "[1:00:01] B\nProgress: 1" + erase + "Progress: 2"
                    + erase + "[1:00:02] Done\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.terminal ? "terminal" : "file");
        ConsoleLines console (c.terminal);
        juce::String output;
        // What a call returns depends on the calls before it, so their order counts. Since C++17
        // the operands of << are evaluated left to right, which makes the chain run as written.
        output << console.logLine ("[1:00:00] A\n") << console.progress ("Progress: 1") << console.logLine ("[1:00:01] B\n")
               << console.progress ("Progress: 2") << console.finish() << console.logLine ("[1:00:02] Done\n")
               << console.finish();
        EXPECT_EQ (output, c.expected);
    }
}
