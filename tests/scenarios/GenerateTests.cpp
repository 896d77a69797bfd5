// The built tool run headless (--generate, --retry-failed, --allow-again,
// --make-again, --list-excluded, ...) as a terminal or a script runs it, with
// the fixture plug-ins on the virtual display: its output, its log file, the
// host's files and its exit status.
#include "app/CommandLine.h"
#include "app/HeadlessReport.h"
#include "app/LogFile.h"
#include "files/HostFolderLock.h"
#include "run/FailedPresets.h"
#include "ProcessingQueueTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace queue_testing;
using fixture::Behaviour;

// The built tool with --generate, a child process started as a terminal or a
// script starts it, with HOME at the test's temporary home.
namespace
{
// The pair that preset() writes into its preset files and that the picture checks expect back, so
// changing it here changes both sides together. RefreshOutdatedMakesTheChangedPictureAgain uses a
// second pair beside it to tell a new picture from an old one.
const fixture::Colours redGreen { juce::Colour (0xffd02020), juce::Colour (0xff20c040) };

// googletest builds a new object of this class for each TEST_F, so every test starts with its own
// home and no process. A test writes its lists and presets under home, a run replaces tool, and
// outputLog() and onlyLogFile() then read what that latest run left behind.
class GenerateTest : public ::testing::Test
{
protected:
    // Writes the preset file on each call and returns what the favorites list needs to name it.
    // The same name gives the same file, so a second preset ("Alpha") rewrites Presets/Alpha.xml
    // instead of adding another. The tests expect the name back in the log lines and as the
    // picture's name, Alpha.jpg here.
    juce::File preset (const juce::String& name, Behaviour behaviour = Behaviour::patternEffect) const
    {
        return writeFixturePreset (home.home().getChildFile ("Presets/" + name + ".xml"), behaviour, redGreen);
    }

    // Runs the tool with --generate to its end; its exit status.
    int generate (const juce::StringArray& extraArguments = {}, const std::vector<std::string>& environment = {})
    {
        // Copied because the parameter is const and --generate has to come first: { "--workers",
        // "2" } starts the tool with --generate --workers 2.
        auto arguments = extraArguments;
        arguments.insert (0, "--generate");
        return runTool (arguments, environment);
    }

    // Runs the tool to its end; its exit status.
    int runTool (const juce::StringArray& arguments, const std::vector<std::string>& environment = {})
    {
        // The new process object takes the place of the last one, whose output goes with it. A
        // test that runs the tool twice has to read the first run's output before it starts the
        // second.
        tool = std::make_unique<testing_support::ToolProcess> (VERRIN_APP_BINARY, arguments, environment);
        // EXPECT and not ASSERT, as an ASSERT returns without a value and so cannot stand in a
        // function that returns an int.
        EXPECT_TRUE (tool->started());
        return tool->waitForExit (120000);
    }

    // The log lines of its standard output, its progress lines left out.
    juce::StringArray outputLog() const
    {
        // The progress lines go to the standard output and not into the log file, so they are
        // taken out before the two can be compared line for line. The closing newlines are trimmed
        // first, since the last one would otherwise give an empty entry after the last message.
        juce::StringArray logLines;

        for (const auto& line : juce::StringArray::fromLines (tool->standardOutput().trimCharactersAtEnd ("\n")))
            if (! line.startsWith ("Progress: "))
                logLines.add (line);

        return logMessagesOf (logLines.joinIntoString ("\n"));
    }

    // Holds for a home with a single run's log in it: a second file fails the expectation. Tests
    // that call this after several runs therefore delete the log folder before each run. With no
    // file it returns an empty File, so the caller goes on to its own readable failures instead of
    // indexing an empty array.
    juce::File onlyLogFile() const
    {
        const auto files = getLogFolder().findChildFiles (juce::File::findFiles, false);
        EXPECT_EQ (files.size(), 1);
        return files.isEmpty() ? juce::File() : files[0];
    }

    // Records the favorites of the list at these places as failed in the last run.
    static void writeFailedPresetsOf (const juce::File& list, const std::vector<int>& places)
    {
        // The entries come from the tool's own parser, so the record carries the same group and
        // preset indices that the tool will look up. Places are compared with presetIndex alone,
        // whatever the group, and a place that matches nothing is passed over silently. A favorite
        // that the parser does not report as needing a thumbnail cannot be recorded.
        std::vector<FailedPreset> failed;
        FavoritesParser parser;
        EXPECT_TRUE (parser.loadFavoritesFile (list));

        for (const auto& entry : parser.getPresetsNeedingThumbnails())
            if (std::find (places.begin(), places.end(), entry.presetIndex) != places.end())
                failed.push_back ({ list.getFullPathName(), entry.groupIndex, entry.presetIndex, entry.presetPath, "Plugin has no editor" });

        EXPECT_TRUE (writeFailedPresets (HostFolder().getFailedPresets(), failed));
    }

    // Declared before tool, so it is destroyed after it: the process object goes first, while the
    // folder the tool was started in as HOME is still there.
    testing_support::TempHome home;
    // Null until the first run, so outputLog() may be called only after generate(), runTool() or a
    // direct assignment.
    std::unique_ptr<testing_support::ToolProcess> tool;
};
}

// Every preset gets its thumbnail: status 0, and the standard output holds
// the log file's lines, a progress line after each preset, and the summary.
TEST_F (GenerateTest, AllMadeExitsWithZero)
{
    // Each inner pair of braces is one favorite: its preset file, then optionally the picture it
    // already has. Without a picture it counts as needing a thumbnail, so this list gives the run
    // two presets to do.
    const auto list = writeFavorites ("FXFavorites.xml", { { preset ("Alpha") }, { preset ("Beta") } });
    ASSERT_EQ (generate ({ "--workers", "2" }), 0) << tool->standardOutput() << tool->standardError();

    const auto output = tool->standardOutput();
    const auto logFile = onlyLogFile();
    // The output is captured and not shown on a terminal, so it must hold plain lines: no escape
    // sequences, and no carriage returns that redraw a progress line in place.
    EXPECT_FALSE (output.containsChar ('\x1b') || output.containsChar ('\r')) << output;
    EXPECT_TRUE (tool->standardError().isEmpty()) << tool->standardError();

    const auto log = outputLog();
    // Progress lines are filtered out of the output side alone, by outputLog(); the file's text
    // goes in as it is.
    EXPECT_EQ (log, logMessagesOf (logFile.loadFileAsString()));
    // Other lines may lie between the expected ones, such as the SUCCESS lines here. The two
    // closing lines are therefore checked again below by their exact place from the end.
    EXPECT_TRUE (containsInOrder (log, {
        describeLogFile (logFile),
        "Working on up to 2 presets at once",
        "Scanning: " + home.hostDirectory().getFullPathName(),
        "Ready to generate thumbnails",
        "=== Starting thumbnail generation ===",
        "=== Processing Complete ===",
        "Successful: 2",
        "Failed: 0",
        "Done: 2 thumbnails made, 0 failed, 0 skipped" }));
    EXPECT_EQ (log[log.size() - 2], "Done: 2 thumbnails made, 0 failed, 0 skipped");
    EXPECT_EQ (log[log.size() - 1], "Log file: " + logFile.getFullPathName());
    // Counted and not put in the ordered list above, because two workers may finish Alpha and Beta
    // in either order.
    EXPECT_EQ (countOf (log, "SUCCESS: "), 2);

    // The newline at both ends makes this match a whole line. The numbers are running totals, so
    // the second line says 2 made and not 1.
    EXPECT_TRUE (output.contains ("\nProgress: 1 of 2 presets done (1 made, 0 failed, 0 skipped)\n")) << output;
    EXPECT_TRUE (output.contains ("\nProgress: 2 of 2 presets done (2 made, 0 failed, 0 skipped)\n")) << output;

    const auto alpha = thumbnailFolder().getChildFile ("Alpha.jpg");
    const auto beta = thumbnailFolder().getChildFile ("Beta.jpg");
    expectPatternThumbnail (alpha, redGreen);
    // The pictures are compared in the order of the favorites, whichever worker finished first,
    // which shows that each path went to its own favorite.
    EXPECT_EQ (imagesOnDisk (list), (std::vector<juce::String> { alpha.getFullPathName(), beta.getFullPathName() }));
}

// The settling mode asked for reaches every runner: the workers through
// their command line, the tool's own process with --in-process. With the
// fixed wait no picture is taken before it ends; a value that names no mode
// is said in the log, and the rule stays.
TEST_F (GenerateTest, SettleModeReachesTheWorkers)
{
    // heldStill is the number of pictures that settled under the rule: one line for each of the
    // two presets, so 2 where the rule applies and 0 under the fixed wait. An empty warning means
    // that the log may hold no warning at all.
    const struct
    {
        const char* name;
        juce::StringArray arguments;
        std::vector<std::string> environment;
        int heldStill;
        juce::String warning;
    } cases[] = {
        { "the rule by default",   { "--workers", "2" },                       {},                       2, {} },
        { "fixed by the option",   { "--workers", "2", "--settle", "fixed" },  {},                       0, {} },
        { "fixed by the variable", { "--workers", "2" },                       { "VERRIN_SETTLE=fixed" }, 0, {} },
        { "fixed in the process",  { "--in-process", "--settle", "fixed" },    {},                       0, {} },
        { "a value of no mode",    { "--workers", "2" },                       { "VERRIN_SETTLE=slow" },  2,
          "WARNING: VERRIN_SETTLE takes still or fixed, not \"slow\"; each picture is taken once it holds still" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases share one home, so the list is written anew without pictures for each.
        // Otherwise the run before would have filled in both pictures, and from the second case on
        // there would be nothing to make and no settling lines to count.
        writeFavorites ("FXFavorites.xml", { { preset ("Alpha") }, { preset ("Beta") } });
        ASSERT_EQ (generate (c.arguments, c.environment), 0) << tool->standardOutput() << tool->standardError();

        const auto log = withoutPresetMarks (outputLog());
        EXPECT_EQ (countOf (log, "Picture held still after "), c.heldStill) << log.joinIntoString ("\n");
        // Both counts must be zero, as neither can be negative. In the cases of the fixed wait
        // this shows that the rule did not run at all, rather than that it ran and gave up.
        EXPECT_EQ (countOf (log, "Still changing at ") + countOf (log, "Still blank at "), 0);
        EXPECT_EQ (countOf (log, "WARNING: "), c.warning.isEmpty() ? 0 : 1);

        if (c.warning.isNotEmpty())
        {
            EXPECT_TRUE (log.contains (c.warning)) << log.joinIntoString ("\n");
        }
    }
}

TEST_F (GenerateTest, SomeFailedOrSkippedExitsWithOne)
{
    // This path is on the exclude list below, and the run is in the tool's own process, where a
    // plug-in that aborts would take the tool down with it. The ordinary exit status 1 thus also
    // shows that the plug-in was never created.
    const auto abortingPath = fixture::bundleFor (Behaviour::abortOnCreate).getFullPathName();
    const auto excluded = writePreset (home.home().getChildFile ("Presets/Excluded.xml"), abortingPath, fixture::pluginName);
    const auto gone = writePreset (home.home().getChildFile ("Presets/Gone.xml"), "/nonexistent/Gone.vst3");
    writeFavorites ("FXFavorites.xml", { { preset ("Alpha") }, { gone } });
    // The excluded preset stands in the second list, so the run meets it last: the expected log
    // has the FX favorites first, then the skip.
    writeFavorites ("InstFavorites.xml", { { excluded } });
    testing_support::writeHostFile ("Plugin-Exclude-List.txt", abortingPath + "\n");

    ASSERT_EQ (generate ({ "--in-process" }), 1) << tool->standardOutput() << tool->standardError();

    const auto log = outputLog();
    EXPECT_TRUE (containsInOrder (log, {
        "SUCCESS: Alpha -> " + thumbnailFolder().getChildFile ("Alpha.jpg").getFullPathName(),
        "FAILED: Gone - Plugin file not found: /nonexistent/Gone.vst3",
        "SKIPPED (excluded): " + abortingPath,
        "FAILED: Excluded - Plugin is in exclude list (previously crashed)",
        "Done: 1 thumbnail made, 1 failed, 1 skipped" }));
    // The three favorites fall one into each count. Excluded gets both a SKIPPED and a FAILED line
    // in the log, yet it counts once, as skipped, so the closing line below offers one preset for
    // a retry, Gone, and not two.
    EXPECT_EQ (log[log.size() - 2], "Done: 1 thumbnail made, 1 failed, 1 skipped");
    EXPECT_EQ (log[log.size() - 1], "1 preset failed: --retry-failed runs it again. Log file: " + onlyLogFile().getFullPathName());
    // A run in the tool's own process starts no workers, so the line that gives their number must
    // be missing.
    EXPECT_EQ (countOf (log, "Working on up to"), 0);

    // Its errors went to the standard error, and to the log file with the rest.
    const auto errors = logMessagesOf (tool->standardError());
    EXPECT_EQ (errors, juce::StringArray ("ERROR: Plugin not found: /nonexistent/Gone.vst3"));
    EXPECT_EQ (countOf (log, "ERROR: "), 0);
    EXPECT_TRUE (logMessagesOf (onlyLogFile().loadFileAsString()).contains (errors[0]));
}

TEST_F (GenerateTest, NothingToDoExitsWithZero)
{
    // An FX list with no favorites, and no instrument list at all: both count as nothing to do and
    // neither as an error.
    writeFavorites ("FXFavorites.xml", {});
    ASSERT_EQ (generate(), 0) << tool->standardOutput() << tool->standardError();

    const auto log = outputLog();
    EXPECT_TRUE (containsInOrder (log, { "=== FX Favorites: Found 0 presets needing thumbnails ===", "InstFavorites.xml not found",
                                         "No presets need thumbnails", "Done: 0 thumbnails made, 0 failed, 0 skipped" }));
    EXPECT_EQ (log[log.size() - 2], "Done: 0 thumbnails made, 0 failed, 0 skipped");
    EXPECT_EQ (countOf (log, "=== Starting thumbnail generation ==="), 0);
}

// The job cannot run at all: status 2, the reason on the standard error and
// in the log file, nothing done in the host folder.
TEST_F (GenerateTest, CouldNotRunExitsWithTwo)
{
    const auto host = home.hostDirectory().getFullPathName();
    // An environment entry without an equals sign takes the variable away, and one with it sets
    // the value: "DISPLAY" leaves the tool with no DISPLAY, "DISPLAY=:987" names a display that is
    // not there. hostFolder says whether the folder is made before the run, lockHeld whether
    // another holder has it.
    const struct { const char* name; bool hostFolder, lockHeld; std::vector<std::string> environment; juce::String reason; } cases[] = {
        { "no DISPLAY", true, false, { "DISPLAY" }, "ERROR: No X display to open the plug-ins' editors on (DISPLAY is not set); use a virtual display such as xvfb-run" },
        { "a display that cannot be opened", true, false, { "DISPLAY=:987" }, "ERROR: No X display to open the plug-ins' editors on (cannot open display \":987\")" },
        { "no host folder", false, false, {}, "ERROR: The host folder does not exist: " + host },
        { "the host folder taken", true, true, {}, "ERROR: Another copy of the tool is working in this host folder: " + host },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts without the host folder and without logs. The first lets the missing
        // folder be a case of its own, the second keeps onlyLogFile() at one file.
        home.hostDirectory().deleteRecursively();
        getLogFolder().deleteRecursively();
        juce::File list;

        if (c.hostFolder)
            list = writeFavorites ("FXFavorites.xml", { { preset ("Alpha") } });

        // Where no host folder is made, list stays an empty File, which reads as an empty string
        // both before and after the run, so the comparison below holds there too.
        const auto listBefore = list.loadFileAsString();
        // The test's own process plays the other copy, by taking the same lock that the tool
        // takes. It is declared inside the loop, so the lock object ends with its case.
        HostFolderLock otherCopy;

        if (c.lockHeld)
        {
            ASSERT_EQ (otherCopy.take (HostFolder()), HostFolderLock::Outcome::taken);
        }

        EXPECT_EQ (generate ({}, c.environment), 2) << tool->standardOutput() << tool->standardError();

        const auto errors = logMessagesOf (tool->standardError());
        ASSERT_EQ (errors.size(), 1) << tool->standardError();
        EXPECT_TRUE (errors[0].startsWith (c.reason)) << errors[0];
        // The standard output stops after the line that names the log file. The file holds that
        // line and the error after it, so the reason can be found there as well when the standard
        // error was not kept.
        EXPECT_EQ (outputLog(), juce::StringArray (describeLogFile (onlyLogFile())));
        EXPECT_EQ (logMessagesOf (onlyLogFile().loadFileAsString()), (juce::StringArray { outputLog()[0], errors[0] }));

        EXPECT_FALSE (thumbnailFolder().exists());
        EXPECT_EQ (list.loadFileAsString(), listBefore);
        // The tool must not create a host folder that was missing, nor remove one that was there.
        EXPECT_EQ (home.hostDirectory().exists(), c.hostFolder);
    }
}

// The window without a display says why as the headless run does, where it
// used to crash (the window's placement read a display that was not there).
TEST_F (GenerateTest, WindowWithoutADisplayExitsWithTwo)
{
    // Started without arguments the tool opens its window, so generate(), which puts --generate in
    // front, does not fit here. A window that came up and stayed open would run into the time
    // limit and miss the status 2.
    tool = std::make_unique<testing_support::ToolProcess> (VERRIN_APP_BINARY, juce::StringArray(), std::vector<std::string> { "DISPLAY" });
    EXPECT_EQ (tool->waitForExit (30000), 2) << tool->standardOutput() << tool->standardError();

    const auto errors = logMessagesOf (tool->standardError());
    ASSERT_EQ (errors.size(), 1) << tool->standardError();
    EXPECT_TRUE (errors[0].startsWith ("ERROR: No X display to open the plug-ins' editors on (DISPLAY is not set)")) << errors[0];
    EXPECT_EQ (logMessagesOf (onlyLogFile().loadFileAsString()), (juce::StringArray { describeLogFile (onlyLogFile()), errors[0] }));
}

// A wrong or unknown argument is one line and "Try --help" on the standard
// error, status 2, before anything else; --help, and --version, print on the
// standard output with status 0. None starts a log file or looks at the host
// folder.
TEST_F (GenerateTest, WrongArgumentsExitWithTwoAndHelpWithZero)
{
    const auto wrongWorkers = [] (const char* value)
    {
        return "--workers takes a whole number from 1 to 8, not \"" + juce::String (value) + "\"\nTry --help\n";
    };

    // The argument after --workers is taken as its value even if it looks like an option, so
    // --in-process is reported as a wrong number, while --workers in last place is told that it
    // needs one. 0 and 9 lie just outside the range of 1 to 8, and "Fixed" shows that case matters
    // for --settle. Both streams are compared in full, so {} stands for a stream that must stay
    // empty.
    const struct { juce::StringArray arguments; int status; juce::String standardOutput, standardError; } cases[] = {
        { { "--generate", "--bogus" },            2, {}, "Unknown argument: --bogus\nTry --help\n" },
        { { "--bogus" },                          2, {}, "Unknown argument: --bogus\nTry --help\n" },
        { { "--generate", "--workers" },          2, {}, "--workers needs a number\nTry --help\n" },
        { { "--generate", "--workers", "abc" },   2, {}, wrongWorkers ("abc") },
        { { "--generate", "--workers", "0" },     2, {}, wrongWorkers ("0") },
        { { "--workers", "9", "--retry-failed" }, 2, {}, wrongWorkers ("9") },
        { { "--workers", "" },                    2, {}, wrongWorkers ("") },
        { { "--generate", "--workers", "--in-process" }, 2, {}, wrongWorkers ("--in-process") },
        { { "--generate", "--settle", "Fixed" },  2, {}, "--settle takes still or fixed, not \"Fixed\"\nTry --help\n" },
        { { "--allow-again" },                    2, {}, "--allow-again needs a plug-in: its line on the exclude list\nTry --help\n" },
        { { "--version" },                        0, describeVersion() + "\n", {} },
        { { "--generate", "--version" },          0, describeVersion() + "\n", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        tool = std::make_unique<testing_support::ToolProcess> (VERRIN_APP_BINARY, c.arguments);
        EXPECT_EQ (tool->waitForExit (30000), c.status);
        EXPECT_EQ (tool->standardError(), c.standardError);
        EXPECT_EQ (tool->standardOutput(), c.standardOutput);
    }

    tool = std::make_unique<testing_support::ToolProcess> (VERRIN_APP_BINARY, juce::StringArray { "--help" });
    EXPECT_EQ (tool->waitForExit (30000), 0);
    EXPECT_TRUE (tool->standardOutput().startsWith ("Usage: ")) << tool->standardOutput();
    EXPECT_TRUE (tool->standardOutput().contains (describeVersion())) << tool->standardOutput();
    EXPECT_TRUE (tool->standardError().isEmpty()) << tool->standardError();

    // Nothing is cleaned up between the runs above and no favorites list is written in this test,
    // so these two checks cover every one of those runs at once.
    EXPECT_FALSE (getLogFolder().exists());
    EXPECT_FALSE (home.hostDirectory().exists());
}

// VERRIN_WORKERS with a wrong value keeps its warning and the default: the
// job runs.
TEST_F (GenerateTest, AWrongWorkersVariableIsAWarning)
{
    writeFavorites ("FXFavorites.xml", {});
    ASSERT_EQ (generate ({}, { "VERRIN_WORKERS=abc" }), 0) << tool->standardOutput() << tool->standardError();
    // The expected text ends before the number, so the test does not depend on which default the
    // tool works out. The warning goes to the standard output, which leaves the standard error
    // empty.
    EXPECT_EQ (countOf (outputLog(), "WARNING: VERRIN_WORKERS takes a whole number from 1 to 8, not \"abc\"; working on up to "), 1)
        << tool->standardOutput();
    EXPECT_TRUE (tool->standardError().isEmpty()) << tool->standardError();
}

// A host folder, or a thumbnails folder, that takes no file ends the job at
// its start, before any plug-in loads: one ERROR line with the system's
// reason on the standard error, status 2, nothing changed.
TEST_F (GenerateTest, AFolderThatTakesNoFileIsFoundBeforeAnyPluginLoads)
{
    const auto host = home.hostDirectory();
    const auto thumbnails = thumbnailFolder();
    const auto noRun = [] (const char* what, const juce::File& folder, const char* reason)
    {
        return "ERROR: " + juce::String (what) + " cannot be written, so no run can start: " + folder.getFullPathName()
               + " (" + reason + ")";
    };

    // Chooses both the folder and its fault for the FaultyFolder below: readOnlyHost makes the
    // host folder read-only, the other two act on the thumbnails folder, which fullThumbnails
    // makes full instead of read-only.
    enum class Made { readOnlyHost, readOnlyThumbnails, fullThumbnails };
    // The last case has an error text of its own, because --allow-again starts no run: what it
    // cannot write is the exclude list itself.
    const struct { const char* name; Made made; juce::StringArray arguments; juce::String error; } cases[] = {
        { "a read-only host folder", Made::readOnlyHost, { "--generate", "--workers", "2" },
          noRun ("The host folder", host, "Read-only file system") },
        { "a read-only thumbnails folder", Made::readOnlyThumbnails, { "--generate", "--in-process" },
          noRun ("The thumbnails folder", thumbnails, "Read-only file system") },
        { "a full thumbnails folder", Made::fullThumbnails, { "--generate" },
          noRun ("The thumbnails folder", thumbnails, "No space left on device") },
        { "a retry in a read-only host folder", Made::readOnlyHost, { "--retry-failed" },
          noRun ("The host folder", host, "Read-only file system") },
        { "allowing again in a read-only host folder", Made::readOnlyHost, { "--allow-again", "Some Synth" },
          "ERROR: Failed to write to exclude list file: " + HostFolder().getExcludeList().getFullPathName() + " (Read-only file system)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        host.deleteRecursively();
        const auto list = writeFavorites ("FXFavorites.xml", { { preset ("Alpha") }, { preset ("Beta") } });
        testing_support::writeHostFile ("Plugin-Exclude-List.txt", "Some Synth\n");
        // Both favorites are recorded as failed, so that the retry case has presets to run. The
        // check for two entries after the run then shows that the record was neither used up nor
        // rewritten.
        writeFailedPresetsOf (list, { 0, 1 });
        const auto listBefore = list.loadFileAsString();

        using Fault = testing_support::FaultyFolder::Fault;
        // Made after the lists, the exclude list and the record are written, since the folder
        // takes no file from here on. It lasts to the end of the iteration, so the next case can
        // delete the host folder and write it again.
        const testing_support::FaultyFolder faulty (c.made == Made::readOnlyHost ? host : thumbnails,
                                                    c.made == Made::fullThumbnails ? Fault::full : Fault::readOnly);
        ASSERT_TRUE (faulty.isMade()) << faulty.problem;

        ASSERT_EQ (runTool (c.arguments), 2) << tool->standardOutput() << tool->standardError();
        EXPECT_EQ (logMessagesOf (tool->standardError()), juce::StringArray (c.error));

        const auto log = outputLog();
        EXPECT_EQ (countOf (log, "Scanning plugin file: "), 0) << tool->standardOutput();
        EXPECT_EQ (countOf (log, "=== Starting thumbnail generation ==="), 0) << tool->standardOutput();
        EXPECT_EQ (countOf (log, "Done: "), 0) << tool->standardOutput();
        EXPECT_EQ (list.loadFileAsString(), listBefore);
        EXPECT_EQ (HostFolder().getExcludeList().loadFileAsString(), "Some Synth\n");
        EXPECT_EQ (readFailedPresets (HostFolder().getFailedPresets()).size(), 2u);
        EXPECT_FALSE (thumbnails.getChildFile ("Alpha.jpg").exists());
    }
}

// Ctrl-C (or a SIGTERM) in the middle of a run stops it as Stop does: what is finished is
// written into the list (and leaves the record), nothing is excluded, and
// the summary says what was done.
TEST_F (GenerateTest, InterruptStopsTheRunAsStopDoes)
{
    // The statuses follow the shell's convention of 128 plus the signal's number: 128 + 2 = 130
    // for SIGINT, 128 + 15 = 143 for SIGTERM.
    const struct { juce::StringArray arguments; int signalNumber, status; } cases[] = {
        { { "--generate", "--in-process" }, SIGINT, 130 },
        { { "--generate", "--workers", "1" }, SIGINT, 130 },
        { { "--generate", "--workers", "1" }, SIGTERM, 143 },
    };

    for (const auto& [arguments, signalNumber, status] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ") + ", signal " + juce::String (signalNumber));
        home.hostDirectory().deleteRecursively();
        const auto list = writeFavorites ("FXFavorites.xml", { { preset ("Alpha") }, { preset ("Beta") }, { preset ("Gamma") } });

        // Started directly and not through runTool(), which would return only after the exit, too
        // late to send a signal.
        tool = std::make_unique<testing_support::ToolProcess> (VERRIN_APP_BINARY, arguments);
        // The raw output is searched while the tool runs, so the bracket that ends the line's
        // prefix is part of the text. Presets go one at a time here, in the process or with one
        // worker, so once Alpha is made the signal finds Beta and Gamma still open: 1 made, 2 not
        // done.
        ASSERT_TRUE (testing_support::pumpUntil ([this] { return tool->standardOutput().contains ("] SUCCESS: Alpha -> "); }, 60000))
            << tool->standardOutput();
        tool->signal (signalNumber);
        ASSERT_EQ (tool->waitForExit (30000), status) << tool->standardOutput() << tool->standardError();

        const auto log = outputLog();
        EXPECT_TRUE (containsInOrder (log, { "SUCCESS: Alpha -> " + thumbnailFolder().getChildFile ("Alpha.jpg").getFullPathName(),
                                             "Processing stopped by user",
                                             "Stopped: 1 thumbnail made, 0 failed, 0 skipped, 2 not done" }));
        EXPECT_EQ (log[log.size() - 2], "Stopped: 1 thumbnail made, 0 failed, 0 skipped, 2 not done");
        EXPECT_EQ (countOf (log, "=== Processing Complete ==="), 0);

        const HostFolder folder;
        const auto alpha = thumbnailFolder().getChildFile ("Alpha.jpg");
        EXPECT_EQ (imagesOnDisk (list), (std::vector<juce::String> { alpha.getFullPathName(), {}, {} }));
        // A clean stop leaves none of these three files. The finished picture is in the list
        // already, so its record has no more use, and a plug-in that was loading when the signal
        // came must not be taken for one that crashed.
        EXPECT_FALSE (folder.getFinishedThumbnails().exists());
        EXPECT_FALSE (folder.getLoadingMarker().exists());
        EXPECT_FALSE (folder.getExcludeList().exists());
        expectPatternThumbnail (alpha, redGreen);
    }
}

// --retry-failed runs what failed in the last run, whichever start ran it,
// with the statuses of --generate; with nothing left to retry it does nothing.
TEST_F (GenerateTest, RetryFailedRunsWhatFailedLastTime)
{
    // Nothing exists at this path during the first run, so the preset Later fails there. The link
    // made before the retry supplies the plug-in, while Silent has no editor in either run. The
    // first run thus makes 1 and fails 2, and the retry makes 1 of those 2 and fails 1, which is
    // status 1 both times.
    const auto latePlugin = home.home().getChildFile ("Later/PatternEffect.vst3");
    const auto later = writePreset (home.home().getChildFile ("Presets/Later.xml"), latePlugin.getFullPathName(), fixture::pluginName, redGreen);
    const auto silent = preset ("Silent", Behaviour::noEditor);
    const auto list = writeFavorites ("FXFavorites.xml", { { preset ("Alpha") }, { later }, { silent } });
    ASSERT_EQ (generate ({ "--workers", "2" }), 1) << tool->standardOutput() << tool->standardError();
    const auto alpha = thumbnailFolder().getChildFile ("Alpha.jpg").getFullPathName();

    ASSERT_TRUE (latePlugin.getParentDirectory().createDirectory());
    // The link is created at latePlugin and points to the fixture's bundle. Its parent folder has
    // to exist first, hence the step above.
    ASSERT_TRUE (fixture::bundleFor (Behaviour::patternEffect).createSymbolicLink (latePlugin, true));
    ASSERT_EQ (runTool ({ "--retry-failed", "--workers", "2" }), 1) << tool->standardOutput() << tool->standardError();

    const auto laterImage = thumbnailFolder().getChildFile ("Later.jpg");
    auto log = outputLog();
    EXPECT_TRUE (containsInOrder (log, {
        "Working on up to 2 presets at once",
        "Scanning: " + home.hostDirectory().getFullPathName(),
        "Retrying 2 presets that failed in the last run",
        "=== Starting thumbnail generation ===",
        "SUCCESS: Later -> " + laterImage.getFullPathName(),
        "Done: 1 thumbnail made, 1 failed, 0 skipped" }));
    // One SUCCESS line and not two: Alpha was made in the first run and is not run again, and its
    // picture stays in the list below.
    EXPECT_EQ (countOf (log, "SUCCESS: "), 1);
    EXPECT_EQ (countOf (log, "FAILED: Silent - Plugin has no editor"), 1);
    EXPECT_EQ (log[log.size() - 2], "Done: 1 thumbnail made, 1 failed, 0 skipped");
    EXPECT_TRUE (tool->standardOutput().contains ("\nProgress: 2 of 2 presets done (1 made, 1 failed, 0 skipped)\n"));
    expectPatternThumbnail (laterImage, redGreen);
    EXPECT_EQ (imagesOnDisk (list), (std::vector<juce::String> { alpha, laterImage.getFullPathName(), {} }));

    // The host takes out the favorite that failed: nothing to retry, status 0.
    writeFavorites ("FXFavorites.xml", { { preset ("Alpha"), alpha }, { later, laterImage.getFullPathName() } });
    ASSERT_EQ (runTool ({ "--retry-failed" }), 0) << tool->standardOutput() << tool->standardError();
    log = outputLog();
    EXPECT_TRUE (containsInOrder (log, { "Nothing to retry: the presets that failed in the last run have a thumbnail now, "
                                         "or are no longer in the favorites lists",
                                         "Done: 0 thumbnails made, 0 failed, 0 skipped" }));
    EXPECT_EQ (countOf (log, "=== Starting thumbnail generation ==="), 0);
    EXPECT_TRUE (tool->standardError().isEmpty()) << tool->standardError();
}

// --allow-again takes a plug-in off the exclude list, with no display and no
// plug-in loaded: status 0 when its line went, 1 when none named it, 2 when
// it could not be done.
TEST_F (GenerateTest, AllowAgainTakesThePluginOffTheList)
{
    const auto list = testing_support::writeHostFile ("Plugin-Exclude-List.txt", "# crashed\nSome Synth\n  /p/Bad.vst3\n/q/Hall Verb.vst3\n");

    // The cases build on each other: each finds the list as the one before left it, so their order
    // matters. The first takes out /p/Bad.vst3, the second asks for it again and changes nothing,
    // and the last two leave just the comment. Case and padding do not count in the comparison,
    // and a removal is reported with the list's own spelling, not the argument's.
    const struct
    {
        const char* name;
        juce::StringArray arguments;
        std::vector<std::string> environment;
        int status;
        juce::String line;
        const char* listAfter;
    } cases[] = {
        { "listed, without a display", { "--allow-again", "/P/bad.vst3" }, { "DISPLAY" }, 0,
          "Allowed again: /p/Bad.vst3 (removed from Plugin-Exclude-List.txt)", "# crashed\nSome Synth\n/q/Hall Verb.vst3\n" },
        { "no longer listed", { "--workers", "3", "--allow-again", "/p/Bad.vst3" }, {}, 1,
          "WARNING: Not on the exclude list: /p/Bad.vst3; it holds: Some Synth, /q/Hall Verb.vst3", "# crashed\nSome Synth\n/q/Hall Verb.vst3\n" },
        { "a plug-in known by its name", { "--allow-again", "some synth", "--in-process" }, {}, 0,
          "Allowed again: Some Synth (removed from Plugin-Exclude-List.txt)", "# crashed\n/q/Hall Verb.vst3\n" },
        { "a plug-in by its file's name", { "--allow-again", "hall verb" }, {}, 0,
          "Allowed again: /q/Hall Verb.vst3 (removed from Plugin-Exclude-List.txt)", "# crashed\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        getLogFolder().deleteRecursively();
        ASSERT_EQ (runTool (c.arguments, c.environment), c.status) << tool->standardOutput() << tool->standardError();

        const auto log = outputLog();
        EXPECT_EQ (log[0], describeLogFile (onlyLogFile()));
        EXPECT_EQ (log[log.size() - 1], c.line);
        EXPECT_EQ (logMessagesOf (onlyLogFile().loadFileAsString()), log);
        // Taking a line off the list needs no look through the host folder, so the line that
        // begins a scan must be missing.
        EXPECT_EQ (countOf (log, "Scanning: "), 0);
        EXPECT_TRUE (tool->standardError().isEmpty()) << tool->standardError();
        EXPECT_EQ (list.loadFileAsString(), c.listAfter);
    }

    // A plug-in's name as its presets give it, which neither the line nor its
    // file's name is: the favorites' preset files tell it.
    const auto bundle = fixture::bundleFor (Behaviour::patternEffect).getFullPathName();
    // The favorite's preset is what ties the plug-in's name to the bundle's path. The argument is
    // that name in lower case, and the other line on the list must stay.
    writeFavorites ("FXFavorites.xml", { { preset ("Alpha") } });
    testing_support::writeHostFile ("Plugin-Exclude-List.txt", "/p/Other.vst3\n" + bundle + "\n");
    ASSERT_EQ (runTool ({ "--allow-again", juce::String (fixture::pluginName).toLowerCase() }), 0)
        << tool->standardOutput() << tool->standardError();
    EXPECT_EQ (outputLog().strings.getLast(), "Allowed again: " + bundle + " (removed from Plugin-Exclude-List.txt)");
    EXPECT_EQ (list.loadFileAsString(), "/p/Other.vst3\n");

    EXPECT_FALSE (thumbnailFolder().exists());

    // Wrong arguments, and a host folder another copy works in.
    EXPECT_EQ (runTool ({ "--allow-again" }), 2);
    EXPECT_EQ (tool->standardError(), "--allow-again needs a plug-in: its line on the exclude list\nTry --help\n");

    testing_support::writeHostFile ("Plugin-Exclude-List.txt", "/p/A.vst3\n");
    // Taken this late because the runs above need the host folder free. It holds to the end of the
    // test, so the last run has to give up and leave the list as it is.
    HostFolderLock otherCopy;
    ASSERT_EQ (otherCopy.take (HostFolder()), HostFolderLock::Outcome::taken);
    EXPECT_EQ (runTool ({ "--allow-again", "/p/A.vst3" }), 2);
    EXPECT_EQ (logMessagesOf (tool->standardError()),
               juce::StringArray ("ERROR: Another copy of the tool is working in this host folder: " + home.hostDirectory().getFullPathName()));
    EXPECT_EQ (list.loadFileAsString(), "/p/A.vst3\n");
}

// --list-excluded prints the exclude list's entries, one a line, for a script
// to read: no display, no log file, nothing written.
TEST_F (GenerateTest, ListExcludedPrintsTheListsLines)
{
    const auto excludeList = HostFolder().getExcludeList();
    // A null list means that there is no file, which is told apart from a file with comments
    // alone, although the tool answers both alike. That answer goes to the standard error with
    // status 0, so a script that reads the standard output gets no lines rather than a sentence it
    // would take for a plug-in.
    const struct { const char* name; const char* list; juce::String standardOutput, standardError; } cases[] = {
        { "entries, comments and padding", "# crashed\n  /p/Bad Verb.vst3 \n\nSome Synth\r\n", "/p/Bad Verb.vst3\nSome Synth\n", {} },
        { "only comments", "# nothing yet\n", {}, "No plug-in is on the exclude list: " + excludeList.getFullPathName() + "\n" },
        { "no list", nullptr, {}, "No plug-in is on the exclude list: " + excludeList.getFullPathName() + "\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removes the list of the case before, without which the case with no list would read the
        // comments left by its predecessor.
        excludeList.deleteFile();

        if (c.list != nullptr)
            testing_support::writeHostFile ("Plugin-Exclude-List.txt", c.list);

        ASSERT_EQ (runTool ({ "--list-excluded" }, { "DISPLAY" }), 0) << tool->standardError();
        EXPECT_EQ (tool->standardOutput(), c.standardOutput);
        EXPECT_EQ (tool->standardError(), c.standardError);
        // Reading must not create a list where there was none.
        EXPECT_EQ (excludeList.existsAsFile(), c.list != nullptr);
    }

    EXPECT_FALSE (getLogFolder().exists());
    EXPECT_FALSE (HostFolder().getLockFile().exists());
}

// --make-again makes the named favorite's picture again under a new name and
// points the favorite at it; the old file stays. A name that no favorite with
// a picture has is a wrong argument: status 2, nothing run.
TEST_F (GenerateTest, MakeAgainMakesTheNamedPictureAgain)
{
    const auto oldPicture = thumbnailFolder().getChildFile ("Alpha.jpg");
    ASSERT_TRUE (thumbnailFolder().createDirectory());
    // Plain text instead of an image: the content serves to show that the old file is left
    // untouched when the new picture is made.
    ASSERT_TRUE (oldPicture.replaceWithText ("an old picture"));
    const auto list = writeFavorites ("FXFavorites.xml", { { preset ("Alpha"), oldPicture.getFullPathName() }, { preset ("Beta") } });

    // The name is given in lower case although the favorite is Alpha, so the match ignores case.
    // Beta needs a thumbnail too, but it was not named and must stay without one.
    ASSERT_EQ (runTool ({ "--make-again", "alpha" }), 0) << tool->standardOutput() << tool->standardError();
    const auto log = outputLog();
    EXPECT_TRUE (containsInOrder (log, { "Making again 1 picture", "Done: 1 thumbnail made, 0 failed, 0 skipped" }));
    EXPECT_EQ (countOf (log, "SUCCESS: "), 1);
    EXPECT_EQ (oldPicture.loadFileAsString(), "an old picture");

    const auto images = imagesOnDisk (list);
    ASSERT_EQ (images.size(), 2u);
    EXPECT_NE (images[0], oldPicture.getFullPathName());
    expectPatternThumbnail (juce::File (images[0]), redGreen);
    EXPECT_EQ (images[1], "") << "a favorite not named is not run";

    const auto listBefore = list.loadFileAsString();
    // Beta is in the list but has no picture, so there is nothing to make again, and the answer is
    // the same error that an unknown name gets.
    EXPECT_EQ (runTool ({ "--make-again", "Beta" }), 2);
    EXPECT_EQ (logMessagesOf (tool->standardError()), juce::StringArray ("ERROR: No favorite with a picture is named \"Beta\""));
    EXPECT_EQ (list.loadFileAsString(), listBefore);
}

// --generate counts the outdated pictures in its closing lines and leaves
// them alone; --refresh-outdated makes exactly those again, with the exit
// statuses of --generate, and the picture shows the preset's new state.
TEST_F (GenerateTest, RefreshOutdatedMakesTheChangedPictureAgain)
{
    const fixture::Colours blueYellow { juce::Colour (0xff2040e0), juce::Colour (0xfff0e030) };
    const auto alpha = preset ("Alpha");
    const auto list = writeFavorites ("FXFavorites.xml", { { alpha }, { preset ("Beta") } });
    ASSERT_EQ (generate(), 0) << tool->standardOutput() << tool->standardError();
    const auto made = imagesOnDisk (list);
    ASSERT_EQ (made.size(), 2u);
    // The last two lines are the summary and the log file's path, so the count of outdated
    // pictures stands third from the end. With none outdated it carries no hint about
    // --refresh-outdated.
    EXPECT_EQ (outputLog()[outputLog().size() - 3], "Outdated pictures: 0");

    // Changes the preset file in place. The favorites list still names it together with the
    // picture made from the old colours, which is what makes that picture outdated.
    writeFixturePreset (alpha, Behaviour::patternEffect, blueYellow);
    ASSERT_EQ (generate(), 0) << tool->standardOutput() << tool->standardError();
    auto log = outputLog();
    // The count appears twice, first on its own and then in the closing lines with the option that
    // acts on it. Outdated pictures do not change the status, which stays 0.
    EXPECT_TRUE (containsInOrder (log, { "No presets need thumbnails", "Outdated pictures: 1",
                                         "Outdated pictures: 1, --refresh-outdated makes them again",
                                         "Done: 0 thumbnails made, 0 failed, 0 skipped" })) << log.joinIntoString ("\n");
    EXPECT_EQ (imagesOnDisk (list), made);

    ASSERT_EQ (runTool ({ "--refresh-outdated" }), 0) << tool->standardOutput() << tool->standardError();
    log = outputLog();
    EXPECT_TRUE (containsInOrder (log, { "Outdated pictures: 1", "Refreshing 1 outdated picture",
                                         "Done: 1 thumbnail made, 0 failed, 0 skipped" })) << log.joinIntoString ("\n");
    EXPECT_EQ (countOf (log, "SUCCESS: Alpha -> "), 1);
    EXPECT_EQ (countOf (log, "SUCCESS: "), 1);

    const auto images = imagesOnDisk (list);
    ASSERT_EQ (images.size(), 2u);
    // The refreshed picture gets a new file and the favorite now points to it, while the old file
    // still shows the old colours. Beta keeps the path it had, so it was not made again.
    EXPECT_NE (images[0], made[0]);
    expectPatternThumbnail (juce::File (images[0]), blueYellow);
    expectPatternThumbnail (juce::File (made[0]), redGreen);
    EXPECT_EQ (images[1], made[1]);

    // A second refresh must find nothing: the picture just made counts as up to date, or each call
    // would make it again.
    ASSERT_EQ (runTool ({ "--refresh-outdated" }), 0) << tool->standardOutput() << tool->standardError();
    log = outputLog();
    EXPECT_TRUE (containsInOrder (log, { "Nothing to refresh: no picture is outdated", "Done: 0 thumbnails made, 0 failed, 0 skipped" }))
        << log.joinIntoString ("\n");
}
