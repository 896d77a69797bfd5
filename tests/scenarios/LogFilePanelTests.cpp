// What the panel writes into its log file during real runs of the fixture
// plug-ins on the virtual display: the run's lines as the panel shows them,
// an unwritable folder, the pruning of old files, the previous file named
// after unfinished work, and the last lines of a run that is killed.
#include "app/LogFile.h"
#include "app/MainComponent.h"
#include "PanelProbe.h"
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

juce::File writePatternFavorite (const testing_support::TempHome& home)
{
    const auto preset = writeFixturePreset (home.home().getChildFile ("Presets/Pattern.xml"), Behaviour::patternEffect);
    return writeFavorites ("FXFavorites.xml", { { preset } });
}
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
    const auto startupText = PanelProbe::logDisplay (panel).getText();
    ASSERT_TRUE (runThroughThePanel (panel));

    const auto file = PanelProbe::sessionLog (panel).getFile();
    const auto text = file.loadFileAsString();
    EXPECT_EQ (text, startupText + PanelProbe::logDisplay (panel).getText());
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
    const auto startup = logMessagesOf (PanelProbe::logDisplay (panel).getText());
    ASSERT_FALSE (startup.isEmpty());
    EXPECT_EQ (startup[0], "WARNING: Could not create the log file, the log is only in this window: "
                               + PanelProbe::sessionLog (panel).getFile().getFullPathName());
    EXPECT_EQ (countOf (startup, "WARNING: "), 1);

    ASSERT_TRUE (runThroughThePanel (panel));
    EXPECT_EQ (PanelProbe::statusLabel (panel).getText(), "Complete! Success: 1, Failed: 0");
    EXPECT_EQ (countOf (logMessagesOf (PanelProbe::logDisplay (panel).getText()), "WARNING: "), 0);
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
        started.add (PanelProbe::sessionLog (MainComponent (testing_support::inProcessRunner())).getFile());

    EXPECT_EQ (logFilesOnDisk().size(), logFilesKept + 1);

    const MainComponent twentyFirst { testing_support::inProcessRunner() };
    EXPECT_FALSE (started[0].exists());
    started.remove (0);
    started.add (PanelProbe::sessionLog (twentyFirst).getFile());

    auto expected = started;
    expected.add (notes);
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
            previous = PanelProbe::sessionLog (MainComponent (testing_support::inProcessRunner())).getFile();

        if (c.marker)
            testing_support::writeHostFile ("ThumbnailGenerator-Loading.txt", "/nonexistent/Gone.vst3");

        if (c.record)
            testing_support::writeHostFile ("ThumbnailGenerator-Finished.txt", {});

        const MainComponent next { testing_support::inProcessRunner() };
        const auto log = logMessagesOf (PanelProbe::logDisplay (next).getText());
        ASSERT_FALSE (log.isEmpty());
        EXPECT_EQ (log[0], describeLogFile (PanelProbe::sessionLog (next).getFile()));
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
    auto& queue = *PanelProbe::session (panel).getQueue();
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
    const auto log = logMessagesOf (PanelProbe::logDisplay (next).getText());
    ASSERT_GE (log.size(), 3);
    EXPECT_EQ (log[0], describeLogFile (PanelProbe::sessionLog (next).getFile()));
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
    auto& queue = *PanelProbe::session (panel).getQueue();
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
