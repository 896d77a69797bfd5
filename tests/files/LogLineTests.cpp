// The log's shared words: its marks, and counts with their nouns.
#include "files/LogLine.h"

#include <gtest/gtest.h>

// Pins the exact wording of log lines: the mark in front of pieces joined from text and numbers,
// then the choice between a noun's singular and plural.
TEST (LogLine, MarksAndCounts)
{
    EXPECT_EQ (errorLine ("Could not save: ", 2, " lists"), "ERROR: Could not save: 2 lists");
    EXPECT_EQ (warningLine ("Kept ", 1.5), "WARNING: Kept 1.5");

    // An empty plural stands for the noun with an s added; "library" has to bring its own. Of
    // these counts 1 alone is singular.
    const struct { int count; const char* noun; const char* plural; const char* said; } cases[] = {
        { 0, "thumbnail", "", "0 thumbnails" },
        { 1, "thumbnail", "", "1 thumbnail" },
        { 2, "thumbnail", "", "2 thumbnails" },
        { 1, "selected preset", "", "1 selected preset" },
        { 12, "selected preset", "", "12 selected presets" },
        { 1, "library", "libraries", "1 library" },
        { 3, "library", "libraries", "3 libraries" },
        { -1, "preset", "", "-1 presets" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describeCount (c.count, c.noun, c.plural), juce::String (c.said));
}
