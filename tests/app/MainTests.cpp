#include "app/LogFile.h"
#include "app/MainComponent.h"
#include "ProcessingQueueTestHelpers.h"
#include "TestSupport.h"
#include "WindowStack.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>

// The application as users start it: the built binary on the test's X display.
namespace
{
const juce::String appTitle ("Verrin Host Favorites Thumbnail Generator");

juce::String runAndRead (const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start (command) ? process.readAllProcessOutput() : juce::String();
}

juce::StringArray findMainWindows()
{
    return juce::StringArray::fromLines (runAndRead ({ "xdotool", "search", "--onlyvisible", "--name",
                                                       "^" + appTitle + "$" }).trim());
}

void click (const juce::String& window, juce::Point<int> position)
{
    runAndRead ({ "xdotool", "mousemove", "--window", window, juce::String (position.x), juce::String (position.y),
                  "click", "1" });
}

// One click, then a long wait for what shows that it was handled: a busy
// machine may handle it late, and a click made again could start a second
// scan or run.
bool clickOnceAndWait (const juce::String& window, juce::Point<int> position, const std::function<bool()>& handled)
{
    click (window, position);
    return testing_support::pumpUntil (handled, 90000);
}

// Keys as a user types them (XTest): they go wherever the keyboard is.
void pressKeys (const juce::String& keys)
{
    runAndRead ({ "xdotool", "key", keys });
}

// The tool's window and its log file, opened on a folder whose favorites
// are written first, scanned and run through its buttons.
struct ToolInFolder
{
    juce::String window;
    juce::File logFile;

    bool logged (const juce::String& message) const  { return logFile.loadFileAsString().contains ("] " + message + "\n"); }
};

struct RunningApp
{
    RunningApp()
    {
        EXPECT_TRUE (process.start (juce::StringArray { VERRIN_APP_BINARY }, 0));
    }

    ~RunningApp()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
    }

    juce::ChildProcess process;
};
}

TEST (Main, SingleCenteredWindowAndASecondLaunchOpensNone)
{
    testing_support::TempHome home;
    RunningApp first;

    ASSERT_TRUE (testing_support::pumpUntil ([] { return findMainWindows().size() == 1; }, 20000))
        << "the first launch shows no main window";
    const auto window = findMainWindows()[0].trim();

    // The second copy hands over to the first and exits without a window.
    juce::ChildProcess second;
    ASSERT_TRUE (second.start (juce::StringArray { VERRIN_APP_BINARY }, 0));
    EXPECT_TRUE (second.waitForProcessToFinish (15000));
    testing_support::pumpFor (500);
    EXPECT_EQ (findMainWindows().size(), 1);
    EXPECT_TRUE (first.process.isRunning());

    EXPECT_EQ (runAndRead ({ "xdotool", "getwindowname", window }).trim(), appTitle);

    // With no window manager the window is its 1100 x 600 content, centred on 1920 x 1080.
    const auto geometry = runAndRead ({ "xdotool", "getwindowgeometry", window });
    EXPECT_TRUE (geometry.contains ("Geometry: 1100x600")) << geometry;
    EXPECT_TRUE (geometry.contains ("Position: 410,240")) << geometry;
}

// A worker is the same program: it must start while the tool itself runs,
// past the check that keeps a second copy of the tool away.
TEST (Main, WorkersStartBesideARunningTool)
{
    testing_support::TempHome home;
    RunningApp tool;
    ASSERT_TRUE (testing_support::pumpUntil ([] { return findMainWindows().size() == 1; }, 20000));

    const auto presetFile = queue_testing::writeFixturePreset (home.home().getChildFile ("Presets/Pattern.xml"),
                                                               fixture::Behaviour::patternEffect);
    FavoritesParser fx;
    ASSERT_TRUE (fx.loadFavoritesFile (queue_testing::writeFavorites ("FXFavorites.xml", { { presetFile } })));

    HostPlugins plugins;
    ProcessingQueue queue { testing_support::workerRunner(), plugins };
    queue_testing::Recorder recorder { queue };
    queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);

    ASSERT_TRUE (testing_support::pumpUntil ([&recorder] { return recorder.completions > 0; }, 30000));
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/0") << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (findMainWindows().size(), 1);
}

// A run as a user makes it, workers and all: the log file holds its lines in
// order, and it is the only log file (workers write none).
TEST (Main, RunOfTheToolIsInItsLogFile)
{
    testing_support::TempHome home;
    const auto preset = queue_testing::writeFixturePreset (home.home().getChildFile ("Presets/Pattern.xml"),
                                                           fixture::Behaviour::patternEffect);
    queue_testing::writeFavorites ("FXFavorites.xml", { { preset } });

    RunningApp tool;
    ASSERT_TRUE (testing_support::pumpUntil ([] { return findMainWindows().size() == 1; }, 20000));
    const auto window = findMainWindows()[0].trim();

    const auto logFiles = [] { return getLogFolder().findChildFiles (juce::File::findFiles, false); };
    ASSERT_EQ (logFiles().size(), 1);
    const auto logFile = logFiles()[0];
    const auto logged = [&logFile] (const juce::String& message) { return logFile.loadFileAsString().contains ("] " + message + "\n"); };

    // The scan's first line shows that the click was handled; Generate is
    // enabled once the scan has logged that it is ready.
    const auto buttons = getButtonBounds ({ panelWidth, panelHeight });
    ASSERT_TRUE (clickOnceAndWait (window, buttons.scan.getCentre(),
                                   [&] { return logged ("Scanning: " + home.hostDirectory().getFullPathName()); }))
        << logFile.loadFileAsString();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return logged ("Ready to generate thumbnails"); }, 30000))
        << logFile.loadFileAsString();

    ASSERT_TRUE (clickOnceAndWait (window, buttons.generate.getCentre(),
                                   [&] { return logged ("=== Starting thumbnail generation ==="); }))
        << logFile.loadFileAsString();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return logged ("Failed: 0"); }, 60000)) << logFile.loadFileAsString();

    // Several workers mark each preset's lines with its number.
    const auto messages = queue_testing::withoutPresetMarks (queue_testing::logMessagesOf (logFile.loadFileAsString()));
    EXPECT_TRUE (queue_testing::containsInOrder (messages, {
        describeLogFile (logFile),
        "Scanning: " + home.hostDirectory().getFullPathName(),
        "Ready to generate thumbnails",
        "=== Starting thumbnail generation ===",
        "Captured screenshot: 400x200",
        "SUCCESS: Pattern -> " + queue_testing::thumbnailFolder().getChildFile ("Pattern.jpg").getFullPathName(),
        "=== Processing Complete ===",
        "Successful: 1",
        "Failed: 0" }));
    EXPECT_EQ (queue_testing::countOf (messages, "Scanning: "), 1);
    EXPECT_EQ (queue_testing::countOf (messages, "=== Starting thumbnail generation ==="), 1);
    EXPECT_EQ (logFiles().size(), 1);
}

// A window and a headless run in one host folder: whichever starts second
// says that the other works there, and does nothing in it. The headless run
// gets past JUCE's check against a second copy (which would end it in
// silence) to say so itself.
TEST (Main, GenerateBesideTheWindowInItsFolderIsKeptOut)
{
    testing_support::TempHome home;
    const auto list = queue_testing::writeFavorites ("FXFavorites.xml",
        { { queue_testing::writeFixturePreset (home.home().getChildFile ("Presets/Pattern.xml"), fixture::Behaviour::patternEffect) } });
    const auto listBefore = list.loadFileAsString();

    RunningApp window;
    ASSERT_TRUE (testing_support::pumpUntil ([] { return findMainWindows().size() == 1; }, 20000));

    testing_support::ToolProcess generate (VERRIN_APP_BINARY, { "--generate" });
    EXPECT_EQ (generate.waitForExit (30000), 2) << generate.standardOutput() << generate.standardError();
    EXPECT_TRUE (generate.standardError().contains ("] ERROR: Another copy of the tool is working in this host folder: "
                                                    + home.hostDirectory().getFullPathName() + "\n"))
        << generate.standardError();
    EXPECT_EQ (list.loadFileAsString(), listBefore);
    EXPECT_TRUE (window.process.isRunning());
    EXPECT_EQ (findMainWindows().size(), 1);
}

TEST (Main, WindowBesideAHeadlessRunInItsFolderIsKeptOut)
{
    testing_support::TempHome home;
    std::vector<queue_testing::Favorite> favorites;

    for (auto name : { "A", "B", "C" })
        favorites.push_back ({ queue_testing::writeFixturePreset (home.home().getChildFile ("Presets/" + juce::String (name) + ".xml"),
                                                                  fixture::Behaviour::patternEffect) });

    queue_testing::writeFavorites ("FXFavorites.xml", favorites);
    testing_support::ToolProcess generate (VERRIN_APP_BINARY, { "--generate", "--workers", "1" });
    ASSERT_TRUE (testing_support::pumpUntil ([&generate] { return generate.standardOutput().contains ("] === Starting thumbnail generation ==="); }, 30000))
        << generate.standardOutput();

    const auto logFiles = [] { return getLogFolder().findChildFiles (juce::File::findFiles, false); };
    const auto taken = "ERROR: Another copy of the tool is working in this host folder: " + home.hostDirectory().getFullPathName();
    {
        RunningApp window;
        ASSERT_TRUE (testing_support::pumpUntil ([] { return findMainWindows().size() == 1; }, 20000));
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return logFiles().size() == 2; }, 20000));

        auto files = logFiles();
        files.sort();
        const auto windowLog = files[1];
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return windowLog.loadFileAsString().contains ("] " + taken + "\n"); }, 20000))
            << windowLog.loadFileAsString();
        EXPECT_EQ (queue_testing::logMessagesOf (windowLog.loadFileAsString()),
                   (juce::StringArray { describeLogFile (windowLog), taken }));
    }

    EXPECT_EQ (generate.waitForExit (60000), 0) << generate.standardOutput() << generate.standardError();
    EXPECT_TRUE (generate.standardOutput().contains ("] Done: 3 thumbnails made, 0 failed, 0 skipped\n")) << generate.standardOutput();
}

namespace
{
// Opens the tool (already started) and starts a run of its scanned favorites.
::testing::AssertionResult startRunThroughTheWindow (ToolInFolder& tool)
{
    if (! testing_support::pumpUntil ([] { return findMainWindows().size() == 1; }, 20000))
        return ::testing::AssertionFailure() << "no main window";

    tool.window = findMainWindows()[0].trim();
    const auto logFiles = getLogFolder().findChildFiles (juce::File::findFiles, false);

    if (logFiles.size() != 1)
        return ::testing::AssertionFailure() << logFiles.size() << " log files";

    tool.logFile = logFiles[0];
    const auto buttons = getButtonBounds ({ panelWidth, panelHeight });

    if (! clickOnceAndWait (tool.window, buttons.scan.getCentre(), [&] { return tool.logged ("Ready to generate thumbnails"); })
        || ! clickOnceAndWait (tool.window, buttons.generate.getCentre(), [&] { return tool.logged ("=== Starting thumbnail generation ==="); }))
        return ::testing::AssertionFailure() << tool.logFile.loadFileAsString();

    return ::testing::AssertionSuccess();
}

std::vector<window_stack::StackedWindow> otherViewableWindows (const std::vector<window_stack::StackedWindow>& stack,
                                                               unsigned long toolWindow)
{
    std::vector<window_stack::StackedWindow> others;

    for (const auto& window : stack)
        if (window.viewable && window.id != toolWindow)
            others.push_back (window);

    return others;
}
}

// The editors of a run of several workers (the fixture's at sizes that fit
// beside the tool's window, at its corner, and that fit nowhere on the
// screen, and a real third-party one) never meet the tool's window: the
// server's stack, sampled as one moment again and again through the run,
// never shows one over it; and each is still captured whole.
TEST (Main, EditorsOfARunNeverCoverTheToolsWindow)
{
    testing_support::TempHome home;
    std::vector<queue_testing::Favorite> favorites;
    const struct { const char* name; fixture::EditorSize size; } editors[] = {
        { "Beside", { 400, 200 } }, { "Corner", { 300, 150 } }, { "Nowhere", { 920, 345 } }, { "Tall", { 600, 700 } } };

    for (const auto& editor : editors)
        favorites.push_back ({ queue_testing::writeFixturePreset (home.home().getChildFile ("Presets/" + juce::String (editor.name) + ".xml"),
                                                                  fixture::Behaviour::patternEffect, std::nullopt, editor.size) });

    favorites.push_back ({ queue_testing::writePreset (home.home().getChildFile ("Presets/Hall.xml"),
                                                       juce::File (VERRIN_DRAGONFLY_DIR).getChildFile ("DragonflyHallReverb.vst3").getFullPathName()) });
    queue_testing::writeFavorites ("FXFavorites.xml", favorites);

    RunningApp app;
    ToolInFolder tool;
    ASSERT_TRUE (startRunThroughTheWindow (tool));
    const auto toolWindow = (unsigned long) tool.window.getLargeIntValue();

    std::set<unsigned long> editorsSeen;
    std::vector<window_stack::StackedWindow> meeting;
    size_t mostAtOnce = 0;

    ASSERT_TRUE (testing_support::pumpUntil ([&]
    {
        const auto stack = window_stack::sample();
        const auto others = otherViewableWindows (stack, toolWindow);
        mostAtOnce = std::max (mostAtOnce, others.size());

        for (const auto& window : others)
            editorsSeen.insert (window.id);

        for (const auto& window : window_stack::viewableMeeting (stack, toolWindow))
            meeting.push_back (window);

        // The run's last line.
        return tool.logFile.loadFileAsString().contains ("] Failed: ");
    }, 120000)) << tool.logFile.loadFileAsString();

    const auto log = tool.logFile.loadFileAsString();
    EXPECT_TRUE (tool.logged ("Failed: 0")) << log;
    EXPECT_TRUE (log.contains ("presets at once")) << log;
    EXPECT_GE (editorsSeen.size(), std::size (editors) + 1) << log;

    for (const auto& window : meeting)
        ADD_FAILURE() << "window " << window.id << " at " << window.bounds.toString() << " meets the tool's window";

    for (const auto* size : { "400x200", "300x150", "920x345", "600x700" })
        EXPECT_TRUE (log.contains ("Captured screenshot: " + juce::String (size))) << size << "\n" << log;

    std::cout << "editors seen: " << editorsSeen.size() << ", most at once: " << mostAtOnce << std::endl;
}

// Escape stops a run while an editor is on screen (the editors leave the
// keyboard to the tool's window), as Stop does; Ctrl+Q then quits the tool.
TEST (Main, EscapeStopsARunAndCtrlQQuits)
{
    testing_support::TempHome home;
    std::vector<queue_testing::Favorite> favorites;

    for (auto name : { "A", "B", "C", "D" })
        favorites.push_back ({ queue_testing::writeFixturePreset (home.home().getChildFile ("Presets/" + juce::String (name) + ".xml"),
                                                                  fixture::Behaviour::patternEffect) });

    queue_testing::writeFavorites ("FXFavorites.xml", favorites);
    RunningApp app;
    ToolInFolder tool;
    ASSERT_TRUE (startRunThroughTheWindow (tool));
    const auto toolWindow = (unsigned long) tool.window.getLargeIntValue();

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! otherViewableWindows (window_stack::sample(), toolWindow).empty(); }, 60000))
        << tool.logFile.loadFileAsString();
    pressKeys ("Escape");
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return tool.logged ("Processing stopped by user"); }, 30000))
        << tool.logFile.loadFileAsString();
    EXPECT_FALSE (tool.logged ("=== Processing Complete ==="));

    pressKeys ("ctrl+q");
    ASSERT_TRUE (app.process.waitForProcessToFinish (30000)) << tool.logFile.loadFileAsString();
    EXPECT_EQ (app.process.getExitCode(), 0u);
    EXPECT_TRUE (findMainWindows().isEmpty());
}
