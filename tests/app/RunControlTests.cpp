// Runs driven through the control panel's buttons, with the fixture plug-ins
// on the virtual display: what the panel shows of them (buttons, count and
// status lines, progress bar, log). What the runs do is the session's, in
// RunSessionTests.
#include "app/MainComponent.h"
#include "FavoritesViewProbe.h"
#include "PanelProbe.h"
#include "PanelTestHelpers.h"

#include <utility>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
const fixture::Colours redGreen { juce::Colour (0xffd02020), juce::Colour (0xff20c040) };
const fixture::Colours blueYellow { juce::Colour (0xff2040e0), juce::Colour (0xfff0e030) };

class RunControlTest : public PanelTest
{
protected:
    ButtonStates buttons() const
    {
        return { PanelProbe::scanButton (*panel).isEnabled(), PanelProbe::generateButton (*panel).isEnabled(), PanelProbe::stopButton (*panel).isEnabled() };
    }

    juce::File preset (const juce::String& name) const  { return home.home().getChildFile ("Presets/" + name + ".xml"); }
};
}

TEST_F (RunControlTest, WholeRunOfASuccessAFailureAndASkip)
{
    const auto pattern = writeFixturePreset (preset ("Pattern Red"), Behaviour::patternEffect, redGreen);
    const auto relative = writePreset (preset ("Relative"), "Plugins/Missing.vst3");
    const auto abortingPath = fixture::bundleFor (Behaviour::abortOnCreate).getFullPathName();
    const auto excluded = writePreset (preset ("Excluded"), abortingPath, fixture::pluginName);
    writeFavorites ("FXFavorites.xml", { { pattern }, { relative }, { excluded } });
    testing_support::writeHostFile ("Plugin-Exclude-List.txt", abortingPath + "\n");

    makePanel();
    scan();
    EXPECT_EQ (buttons(), (ButtonStates { true, true, false }));

    click (PanelProbe::generateButton (*panel));
    ASSERT_TRUE (pumpUntilComplete (20000)) << logMessages (*panel).joinIntoString ("\n");

    const auto log = logMessages (*panel);
    EXPECT_TRUE (containsInOrder (log, {
        "=== Starting thumbnail generation ===",
        "SUCCESS: Pattern Red -> " + thumbnailFolder().getChildFile ("Pattern Red.jpg").getFullPathName(),
        "FAILED: Relative - Invalid plugin path: Plugins/Missing.vst3",
        "FAILED: Excluded - Plugin is in exclude list (previously crashed)",
        "=== Processing Complete ===",
        "Successful: 1",
        "Failed: 2" }));
    EXPECT_EQ (log[log.size() - 1], "Failed: 2");

    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), "Complete! Success: 1, Failed: 2");
    // The success has its picture now; the failure and the skip still need one.
    EXPECT_EQ (PanelProbe::countLabel (*panel).getText(), "Presets needing thumbnails: 2");
    EXPECT_EQ (PanelProbe::progress (*panel), 1.0);
    EXPECT_EQ (buttons(), (ButtonStates { true, false, false }));
}

TEST_F (RunControlTest, StopDuringTheSettlingWait)
{
    const auto first = writeFixturePreset (preset ("First"), Behaviour::patternEffect, redGreen);
    // An editor that never holds still: its settling wait runs the whole 2 s.
    const auto second = writeFixturePreset (preset ("Second"), Behaviour::animatedEditor, blueYellow);
    writeFavorites ("FXFavorites.xml", { { first }, { second } });
    makePanel();
    scan();

    auto& queue = *PanelProbe::session (*panel).getQueue();

    // The panel as the run starts, before the first progress report lands.
    std::optional<std::pair<ButtonStates, double>> atStart;
    queue.onProgress = [&, forward = queue.onProgress] (const RunProgress& runProgress)
    {
        if (! atStart.has_value())
            atStart = std::make_pair (buttons(), PanelProbe::progress (*panel));

        forward (runProgress);
    };

    PanelProbe::progress (*panel) = 0.7;
    click (PanelProbe::generateButton (*panel));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return atStart.has_value(); }, 20000));
    EXPECT_EQ (atStart->first, (ButtonStates { false, false, true }));
    EXPECT_EQ (atStart->second, 0.0);

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return recorder->results.size() == 1
                                                        && runnerOf (queue).getState() == PresetRunner::State::waitingToCapture; }, 8000));
    testing_support::pumpFor (500);
    ASSERT_EQ (PanelProbe::statusLabel (*panel).getText(), "Processing: Second (2/2)");
    ASSERT_EQ (PanelProbe::progress (*panel), 1.0);

    click (PanelProbe::stopButton (*panel));
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return PanelProbe::statusLabel (*panel).getText() == "Stopped: 1 thumbnail kept"; }, 20000));
    EXPECT_EQ (buttons(), (ButtonStates { true, true, false }));

    // Longer than the rest of the settling wait: nothing more reaches the panel.
    testing_support::pumpFor (2000);
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), "Stopped: 1 thumbnail kept");
    EXPECT_EQ (PanelProbe::progress (*panel), 1.0);
    EXPECT_EQ (buttons(), (ButtonStates { true, true, false }));
    const auto log = logMessages (*panel);
    EXPECT_EQ (log[log.size() - 2], "Stopped while in work: Second");
    EXPECT_EQ (log[log.size() - 1], "Processing stopped by user");
    EXPECT_EQ (PanelProbe::countLabel (*panel).getText(), "Presets needing thumbnails: 1");
}

TEST_F (RunControlTest, GenerateWithAnEmptyListChangesNothing)
{
    ASSERT_TRUE (home.hostDirectory().createDirectory());
    makePanel();
    scan();
    const auto logBefore = PanelProbe::logDisplay (*panel).getText();

    PanelProbe::generateButton (*panel).setEnabled (true);
    click (PanelProbe::generateButton (*panel));
    testing_support::pumpFor (200);

    EXPECT_EQ (PanelProbe::logDisplay (*panel).getText(), logBefore);
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), "Scan complete");
    EXPECT_EQ (buttons(), (ButtonStates { true, true, false }));
    EXPECT_TRUE (recorder->events.isEmpty());
}

// An act that starts no run says why on the status line, also when it had to
// scan first (the scan's own "Scan complete" does not stay).
TEST_F (RunControlTest, AnActThatRunsNothingSaysWhy)
{
    writeFavorites ("FXFavorites.xml", { { writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen) } });

    for (const bool scanFirst : { false, true })
    {
        SCOPED_TRACE (scanFirst ? "scanned" : "not scanned yet");
        recorder.reset();
        panel.reset();
        makePanel();

        if (scanFirst)
            scan();

        click (FavoritesViewProbe::retryFailedButton (PanelProbe::favoritesView (*panel)));
        ASSERT_TRUE (testing_support::pumpUntil ([this] { return PanelProbe::statusLabel (*panel).getText().startsWith ("Nothing to retry"); }, 20000))
            << PanelProbe::statusLabel (*panel).getText();
        EXPECT_TRUE (logMessages (*panel).contains (PanelProbe::statusLabel (*panel).getText()));
        EXPECT_TRUE (recorder->events.isEmpty());
        EXPECT_EQ (PanelProbe::countLabel (*panel).getText(), "Presets needing thumbnails: 1");
    }
}

// A host folder that takes no file ends Generate Thumbnails at once: the
// status line says why, with the system's reason, and no plug-in loads.
TEST_F (RunControlTest, AHostFolderThatTakesNoFileIsOnTheStatusLine)
{
    writeFavorites ("FXFavorites.xml", { { writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen) } });
    const testing_support::FaultyFolder readOnly (home.hostDirectory(), testing_support::FaultyFolder::Fault::readOnly);
    ASSERT_TRUE (readOnly.isMade()) << readOnly.problem;

    makePanel();
    scan();
    click (PanelProbe::generateButton (*panel));
    testing_support::pumpFor (200);

    const auto refusal = "ERROR: The host folder cannot be written, so no run can start: "
                         + home.hostDirectory().getFullPathName() + " (Read-only file system)";
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), refusal);
    EXPECT_EQ (logMessages (*panel).strings.getLast(), refusal);
    EXPECT_EQ (buttons(), (ButtonStates { true, true, false }));
    EXPECT_TRUE (recorder->events.isEmpty());
}
