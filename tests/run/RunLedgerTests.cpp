// What a run's ledger keeps of each preset: numbers in the order presets
// started, one verdict each, the counts and the estimate of the time left.
#include "run/RunLedger.h"

#include <gtest/gtest.h>

TEST (TimeLeft, MedianPresetTimeForEachPresetLeftSharedAmongTheWorkers)
{
    const struct { const char* name; std::vector<double> seconds; int left, workers; std::optional<double> expected; } cases[] = {
        { "nothing finished",          {},                 10, 1, std::nullopt },
        { "two finished",              { 3, 4 },           10, 1, std::nullopt },
        { "three finished",            { 5, 3, 4 },        10, 1, 40.0 },
        { "a hang does not count much", { 3, 120, 4, 5, 4 }, 10, 2, 20.0 },
        { "nothing left",              { 3, 4, 5 },        0,  6, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (estimateSecondsLeft (c.seconds, c.left, c.workers), c.expected) << c.name;
}

// A preset that starts again (after a worker could not start for it) keeps
// its number; the others are numbered as they start, not by their place.
TEST (RunLedger, NumbersPresetsInTheOrderTheyStart)
{
    RunLedger ledger;
    ledger.begin (4);

    EXPECT_EQ (ledger.numberAtStart (2), 1);
    EXPECT_EQ (ledger.numberAtStart (0), 2);
    EXPECT_EQ (ledger.numberAtStart (2), 1);
    EXPECT_EQ (ledger.numberAtStart (3), 3);
    EXPECT_EQ (ledger.numberAtStart (9), 0) << "a place the run does not have";
    EXPECT_EQ (ledger.getStartedCount(), 3);

    ledger.begin (2);
    EXPECT_EQ (ledger.getStartedCount(), 0);
    EXPECT_EQ (ledger.numberAtStart (1), 1);
}

TEST (RunLedger, KeepsOneVerdictForEachPresetAndCountsIt)
{
    using Verdict = PresetVerdict;
    RunLedger ledger;
    ledger.begin (6);

    const struct { size_t index; Verdict verdict; const char* reason; std::optional<double> seconds; } results[] = {
        { 0, Verdict::made,              "",                                          2.0 },
        { 1, Verdict::madeButBlank,      "ignored for a thumbnail",                   3.0 },
        { 2, Verdict::failed,            "Plugin file not found: /gone.vst3",         1.0 },
        { 3, Verdict::skippedAsExcluded, excludedPluginReason,                        0.1 },
        { 4, Verdict::notRun,            "Not run: no worker process could be started", std::nullopt },
        { 2, Verdict::made,              "",                                          9.0 },   // a second verdict: ignored
    };

    for (const auto& r : results)
        ledger.record (r.index, r.verdict, r.reason, r.seconds);

    const auto& counts = ledger.getCounts();
    EXPECT_EQ (counts.total, 6);
    EXPECT_EQ (counts.made, 2);
    EXPECT_EQ (counts.failed, 2);
    EXPECT_EQ (counts.skipped, 1);
    EXPECT_FALSE (ledger.isComplete());

    EXPECT_EQ (ledger.verdictOf (1), Verdict::madeButBlank);
    EXPECT_EQ (ledger.verdictOf (2), Verdict::failed);
    EXPECT_EQ (ledger.verdictOf (5), std::nullopt);
    EXPECT_EQ (ledger.verdictOf (6), std::nullopt);
    EXPECT_EQ (ledger.reasonOf (1), juce::String());
    EXPECT_EQ (ledger.reasonOf (2), "Plugin file not found: /gone.vst3");
    EXPECT_EQ (ledger.withoutThumbnail(), (std::vector<size_t> { 2, 3, 4, 5 }));

    // The four presets timed (2, 3, 1 and 0.1 s; not the one never started):
    // a median of 2 s for the one left, with one worker.
    EXPECT_EQ (ledger.estimateSecondsLeft (1), 2.0);

    ledger.record (5, Verdict::made, {}, 4.0);
    EXPECT_TRUE (ledger.isComplete());
    EXPECT_EQ (ledger.estimateSecondsLeft (2), 0.0);
}
