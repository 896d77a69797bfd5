// The log file beside the panel's log: its names, its folder's pruning, its
// limit and its failures, and what the panel writes into it during real runs
// of the fixture plug-ins on the virtual display.
#include "app/LogFile.h"
#include "app/MainComponent.h"
#include "PanelTestHelpers.h"

#include <csignal>
#include <set>
#include <sys/wait.h>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
juce::String previousLogLine (const juce::File& previousLog)
{
    return "The previous start ended with its work unfinished, its log file: " + previousLog.getFullPathName();
}

juce::Array<juce::File> logFilesOnDisk()
{
    auto files = getLogFolder().findChildFiles (juce::File::findFiles, false);
    files.sort();
    return files;
}

juce::File writePatternFavorite (const testing_support::TempHome& home)
{
    const auto preset = writeFixturePreset (home.home().getChildFile ("Presets/Pattern.xml"), Behaviour::patternEffect);
    return writeFavorites ("FXFavorites.xml", { { preset } });
}
}

//==============================================================================
TEST (LogLine, Format)
{
    const struct { int hours, minutes, seconds; const char* message; const char* expected; } cases[] = {
        { 9, 5, 7, "Scanning", "[9:05:07] Scanning\n" },
        { 14, 30, 0, "Done", "[14:30:00] Done\n" },
        { 0, 0, 9, "", "[0:00:09] \n" },
        { 23, 59, 59, "two\nlines", "[23:59:59] two\nlines\n" },
    };

    for (const auto& c : cases)
    {
        const juce::Time time (2026, 0, 15, c.hours, c.minutes, c.seconds, 0, true);
        EXPECT_EQ (formatLogLine (time, c.message), juce::String (c.expected));
    }
}

TEST (LogFileNames, NamedByTheStartTimeWithANumberWhenTaken)
{
    const juce::Time evening (2026, 11, 13, 20, 15, 3, 0, true);
    const juce::Time morning (2026, 0, 5, 9, 7, 8, 0, true);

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
    const juce::StringArray names { "2026-12-13_20-15-03_10.log", "notes.txt", "2026-12-13_20-15-03.log",
                                    "2026-12-14_08-00-00.log", "2026-12-13_20-15-03_2.log", "2025-01-01_00-00-00.log" };
    const juce::StringArray oldestFirst { "2025-01-01_00-00-00.log", "2026-12-13_20-15-03.log", "2026-12-13_20-15-03_2.log",
                                          "2026-12-13_20-15-03_10.log", "2026-12-14_08-00-00.log" };

    EXPECT_EQ (sortLogFileNames (names), oldestFirst);
    EXPECT_EQ (newestLogFileName (names), "2026-12-14_08-00-00.log");
    EXPECT_EQ (newestLogFileName ({ "2026-12-13_20-15-03.log", "2026-12-13_20-15-03_2.log" }), "2026-12-13_20-15-03_2.log");
    EXPECT_EQ (newestLogFileName ({ "notes.txt" }), juce::String());
    EXPECT_EQ (logFilesToRemove (names, 3), juce::StringArray ({ "2025-01-01_00-00-00.log", "2026-12-13_20-15-03.log" }));
    EXPECT_EQ (logFilesToRemove (names, 5), juce::StringArray());
    EXPECT_EQ (logFilesToRemove (names, 20), juce::StringArray());
    EXPECT_EQ (logFilesToRemove ({ "notes.txt" }, 0), juce::StringArray());

    // The running start's own file stays whatever sorts after it, and counts as kept.
    EXPECT_EQ (logFilesToRemove (names, 3, "2025-01-01_00-00-00.log"),
               juce::StringArray ({ "2026-12-13_20-15-03.log", "2026-12-13_20-15-03_2.log" }));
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
    const testing_support::TempHome home;
    LogFile log (getLogFolder());
    const auto file = log.getFile();

    EXPECT_EQ (file.getParentDirectory(), home.home().getChildFile (".config/Logs/Verrin Host Favorites Thumbnail Generator"));
    EXPECT_TRUE (isLogFileName (file.getFileName()));
    EXPECT_EQ (log.describe(), describeLogFile (file));
    EXPECT_TRUE (log.describe().startsWith ("Log file: " + file.getFullPathName() + " (Verrin Host Favorites Thumbnail Generator "))
        << log.describe();
    EXPECT_TRUE (log.describe().endsWith (")")) << log.describe();
    EXPECT_EQ (log.getPreviousFile(), juce::File());

    EXPECT_TRUE (log.write ("[9:05:07] first\n"));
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

    while (! lastLine && written < 100)
        if (! (lastLine = testing_support::failureOf (log.write (line))))
            ++written;

    ASSERT_TRUE (lastLine.has_value());
    EXPECT_EQ (*lastLine, "WARNING: The log file reached its size limit of 1000 bytes, later lines are only in this window: "
                              + log.getFile().getFullPathName());
    EXPECT_GT (written, 10);

    // The panel logs that line; the file takes it and nothing after it.
    const auto stamped = "[9:05:08] " + *lastLine + "\n";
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

        for (int i = 0; i < 5; ++i)
            if (const auto written = log.write (line); ! written)
                reports.add (written.getReason());
    }

    EXPECT_EQ (reports, juce::StringArray ("WARNING: Could not write the log file, later lines are only in this window: "
                                           + log.getFile().getFullPathName()));
    EXPECT_TRUE (log.write (line));
    EXPECT_TRUE (log.getFile().loadFileAsString().startsWith (line + line));
    EXPECT_LT (log.getFile().getSize(), line.length() * 3);
}

//==============================================================================
// A whole run: the file holds the start-up lines and then every line the
// panel shows after its scan, the same text and nothing more.
TEST (LogFilePanel, FileHoldsTheRunsLinesAsThePanelShowsThem)
{
    const testing_support::TempHome home;
    const auto gone = writePreset (home.home().getChildFile ("Presets/Gone.xml"), "/nonexistent/Gone.vst3");
    const auto pattern = writeFixturePreset (home.home().getChildFile ("Presets/Pattern.xml"), Behaviour::patternEffect);
    writeFavorites ("FXFavorites.xml", { { pattern }, { gone } });

    MainComponent panel { testing_support::inProcessRunner() };
    const auto startupText = panel.logDisplay.getText();
    ASSERT_TRUE (runThroughThePanel (panel));

    const auto file = panel.logFile.getFile();
    const auto text = file.loadFileAsString();
    EXPECT_EQ (text, startupText + panel.logDisplay.getText());
    EXPECT_TRUE (containsInOrder (logMessagesOf (text), {
        describeLogFile (file),
        "Scanning: " + home.hostDirectory().getFullPathName(),
        "Ready to generate thumbnails",
        "=== Starting thumbnail generation ===",
        "SUCCESS: Pattern -> " + thumbnailFolder().getChildFile ("Pattern.jpg").getFullPathName(),
        "FAILED: Gone - Plugin file not found: /nonexistent/Gone.vst3",
        "=== Processing Complete ===",
        "Successful: 1",
        "Failed: 1" }));
    EXPECT_TRUE (text.endsWith ("] Failed: 1\n"));
}

TEST (LogFilePanel, UnwritableLogFolderWarnsOnceAndTheRunCompletes)
{
    const testing_support::TempHome home;
    writePatternFavorite (home);
    ASSERT_TRUE (getLogFolder().createDirectory());
    const testing_support::ImmutableFlag unwritable (getLogFolder());

    if (! unwritable.isApplied())
        GTEST_SKIP() << "the file system has no immutable flag";

    MainComponent panel { testing_support::inProcessRunner() };
    const auto startup = logMessagesOf (panel.logDisplay.getText());
    ASSERT_FALSE (startup.isEmpty());
    EXPECT_EQ (startup[0], "WARNING: Could not create the log file, the log is only in this window: "
                               + panel.logFile.getFile().getFullPathName());
    EXPECT_EQ (countOf (startup, "WARNING: "), 1);

    ASSERT_TRUE (runThroughThePanel (panel));
    EXPECT_EQ (panel.statusLabel.getText(), "Complete! Success: 1, Failed: 0");
    EXPECT_EQ (countOf (logMessagesOf (panel.logDisplay.getText()), "WARNING: "), 0);
    EXPECT_TRUE (logFilesOnDisk().isEmpty());
}

// The 21st start removes the oldest file, and only log files go.
TEST (LogFilePanel, TheTwentyFirstStartRemovesTheOldestFile)
{
    const testing_support::TempHome home;
    ASSERT_TRUE (getLogFolder().createDirectory());
    const auto notes = getLogFolder().getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("mine"));

    juce::Array<juce::File> started;

    for (int start = 1; start <= logFilesKept; ++start)
        started.add (MainComponent (testing_support::inProcessRunner()).logFile.getFile());

    EXPECT_EQ (logFilesOnDisk().size(), logFilesKept + 1);

    const MainComponent twentyFirst { testing_support::inProcessRunner() };
    EXPECT_FALSE (started[0].exists());
    started.remove (0);
    started.add (twentyFirst.logFile.getFile());

    auto expected = started;
    expected.add (notes);
    expected.sort();
    EXPECT_EQ (logFilesOnDisk(), expected);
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
        later.add ("2099-01-01_00-00-" + juce::String (i).paddedLeft ('0', 2) + ".log");
        ASSERT_TRUE (getLogFolder().getChildFile (later[i]).replaceWithText ("later"));
    }

    LogFile log (getLogFolder());
    EXPECT_TRUE (log.getFile().existsAsFile());
    EXPECT_TRUE (log.write ("[9:05:07] mine\n"));
    EXPECT_EQ (log.getFile().loadFileAsString(), "[9:05:07] mine\n");

    auto expected = juce::Array<juce::File> { log.getFile() };

    for (int i = 25 - (logFilesKept - 1); i < 25; ++i)
        expected.add (getLogFolder().getChildFile (later[i]));

    expected.sort();
    EXPECT_EQ (logFilesOnDisk(), expected);
}

//==============================================================================
// The previous start's file is named only when that start left work
// unfinished: its loading marker or its record of finished thumbnails.
TEST (LogFilePanel, NextStartNamesThePreviousFileAfterUnfinishedWork)
{
    const struct { const char* name; bool previousStart, marker, record, named; } cases[] = {
        { "clean quit", true, false, false, false },
        { "loading marker left", true, true, false, true },
        { "record of finished thumbnails left", true, false, true, true },
        { "both left", true, true, true, true },
        { "marker, but no earlier log file", false, true, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const testing_support::TempHome home;
        juce::File previous;

        if (c.previousStart)
            previous = MainComponent (testing_support::inProcessRunner()).logFile.getFile();

        if (c.marker)
            testing_support::writeHostFile ("ThumbnailGenerator-Loading.txt", "/nonexistent/Gone.vst3");

        if (c.record)
            testing_support::writeHostFile ("ThumbnailGenerator-Finished.txt", {});

        const MainComponent next { testing_support::inProcessRunner() };
        const auto log = logMessagesOf (next.logDisplay.getText());
        ASSERT_FALSE (log.isEmpty());
        EXPECT_EQ (log[0], describeLogFile (next.logFile.getFile()));
        EXPECT_EQ (log.contains (previousLogLine (previous)), c.named) << log.joinIntoString ("\n");
        EXPECT_EQ (countOf (log, "The previous start ended"), c.named ? 1 : 0);

        if (c.named)
        {
            EXPECT_EQ (log[1], previousLogLine (previous));
        }
    }
}

namespace
{
const char* const killedRunChildVariable = "VERRIN_LOG_KILLED_RUN_CHILD";
const char* const lastLineBeforeTheKill = "Window bounds: ";

// Runs the kill test's child, which must end by SIGKILL; the log file it left,
// the only one in the folder, or no file.
juce::File runChildUntilKilled (const juce::String& childTest)
{
    const auto status = testing_support::runTestsInChildProcess (childTest, { std::string (killedRunChildVariable) + "=1" });

    if (! status.has_value() || ! WIFSIGNALED (*status) || WTERMSIG (*status) != SIGKILL)
    {
        ADD_FAILURE() << "the child was not killed: "
                      << (status ? "status " + std::to_string (*status) : std::string ("it did not start"));
        return {};
    }

    const auto files = logFilesOnDisk();
    EXPECT_EQ (files.size(), 1);
    return files.size() == 1 ? files[0] : juce::File();
}
}

// Runs only in the kill test's child process: a run through the panel,
// killed as soon as the panel has logged the editor window's bounds.
TEST (LogFileKilledChild, RunsUntilKilled)
{
    if (std::getenv (killedRunChildVariable) == nullptr)
        GTEST_SKIP() << "runs in the kill test's child process";

    MainComponent panel { testing_support::inProcessRunner() };
    auto& queue = *panel.session.getQueue();
    const auto logToPanel = queue.onLog;
    queue.onLog = [logToPanel] (const juce::String& message)
    {
        logToPanel (message);

        if (message.startsWith (lastLineBeforeTheKill))
            std::raise (SIGKILL);
    };

    runThroughThePanel (panel);
    FAIL() << "the process was not killed";
}

TEST (LogFilePanel, KilledRunLeavesItsLastLineAndTheNextStartNamesTheFile)
{
    const testing_support::TempHome home;
    writePatternFavorite (home);

    const auto killedLog = runChildUntilKilled ("LogFileKilledChild.RunsUntilKilled");
    ASSERT_TRUE (killedLog.existsAsFile());
    const auto text = killedLog.loadFileAsString();
    const auto messages = logMessagesOf (text);

    EXPECT_TRUE (text.endsWith ("\n"));
    EXPECT_TRUE (containsInOrder (messages, { describeLogFile (killedLog),
                                              "=== Starting thumbnail generation ===",
                                              "Creating window at size: 400x200" }));
    EXPECT_TRUE (messages[messages.size() - 1].startsWith (lastLineBeforeTheKill)) << text;

    const MainComponent next { testing_support::inProcessRunner() };
    const auto log = logMessagesOf (next.logDisplay.getText());
    ASSERT_GE (log.size(), 3);
    EXPECT_EQ (log[0], describeLogFile (next.logFile.getFile()));
    EXPECT_EQ (log[1], previousLogLine (killedLog));
    EXPECT_TRUE (log[2].startsWith ("Detected crashed plugin from previous session: ")) << log.joinIntoString ("\n");
    EXPECT_EQ (killedLog.loadFileAsString(), text);
}

// Runs only in the kill test's child process: a run of three workers through
// the panel, killed once each of its three presets has logged its editor
// window's bounds.
TEST (LogFileKilledChild, RunsThreeWorkersUntilKilled)
{
    if (std::getenv (killedRunChildVariable) == nullptr)
        GTEST_SKIP() << "runs in the kill test's child process";

    MainComponent panel { testing_support::quickWorkers (3) };
    auto& queue = *panel.session.getQueue();
    const auto logToPanel = queue.onLog;
    queue.onLog = [logToPanel, shown = std::set<int>()] (const juce::String& message) mutable
    {
        logToPanel (message);

        if (withoutPresetMarks ({ message })[0].startsWith (lastLineBeforeTheKill))
            shown.insert (presetNumberOf (message));

        if (shown.size() == 3)
            std::raise (SIGKILL);
    };

    runThroughThePanel (panel);
    FAIL() << "the process was not killed";
}

// Killed with three presets in work, the log file holds each one's lines so
// far, each marked with its preset, as they came.
TEST (LogFilePanel, KilledRunOfThreeWorkersLeavesEachPresetsLines)
{
    const testing_support::TempHome home;
    const auto folder = home.home().getChildFile ("Presets");
    writeFavorites ("FXFavorites.xml", { { writeFixturePreset (folder.getChildFile ("Pattern.xml"), Behaviour::patternEffect) },
                                         { writeFixturePreset (folder.getChildFile ("Late.xml"), Behaviour::latePaintingEditor) },
                                         { writeFixturePreset (folder.getChildFile ("Slow.xml"), Behaviour::slowPaintingEditor) } });

    const auto killedLog = runChildUntilKilled ("LogFileKilledChild.RunsThreeWorkersUntilKilled");
    ASSERT_TRUE (killedLog.existsAsFile());
    const auto text = killedLog.loadFileAsString();
    const auto messages = logMessagesOf (text);

    const auto firstStartingWith = [&messages] (const juce::String& prefix)
    {
        for (int i = 0; i < messages.size(); ++i)
            if (messages[i].startsWith (prefix))
                return i;

        return -1;
    };

    const auto runStart = messages.indexOf ("=== Starting thumbnail generation ===");
    ASSERT_GE (runStart, 0) << text;

    for (int number = 1; number <= 3; ++number)
    {
        const auto mark = "#" + juce::String (number) + " ";
        const auto window = firstStartingWith (mark + "Creating window at size: ");
        EXPECT_GT (window, runStart) << mark << "\n" << text;
        EXPECT_GT (firstStartingWith (mark + lastLineBeforeTheKill), window) << mark << "\n" << text;
    }

    EXPECT_TRUE (testing_support::pumpUntil ([] { return testing_support::childProcesses().empty(); }, 5000));
}
