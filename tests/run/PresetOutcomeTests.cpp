// What a preset's verdict counts as in a run's counts, as the window and the
// command line both count it.
#include "run/PresetOutcome.h"

#include <gtest/gtest.h>

TEST (RunCounts, EachResultCountsOnce)
{
    using Verdict = PresetVerdict;

    const struct { Verdict verdict; bool thumbnail; int made, failed, skipped; } cases[] = {
        { Verdict::made,              true,  1, 0, 0 },
        { Verdict::madeButBlank,      true,  1, 0, 0 },
        { Verdict::failed,            false, 0, 1, 0 },
        { Verdict::skippedAsExcluded, false, 0, 0, 1 },
        { Verdict::notRun,            false, 0, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.verdict);
        RunCounts counts { 4 };
        countVerdict (counts, c.verdict);
        EXPECT_EQ (gotThumbnail (c.verdict), c.thumbnail);
        EXPECT_EQ (counts.made, c.made);
        EXPECT_EQ (counts.failed, c.failed);
        EXPECT_EQ (counts.skipped, c.skipped);
        EXPECT_EQ (counts.withoutThumbnail(), c.failed + c.skipped);
        EXPECT_EQ (counts.finished(), 1);
        EXPECT_EQ (counts.total, 4);
    }
}
