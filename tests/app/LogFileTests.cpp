// The log file beside the panel's log: its names, its folder's pruning, its
// limit and its failures, with real files in a temporary home. What the
// panel writes into it during real runs is in tests/scenarios/LogFilePanelTests.cpp.
#include "app/LogFile.h"
#include "PanelTestHelpers.h"

using namespace queue_testing;

TEST (LogLine, Format)
{
    // Hours stay unpadded, while minutes and seconds take two digits. An empty message still gives
    // a stamped line, and a line break inside a message starts a line without a stamp.
    const struct { int hours, minutes, seconds; const char* message; const char* expected; } cases[] = {
        { 9, 5, 7, "Scanning", "[9:05:07] Scanning\n" },
        { 14, 30, 0, "Done", "[14:30:00] Done\n" },
        { 0, 0, 9, "", "[0:00:09] \n" },
        { 23, 59, 59, "two\nlines", "[23:59:59] two\nlines\n" },
    };

    for (const auto& c : cases)
    {
        // JUCE counts months from 0, so this is January. The last argument asks for local time,
        // which keeps the hours equal to the table's in whatever time zone the test runs.
        const juce::Time time (2026, 0, 15, c.hours, c.minutes, c.seconds, 0, true);
        EXPECT_EQ (formatLogLine (time, c.message), juce::String (c.expected));
    }
}

TEST (LogFileNames, NamedByTheStartTimeWithANumberWhenTaken)
{
    const juce::Time evening (2026, 11, 13, 20, 15, 3, 0, true);
    const juce::Time morning (2026, 0, 5, 9, 7, 8, 0, true);

    // Numbers start at 2 and go up to the first free name. The last row shows that a taken _2 does
    // not matter while the plain name is free.
    const struct { juce::Time start; juce::StringArray taken; const char* expected; } cases[] = {
        { evening, {}, "2026-12-13_20-15-03.log" },
        { morning, {}, "2026-01-05_09-07-08.log" },
        { evening, { "2026-12-13_20-15-03.log" }, "2026-12-13_20-15-03_2.log" },
        { evening, { "2026-12-13_20-15-03.log", "2026-12-13_20-15-03_2.log" }, "2026-12-13_20-15-03_3.log" },
        { evening, { "2026-12-13_20-15-03_2.log", "2026-01-05_09-07-08.log" }, "2026-12-13_20-15-03.log" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (logFileNameFor (c.start, c.taken), juce::String (c.expected)) << c.taken.joinIntoString (", ");
}

TEST (LogFileNames, OnlyTheToolsOwnNamesAreLogFiles)
{
    // A number runs from 2 and has no leading zero, the plain name being the first of its second.
    // Pruning goes by such names, so a looser match would put other files in the folder at risk.
    const struct { const char* name; bool isLogFile; } cases[] = {
        { "2026-12-13_20-15-03.log", true },
        { "2026-12-13_20-15-03_2.log", true },
        { "2026-12-13_20-15-03_10.log", true },
        { "2026-12-13_20-15-03_1.log", false },
        { "2026-12-13_20-15-03_02.log", false },
        { "2026-12-13_20-15-03_99999999999.log", false }, // more than an int holds
        { "2026-12-13_20-15-03_.log", false },
        { "2026-12-13_20-15-03_2x.log", false },
        { "2026-12-1x_20-15-03.log", false },
        { "2026-12-13_20-15-03.log.bak", false },
        { "2026-12-13_20-15-03.txt", false },
        { "2026-12-13 20-15-03.log", false },
        { "notes.log", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isLogFileName (c.name), c.isLogFile) << c.name;
}

TEST (LogFileNames, OldestFirstTheNewestIsThePreviousAndTheOldestBeyondTheKeptGo)
{
    // The number has to be compared as a number: as text, _10 would sort before _2.
    const juce::StringArray names { "2026-12-13_20-15-03_10.log", "notes.txt", "2026-12-13_20-15-03.log",
                                    "2026-12-14_08-00-00.log", "2026-12-13_20-15-03_2.log", "2025-01-01_00-00-00.log" };
    const juce::StringArray oldestFirst { "2025-01-01_00-00-00.log", "2026-12-13_20-15-03.log", "2026-12-13_20-15-03_2.log",
                                          "2026-12-13_20-15-03_10.log", "2026-12-14_08-00-00.log" };

    EXPECT_EQ (sortLogFileNames (names), oldestFirst);
    EXPECT_EQ (newestLogFileName (names), "2026-12-14_08-00-00.log");
    EXPECT_EQ (newestLogFileName ({ "2026-12-13_20-15-03.log", "2026-12-13_20-15-03_2.log" }), "2026-12-13_20-15-03_2.log");
    EXPECT_EQ (newestLogFileName ({ "notes.txt" }), juce::String());
    // Five of the six names are log files, so keeping 3 drops the 2 oldest. The text file is
    // neither counted nor removed, not even with 0 to keep.
    EXPECT_EQ (logFilesToRemove (names, 3), juce::StringArray ({ "2025-01-01_00-00-00.log", "2026-12-13_20-15-03.log" }));
    EXPECT_EQ (logFilesToRemove (names, 5), juce::StringArray());
    EXPECT_EQ (logFilesToRemove (names, 20), juce::StringArray());
    EXPECT_EQ (logFilesToRemove ({ "notes.txt" }, 0), juce::StringArray());

    // The running start's own file stays whatever sorts after it, and counts as kept.
    EXPECT_EQ (logFilesToRemove (names, 3, "2025-01-01_00-00-00.log"),
               juce::StringArray ({ "2026-12-13_20-15-03.log", "2026-12-13_20-15-03_2.log" }));
    // With room for just 1, the running start's file takes it, and the other four go although they
    // are all newer.
    EXPECT_EQ (logFilesToRemove (names, 1, "2025-01-01_00-00-00.log"),
               juce::StringArray ({ "2026-12-13_20-15-03.log", "2026-12-13_20-15-03_2.log",
                                    "2026-12-13_20-15-03_10.log", "2026-12-14_08-00-00.log" }));
    EXPECT_EQ (logFilesToRemove (names, 5, "2026-12-14_08-00-00.log"), juce::StringArray());
}

//==============================================================================
// Each line is on disk as soon as it is written, before anything is closed
// or flushed; the next start's previous file is this one.
TEST (LogFile, EachLineIsInTheFileAtOnce)
{
    // Made before the log, because getLogFolder() has to point into this home, and so destroyed
    // after it.
    const testing_support::TempHome home;
    LogFile log (getLogFolder());
    const auto file = log.getFile();

    EXPECT_EQ (file.getParentDirectory(), home.home().getChildFile (".config/Logs/Verrin Host Favorites Thumbnail Generator"));
    EXPECT_TRUE (isLogFileName (file.getFileName()));
    EXPECT_EQ (log.describe(), describeLogFile (file));
    EXPECT_EQ (log.getPreviousFile(), juce::File());

    EXPECT_TRUE (log.write ("[9:05:07] first\n"));
    // The file is read while log is still open, so text held back in a buffer would fail here.
    EXPECT_EQ (file.loadFileAsString(), "[9:05:07] first\n");
    EXPECT_TRUE (log.write ("[9:05:08] two\nlines\n"));
    EXPECT_EQ (file.loadFileAsString(), "[9:05:07] first\n[9:05:08] two\nlines\n");

    const LogFile next (getLogFolder());
    EXPECT_EQ (next.getPreviousFile(), file);
    EXPECT_NE (next.getFile(), file);
}

TEST (LogFile, StopsAtItsLimitWithALastLineThatSaysSo)
{
    const testing_support::TempHome home;
    const juce::int64 limit = 1000;
    LogFile log (getLogFolder(), limit);
    const juce::String line ("[9:05:07] 0123456789\n");

    std::optional<juce::String> lastLine;
    int written = 0;

    // A line is 21 bytes, so at most 47 fit in 1000 (47 * 21 = 987). The cap of 100 ends the loop
    // should the limit never apply, and the assertion after it then fails.
    while (! lastLine && written < 100)
        if (! (lastLine = testing_support::failureOf (log.write (line))))
            ++written;

    ASSERT_TRUE (lastLine.has_value());
    EXPECT_EQ (*lastLine, "WARNING: The log file reached its size limit of 1000 bytes, later lines are only in this window: "
                              + log.getFile().getFullPathName());
    // The exact number depends on the length of the path in the last line, for which room is held
    // back, so only a low bound is checked.
    EXPECT_GT (written, 10);

    // The panel logs that line; the file takes it and nothing after it.
    const auto stamped = "[9:05:08] " + *lastLine + "\n";
    // Both calls succeed, though the second line is dropped: the limit is reported once, by the
    // write that first met it. Otherwise the panel would get a new warning for every later line.
    EXPECT_TRUE (log.write (stamped));
    EXPECT_TRUE (log.write (line));

    const auto text = log.getFile().loadFileAsString();
    EXPECT_EQ (text, juce::String::repeatedString (line, written) + stamped);
    EXPECT_LE (log.getFile().getSize(), limit);
}

TEST (LogFile, FailedWriteIsReportedOnceAndTheFileStops)
{
    const testing_support::TempHome home;
    LogFile log (getLogFolder());
    const juce::String line ("[9:05:07] 0123456789\n");
    juce::StringArray reports;

    {
        // A full disk, as far as the writer can tell, after the first two lines.
        const testing_support::FileSizeLimit fullDisk ((rlim_t) line.length() * 2 + 5);

        // The limit is 2 * 21 + 5 = 47 bytes, so two lines fit and the third, which would end at
        // 63, fails. The fourth and fifth writes report success without adding a line, which
        // leaves one report.
        for (int i = 0; i < 5; ++i)
            if (const auto written = log.write (line); ! written)
                reports.add (written.getReason());
    }

    EXPECT_EQ (reports, juce::StringArray ("WARNING: Could not write the log file, later lines are only in this window: "
                                           + log.getFile().getFullPathName()));
    EXPECT_TRUE (log.write (line));
    EXPECT_TRUE (log.getFile().loadFileAsString().startsWith (line + line));
    // Part of the third line may have got in, so the size is only held below three whole lines.
    EXPECT_LT (log.getFile().getSize(), line.length() * 3);
}

// A clock set back, or a time zone moved west: 25 log files sort after this
// start's. Its own file stays and takes its lines; the oldest of the others
// go, so that the folder keeps as many as ever.
TEST (LogFile, PruningKeepsTheRunningStartsFile)
{
    const testing_support::TempHome home;
    ASSERT_TRUE (getLogFolder().createDirectory());
    juce::StringArray later;

    for (int i = 0; i < 25; ++i)
    {
        // Two digits make these valid log names, with seconds 00 to 24, and keep the array in
        // oldest-first order.
        later.add ("2099-01-01_00-00-" + juce::String (i).paddedLeft ('0', 2) + ".log");
        ASSERT_TRUE (getLogFolder().getChildFile (later[i]).replaceWithText ("later"));
    }

    LogFile log (getLogFolder());
    EXPECT_TRUE (log.getFile().existsAsFile());
    EXPECT_TRUE (log.write ("[9:05:07] mine\n"));
    EXPECT_EQ (log.getFile().loadFileAsString(), "[9:05:07] mine\n");

    auto expected = juce::Array<juce::File> { log.getFile() };

    // The start's own file takes one of the kept places. If logFilesKept were 20, i would start at
    // 25 - 19 = 6 and the names 06 to 24 would stay; from 26 on there would be nothing to prune.
    for (int i = 25 - (logFilesKept - 1); i < 25; ++i)
        expected.add (getLogFolder().getChildFile (later[i]));

    expected.sort();
    EXPECT_EQ (logFilesOnDisk(), expected);
}
