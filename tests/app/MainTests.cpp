#include "app/LogFile.h"
#include "app/MainComponent.h"
#include "ProcessingQueueTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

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
