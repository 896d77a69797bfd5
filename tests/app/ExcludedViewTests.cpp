// The Excluded tab of the panel: the exclude list's lines, whether or not a
// favorite names their plug-in, and Allow Again for the chosen ones.
#include "app/MainComponent.h"
#include "ExcludedViewProbe.h"
#include "PanelProbe.h"
#include "PanelTestHelpers.h"

using namespace queue_testing;

namespace
{
// Drives the exclude list's tab through a real panel and compares three things: the list file on
// disk, the lines the view holds and the status line. One test starts from a file written
// beforehand and removes its entries one at a time; the other starts with no entries and lets a
// run of an aborting plug-in add one. Both choose a row before using the button, because it is
// enabled only while a line is chosen.
class ExcludedViewTest : public PanelTest
{
protected:
    void choose (int row)
    {
        ExcludedViewProbe::list (PanelProbe::excludedView (*panel)).selectRow (row);
        // Lets messages posted by the selection be handled before the caller looks at the button.
        testing_support::pumpFor (20);
    }

    // Read from disk on each call, so it shows what was saved, not what the view holds.
    juce::String listText() const  { return home.hostDirectory().getChildFile ("Plugin-Exclude-List.txt").loadFileAsString(); }
};
}

TEST_F (ExcludedViewTest, ShowsTheListAndAllowsTheChosenLinesAgain)
{
    // Written before the panel exists, since the lines are expected without a scan. The "#" line
    // takes no row: row 0 is Crashing.vst3, row 1 is Hanging Synth.
    testing_support::writeHostFile ("Plugin-Exclude-List.txt", "# crashed on 2026-11-02\n/plugins/Crashing.vst3\nHanging Synth\n");
    makePanel();
    auto& view = PanelProbe::excludedView (*panel);

    EXPECT_EQ (PanelProbe::tabs (*panel).getTabNames()[3], "Excluded");
    EXPECT_EQ (view.getLines(), juce::StringArray ("/plugins/Crashing.vst3", "Hanging Synth"));
    EXPECT_FALSE (ExcludedViewProbe::allowAgainButton (view).isEnabled()) << "nothing chosen";

    choose (1);
    ASSERT_TRUE (ExcludedViewProbe::allowAgainButton (view).isEnabled());
    click (ExcludedViewProbe::allowAgainButton (view));
    testing_support::pumpFor (50);

    // The whole text is compared, so the comment and the other entry must survive the removal.
    EXPECT_EQ (listText(), "# crashed on 2026-11-02\n/plugins/Crashing.vst3\n");
    EXPECT_EQ (view.getLines(), juce::StringArray ("/plugins/Crashing.vst3"));
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), "Allowed again: Hanging Synth (removed from Plugin-Exclude-List.txt)");
    EXPECT_FALSE (ExcludedViewProbe::allowAgainButton (view).isEnabled()) << "the chosen line is gone";

    // A line no favorite names, allowed again with a scan's rows in place.
    scan();
    choose (0);
    click (ExcludedViewProbe::allowAgainButton (view));
    testing_support::pumpFor (50);
    EXPECT_EQ (listText(), "# crashed on 2026-11-02\n");
    EXPECT_TRUE (view.getLines().isEmpty());
    EXPECT_EQ (emptyExcludeListText, "No plug-in is on the exclude list");
}

// During a run nothing is allowed again; a plug-in the run excludes shows at its end.
TEST_F (ExcludedViewTest, ARunsExclusionShowsAtItsEnd)
{
    const auto crashing = fixture::bundleFor (fixture::Behaviour::abortOnCreate).getFullPathName();
    writeFavorites ("FXFavorites.xml", { { writePreset (home.home().getChildFile ("Presets/Crash.xml"), crashing, fixture::pluginName) } });
    panel = std::make_unique<MainComponent> (testing_support::workerRunner());
    // The recorder takes the panel's queue, so the panel must be made first.
    recorder = std::make_unique<Recorder> (*PanelProbe::session (*panel).getQueue());
    auto& view = PanelProbe::excludedView (*panel);
    // Empty beforehand, so the line found after the run comes from the run.
    EXPECT_TRUE (view.getLines().isEmpty());

    scan();
    click (PanelProbe::generateButton (*panel));
    EXPECT_FALSE (ExcludedViewProbe::allowAgainButton (view).isEnabled());
    ASSERT_TRUE (pumpUntilComplete (60000)) << logMessages (*panel).joinIntoString ("\n");

    EXPECT_EQ (view.getLines(), juce::StringArray (crashing));
    choose (0);
    EXPECT_TRUE (ExcludedViewProbe::allowAgainButton (view).isEnabled());
}
