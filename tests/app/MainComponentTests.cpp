/*
 * Checks the main panel in two ways. Some tests build a MainComponent and read its widgets,
 * bounds, pixels and log through PanelProbe and FavoritesViewProbe; each of them makes a TempHome
 * first, since the panel opens a log file in the home folder. The others call the free functions
 * that turn a session's state, progress, summary or key press into button states and text, driven
 * by tables of inputs and expected results. The screen recording check runs on callbacks supplied
 * by its test, and its alert comes and goes only while the message loop is pumped.
 */
#include "app/MainComponent.h"
#include "capture/ScreenRecordingAccess.h"
#include "FavoritesViewProbe.h"
#include "PanelProbe.h"
#include "Runners.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using juce::Rectangle;

namespace
{
// One panel size and the bounds each part should have at it, in the panel's own coordinates. The
// log rectangle is compared with the whole tabbed area, tab bar included, not with the text box
// inside it.
struct LayoutCase
{
    int width, height;
    Rectangle<int> scan, generate, stop, count, status, progress, log;
};

// A margin of 10 runs round the panel, so 1100 wide leaves 1080. The button row is 30 high and the
// three rows below it 25, each followed by a gap of 10, which puts the log at 155 and gives it 600
// - 10 - 155 = 435. At height 100 the usable area ends at 90: the status row gets 90 - 85 = 5, and
// what follows sits at 90 with no height. Sizes never go negative, as the 15 x 30 case shows.
const LayoutCase layoutCases[] = {
    { 1100, 600, { 10, 10, 120, 30 }, { 140, 10, 140, 30 }, { 290, 10, 80, 30 },
      { 10, 50, 1080, 25 }, { 10, 85, 1080, 25 }, { 10, 120, 1080, 25 }, { 10, 155, 1080, 435 } },
    // Narrow: the stop button is left with no width at all.
    { 300, 600, { 10, 10, 120, 30 }, { 140, 10, 140, 30 }, { 290, 10, 0, 30 },
      { 10, 50, 280, 25 }, { 10, 85, 280, 25 }, { 10, 120, 280, 25 }, { 10, 155, 280, 435 } },
    // Short: the log goes first, then the rows above it shrink in turn.
    { 1100, 165, { 10, 10, 120, 30 }, { 140, 10, 140, 30 }, { 290, 10, 80, 30 },
      { 10, 50, 1080, 25 }, { 10, 85, 1080, 25 }, { 10, 120, 1080, 25 }, { 10, 155, 1080, 0 } },
    { 1100, 100, { 10, 10, 120, 30 }, { 140, 10, 140, 30 }, { 290, 10, 80, 30 },
      { 10, 50, 1080, 25 }, { 10, 85, 1080, 5 }, { 10, 90, 1080, 0 }, { 10, 90, 1080, 0 } },
    { 1100, 50, { 10, 10, 120, 30 }, { 140, 10, 140, 30 }, { 290, 10, 80, 30 },
      { 10, 40, 1080, 0 }, { 10, 40, 1080, 0 }, { 10, 40, 1080, 0 }, { 10, 40, 1080, 0 } },
    { 15, 30, { 10, 10, 0, 10 }, { 10, 10, 0, 10 }, { 10, 10, 0, 10 },
      { 10, 20, 0, 0 }, { 10, 20, 0, 0 }, { 10, 20, 0, 0 }, { 10, 20, 0, 0 } },
};
}

TEST (MainComponent, InitialStateOfTheWidgets)
{
    const testing_support::TempHome home;
    MainComponent panel { testing_support::inProcessRunner() };

    // The test sets no size, so the panel has to give itself this one while it is constructed.
    EXPECT_EQ (panel.getBounds(), Rectangle<int> (0, 0, 1100, 600));
    EXPECT_EQ (PanelProbe::scanButton (panel).getButtonText(), "Scan for Presets");
    EXPECT_EQ (PanelProbe::generateButton (panel).getButtonText(), "Generate Thumbnails");
    EXPECT_EQ (PanelProbe::stopButton (panel).getButtonText(), "Stop");
    EXPECT_TRUE (PanelProbe::scanButton (panel).isEnabled());
    EXPECT_FALSE (PanelProbe::generateButton (panel).isEnabled());
    EXPECT_FALSE (PanelProbe::stopButton (panel).isEnabled());
    EXPECT_EQ (PanelProbe::statusLabel (panel).getText(), "Click 'Scan for Presets' to begin");
    EXPECT_EQ (PanelProbe::countLabel (panel).getText(), "Presets needing thumbnails: 0");
    EXPECT_TRUE (PanelProbe::logDisplay (panel).isReadOnly());
    EXPECT_TRUE (PanelProbe::logDisplay (panel).isMultiLine());
    EXPECT_EQ (PanelProbe::logDisplay (panel).findColour (juce::TextEditor::backgroundColourId), juce::Colours::black);
    EXPECT_EQ (PanelProbe::logDisplay (panel).findColour (juce::TextEditor::textColourId), juce::Colours::lightgrey);
    EXPECT_EQ (PanelProbe::progress (panel), 0.0);

    ASSERT_TRUE (PanelProbe::logoImage (panel).isValid());
    EXPECT_EQ (PanelProbe::logoImage (panel).getWidth(), 127);
    EXPECT_EQ (PanelProbe::logoImage (panel).getHeight(), 125);

    // Later children lie above earlier ones.
    const juce::Component* expectedOrder[] = { &PanelProbe::scanButton (panel), &PanelProbe::generateButton (panel), &PanelProbe::stopButton (panel),
                                               &PanelProbe::statusLabel (panel), &PanelProbe::countLabel (panel), &PanelProbe::progressBar (panel),
                                               &PanelProbe::tabs (panel), &PanelProbe::logFileLabel (panel) };
    // A new child needs both this number and the array above changed. The label has to come after
    // the tabs, because it lies over their bar and would otherwise be covered.
    ASSERT_EQ (panel.getNumChildComponents(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (panel.getChildComponent (i), expectedOrder[i]) << "child " << i;

    // The log is the first of the three views, and the one shown.
    ASSERT_EQ (PanelProbe::tabs (panel).getNumTabs(), 4);
    // Other code here relies on this order by index: 1 selects Favorites for the fitting test, and
    // 3 is the last tab, whose right edge is used below.
    EXPECT_EQ (PanelProbe::tabs (panel).getTabNames(), juce::StringArray ("Log", "Favorites", "Pictures", "Excluded"));
    EXPECT_EQ (PanelProbe::tabs (panel).getCurrentContentComponent(), &PanelProbe::logDisplay (panel));

    // The log file's name stays over the tab bar, right of the tabs, whatever the log shows.
    EXPECT_EQ (PanelProbe::logFileLabel (panel).getText(), PanelProbe::sessionLog (panel).describe());
    EXPECT_TRUE (PanelProbe::logFileLabel (panel).getText().startsWith ("Log file: " + PanelProbe::sessionLog (panel).getFile().getFullPathName()));
    const auto& bar = PanelProbe::tabs (panel).getTabbedButtonBar();
    // The button's right edge is relative to the tab bar, so the tabs' own x is added to bring it
    // into the panel's coordinates.
    const auto tabsEnd = PanelProbe::tabs (panel).getX() + bar.getTabButton (3)->getRight();
    // The label starts 10 past the last tab and ends at the right margin, 1100 - 10 = 1090. Were
    // tabsEnd 300, it would start at 310 and be 1090 - 300 - 10 = 780 wide.
    EXPECT_EQ (PanelProbe::logFileLabel (panel).getBounds(), Rectangle<int> (tabsEnd + 10, 155, 1090 - tabsEnd - 10, 28));
    // This leaves the tabs room up to x = 580 at most, so a further tab or a longer tab name can
    // break it.
    EXPECT_GE (PanelProbe::logFileLabel (panel).getWidth(), 500);
    EXPECT_TRUE (PanelProbe::logFileLabel (panel).isVisible());
}

TEST (MainComponent, LayoutAtEachSize)
{
    const testing_support::TempHome home;
    MainComponent panel { testing_support::inProcessRunner() };

    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        // setSize lays out the children before it returns, so the bounds can be read at once. One
        // panel goes through every case in turn, which also shows that a layout does not depend on
        // the size before it.
        panel.setSize (c.width, c.height);

        EXPECT_EQ (PanelProbe::scanButton (panel).getBounds(), c.scan);
        EXPECT_EQ (PanelProbe::generateButton (panel).getBounds(), c.generate);
        EXPECT_EQ (PanelProbe::stopButton (panel).getBounds(), c.stop);
        EXPECT_EQ (PanelProbe::countLabel (panel).getBounds(), c.count);
        EXPECT_EQ (PanelProbe::statusLabel (panel).getBounds(), c.status);
        EXPECT_EQ (PanelProbe::progressBar (panel).getBounds(), c.progress);
        EXPECT_EQ (PanelProbe::tabs (panel).getBounds(), c.log);
    }
}

// At the window's smallest size every control of the panel and of the
// Favorites tab lies whole inside its parent, clear of the others, and every
// button's label fits it: the filters' (with counts of four digits) at their
// full width, the others at most squeezed as JUCE's look squeezes a label.
TEST (MainComponent, EveryControlFitsAtTheSmallestSize)
{
    const testing_support::TempHome home;
    MainComponent panel { testing_support::inProcessRunner() };
    panel.setSize (minimumPanelWidth, minimumPanelHeight);
    PanelProbe::tabs (panel).setCurrentTabIndex (1);
    auto& view = PanelProbe::favoritesView (panel);

    // The count after the last space is swapped for a four-digit one, so "Name 0" would become
    // "Name 9999". This has to happen before the widths are measured below.
    for (auto* filter : FavoritesViewProbe::filterButtons (view))
        filter->setButtonText (filter->getButtonText().upToLastOccurrenceOf (" ", false, false) + " 9999");

    // The list is kept by hand, so a new control is checked only once it is added here; the filter
    // buttons are appended below.
    std::vector<juce::Component*> controls { &PanelProbe::scanButton (panel), &PanelProbe::generateButton (panel), &PanelProbe::stopButton (panel), &FavoritesViewProbe::retryFailedButton (view),
                                             &FavoritesViewProbe::generateChosenButton (view), &FavoritesViewProbe::makeAgainButton (view), &FavoritesViewProbe::allowAgainButton (view),
                                             &FavoritesViewProbe::refreshOutdatedButton (view), &FavoritesViewProbe::withPicturesToggle (view), &FavoritesViewProbe::table (view), &FavoritesViewProbe::details (view) };

    for (auto* filter : FavoritesViewProbe::filterButtons (view))
        controls.push_back (filter);

    for (auto* control : controls)
    {
        SCOPED_TRACE (control->getName() + " " + control->getBounds().toString());
        ASSERT_NE (control->getParentComponent(), nullptr);
        // An empty rectangle would pass both the containment and the overlap check, so a control
        // squeezed to nothing has to be caught here.
        EXPECT_FALSE (control->getBounds().isEmpty());
        EXPECT_TRUE (control->getParentComponent()->getLocalBounds().contains (control->getBounds()));

        // Bounds are relative to each control's parent, so only siblings can be compared; a panel
        // button and a Favorites button may have the same numbers without touching.
        for (auto* other : controls)
            if (other != control && other->getParentComponent() == control->getParentComponent())
            {
                EXPECT_FALSE (other->getBounds().intersects (control->getBounds()));
            }

        // JUCE's look writes a button's label inside indents of at most 0.6
        // of its font's height, squeezing it to 0.7 of its width where it must.
        if (auto* button = dynamic_cast<juce::TextButton*> (control))
        {
            const auto font = panel.getLookAndFeel().getTextButtonFont (*button, button->getHeight());
            // With a font 15 high, each indent is 0.6 * 15 = 9, so a button 100 wide has room for
            // 82. A filter's label must fit that at full width, while another's may measure up to
            // 82 / 0.7, about 117, before squeezing.
            const auto room = (float) (button->getWidth() - 2 * juce::roundToInt (font.getHeight() * 0.6f));
            const bool isFilter = FavoritesViewProbe::filterButtons (view).contains (button);
            EXPECT_LE (juce::GlyphArrangement::getStringWidth (font, button->getButtonText()) * (isFilter ? 1.0f : 0.7f), room)
                << button->getButtonText();
        }
    }

    // The controls around the table must leave it at least three rows of height even at this size.
    EXPECT_GE (FavoritesViewProbe::table (view).getHeight(), 3 * FavoritesViewProbe::table (view).getRowHeight());
}

TEST (MainComponent, PaintsDarkBackgroundWithLogoTopRight)
{
    const testing_support::TempHome home;
    MainComponent panel { testing_support::inProcessRunner() };
    // At scale 1 one pixel is one unit of the layout, so the points below can be taken from the
    // bounds in layoutCases. No window has to be open for a snapshot.
    const auto picture = panel.createComponentSnapshot (panel.getLocalBounds(), false, 1.0f);

    // This point lies in the gap between the button row, which ends at 40, and the count row,
    // which starts at 50, so only the background is painted there. Alpha is forced to full so that
    // just the colour is compared.
    EXPECT_EQ (picture.getPixelAt (500, 45).withAlpha (1.0f), juce::Colour (0xff222222));
    // The logo's 127 x 125 box starts at (1100 - 127 - 10, 10); its middle is the blue tile.
    EXPECT_NE (picture.getPixelAt (963 + 63, 10 + 20), juce::Colour (0xff222222));
    // Three pixels left of the logo's box, this point pins its left edge: a wider or shifted logo
    // would cover it.
    EXPECT_EQ (picture.getPixelAt (960, 20).withAlpha (1.0f), juce::Colour (0xff222222));
    // Inside the log, which spans y 155 to 590 at this size, the editor's black has to replace the
    // panel's grey.
    EXPECT_EQ (picture.getPixelAt (500, 300), juce::Colours::black);
}

// Each state of the session sets the buttons, and the status line where a
// state has one of its own.
TEST (MainComponent, ButtonsAndStatusOfEachState)
{
    using State = RunSession::State;
    const RunSummary complete { { 9, 2, 5, 2 }, true, {} };   // skips count as failed
    const RunSummary unsaved { { 2, 1, 1, 0 }, false, {} };
    const RunSummary endedEarly { { 3, 0, 3, 0 }, true, "no worker process could be started" };

    // The three flags are scan, generate and stop. Generate needs work to do and a session that is
    // scanned or stopped: after a complete run it stays off even with hasWork true. A nullopt
    // status means that the state has no text of its own, as while scanning or running. For a
    // stopped session the number kept appears only when there is a last run.
    const struct { State state; bool hasWork; std::optional<RunSummary> lastRun; ButtonStates buttons; std::optional<juce::String> status; } cases[] = {
        { State::starting,  false, {}, { true, false, false },  std::nullopt },
        { State::idle,      false, {}, { true, false, false },  juce::String ("Click 'Scan for Presets' to begin") },
        { State::lockedOut, false, {}, { true, false, false },  juce::String ("Another copy of the tool is working in this host folder") },
        { State::scanning,  false, {}, { false, false, false }, std::nullopt },
        { State::scanned,   false, {}, { true, false, false },  juce::String ("Scan complete") },
        { State::scanned,   true,  {}, { true, true, false },   juce::String ("Scan complete") },
        { State::running,   true,  {}, { false, false, true },  std::nullopt },
        { State::stopped,   true,  {}, { true, true, false },   juce::String ("Stopped") },
        { State::stopped,   true,  RunSummary { { 1, 1, 0, 0 }, true, {} }, { true, true, false }, juce::String ("Stopped: 1 thumbnail kept") },
        { State::stopped,   false, RunSummary { { 2, 2, 0, 0 }, true, {} }, { true, false, false }, juce::String ("Stopped: 2 thumbnails kept") },
        { State::complete,  true,  complete,   { true, false, false }, juce::String ("Complete! Success: 2, Failed: 7") },
        { State::complete,  true,  unsaved,    { true, false, false },
          juce::String ("Complete! Success: 1, Failed: 1 - a favorites list could not be saved, see the log") },
        { State::complete,  true,  endedEarly, { true, false, false },
          juce::String ("Ended early: no worker process could be started. Success: 0, Failed: 3") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.state);
        EXPECT_TRUE (buttonStatesFor (c.state, c.hasWork) == c.buttons);
        EXPECT_EQ (describeStatus (c.state, c.lastRun), c.status);
    }
}

// One preset at a time the bar counts the preset now starting; several at
// once it counts finished presets, and the status line says how many run.
TEST (MainComponent, ProgressShownForOneOrSeveralWorkers)
{
    // The fields read number started, total, name, finished, running, workers and, optionally,
    // seconds left. The worker count picks the form: 3 of 12 started gives 3 / 12 with one worker,
    // while 2 finished gives 2 / 12 with three, even when only one still runs. With none running
    // the name is dropped. The time left is in minutes, 1500 / 60 = 25, and 20 seconds show as 1
    // minute, not 0.
    const struct { RunProgress progress; double fraction; const char* status; } cases[] = {
        { { 3, 12, "Bass Pad", 2, 1, 1 },  3.0 / 12, "Processing: Bass Pad (3/12)" },
        { { 1, 1, "Solo", 0, 1, 1 },       1.0,      "Processing: Solo (1/1)" },
        { { 5, 12, "Bass Pad", 2, 3, 3 },  2.0 / 12, "Processing 3 at once, last started: Bass Pad (2/12 done)" },
        { { 12, 12, "Last", 11, 1, 3 },    11.0 / 12, "Processing 1 at once, last started: Last (11/12 done)" },
        { { 12, 12, "Last", 12, 0, 3 },    1.0,      "Processing: (12/12 done)" },
        { { 4, 12, "Bass Pad", 3, 1, 1, 1500.0 }, 4.0 / 12, "Processing: Bass Pad (4/12) - about 25 min left" },
        { { 9, 12, "Bass Pad", 6, 3, 3, 20.0 },   6.0 / 12, "Processing 3 at once, last started: Bass Pad (6/12 done) - about 1 min left" },
    };

    for (const auto& c : cases)
    {
        const auto shown = describeRunProgress (c.progress);
        EXPECT_DOUBLE_EQ (shown.fraction, c.fraction) << c.status;
        EXPECT_EQ (shown.status, juce::String (c.status));
    }
}

// Escape stops only a run under way; the command key with Q quits at any
// time; nothing else is the panel's.
TEST (MainComponent, KeysOfThePanel)
{
    using juce::KeyPress;
    // In JUCE this is the Command key on macOS and Ctrl on other platforms.
    const auto command = juce::ModifierKeys::commandModifier;
    // Escape counts with Shift held too, so its key code decides and not an exact match, whereas Q
    // does nothing without the command key.
    const struct { const char* name; KeyPress key; bool running; PanelKey action; } cases[] = {
        { "Escape during a run",       KeyPress (KeyPress::escapeKey),             true,  PanelKey::stop },
        { "Escape with no run",        KeyPress (KeyPress::escapeKey),             false, PanelKey::none },
        { "quit during a run",         KeyPress ('q', command, 0),                 true,  PanelKey::quit },
        { "quit with no run",          KeyPress ('q', command, 0),                 false, PanelKey::quit },
        { "Q alone",                   KeyPress ('q'),                             false, PanelKey::none },
        { "Shift+Escape",              KeyPress (KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), true, PanelKey::stop },
        { "the command key with W",    KeyPress ('w', command, 0),                 true,  PanelKey::none },
    };

    for (const auto& c : cases)
        EXPECT_EQ (panelKeyFor (c.key, c.running), c.action) << c.name;
}

// The status line after a scan, and what an act's run adds at its end.
TEST (MainComponent, StatusAfterAScanAndAfterAnActsRun)
{
    const testing_support::TempHome home;
    const auto folder = home.hostDirectory();
    // The order matters: the temporary home starts without a host folder, and the same call gives
    // the normal text once the folder has been created.
    EXPECT_EQ (describeScanEnd (folder), "The host folder does not exist: " + folder.getFullPathName());
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_EQ (describeScanEnd (folder), "Scan complete");

    // Each text begins with a space because it is added to a status line. Retried and chosen runs
    // count presets, the other two count pictures; 1 takes the singular and 0 the plural. Without
    // an act nothing is added, whatever the number.
    const struct { std::optional<PanelAct> act; int presets; const char* added; } cases[] = {
        { std::nullopt,             3, "" },
        { PanelAct::retryFailed,    1, " (retried: 1 preset)" },
        { PanelAct::retryFailed,    4, " (retried: 4 presets)" },
        { PanelAct::generateChosen, 2, " (selected: 2 presets)" },
        { PanelAct::makeAgain,      1, " (made again: 1 picture)" },
        { PanelAct::makeAgain,      0, " (made again: 0 pictures)" },
        { PanelAct::refreshOutdated, 1, " (refreshed: 1 picture)" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describeActOfRun (c.act, c.presets), juce::String (c.added));
}

TEST (MainComponent, StatusAtTheRunsEndAndAtStopSaysHowItEnded)
{
    // A reason for ending early replaces "Complete!", and an unsaved list is added at the end, so
    // the two counts are shown either way.
    const struct { RunSummary summary; const char* status; } cases[] = {
        { { { 4, 3, 1, 0 }, true, {} },  "Complete! Success: 3, Failed: 1" },
        { { { 4, 3, 1, 0 }, false, {} }, "Complete! Success: 3, Failed: 1 - a favorites list could not be saved, see the log" },
        { { { 20, 1, 19, 0 }, true, "no worker process could be started" },
          "Ended early: no worker process could be started. Success: 1, Failed: 19" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describeRunEnd (c.summary), juce::String (c.status));

    // Kept means made: of 3 presets with 2 made and 1 failed, the text gives 2 and leaves the
    // failure out.
    EXPECT_EQ (describeStop ({ { 3, 2, 1, 0 }, true, {} }), "Stopped: 2 thumbnails kept");
    EXPECT_EQ (describeStop ({ { 1, 1, 0, 0 }, true, {} }), "Stopped: 1 thumbnail kept");
    EXPECT_EQ (describeStop ({ { 0, 0, 0, 0 }, false, {} }), "Stopped: 0 thumbnails kept - a favorites list could not be saved, see the log");
}

TEST (MainComponent, LogAppendsAtTheEndAndDropsTheSelection)
{
    const testing_support::TempHome home;
    MainComponent panel { testing_support::inProcessRunner() };

    // Starting the panel may log lines of its own, so they are counted here and cut off below.
    // Trimming the end keeps the last line break from counting as one more line.
    const auto startupLines = juce::StringArray::fromLines (PanelProbe::logDisplay (panel).getText().trimEnd()).size();

    panel.addLogMessage ("first");
    // An empty message still gets a stamped line. It is logged between two others because
    // trimEnd() would strip the space after its stamp if it came last.
    panel.addLogMessage ({});
    PanelProbe::logDisplay (panel).setHighlightedRegion ({ 1, 4 });
    // With the caret at the start, text inserted at the caret would land above the older lines;
    // the next message still has to go to the end.
    PanelProbe::logDisplay (panel).setCaretPosition (0);
    panel.addLogMessage ("last");

    auto lines = juce::StringArray::fromLines (PanelProbe::logDisplay (panel).getText().trimEnd());
    lines.removeRange (0, startupLines);
    // The lines are indexed right after this, so a wrong number has to end the test here.
    ASSERT_EQ (lines.size(), 3);
    EXPECT_TRUE (lines[0].endsWith ("] first"));
    EXPECT_TRUE (lines[1].endsWith ("] ") && lines[1].startsWith ("["));
    EXPECT_TRUE (lines[2].endsWith ("] last"));
    EXPECT_TRUE (PanelProbe::logDisplay (panel).getText().endsWith ("last\n"));

    EXPECT_TRUE (PanelProbe::logDisplay (panel).getHighlightedRegion().isEmpty());
    EXPECT_EQ (PanelProbe::logDisplay (panel).getCaretPosition(), PanelProbe::logDisplay (panel).getTotalNumChars());
}

namespace
{
// Gives the first alert among the top-level windows, or nullptr when none is open. The pointer is
// not owned and goes stale once the box closes, which is why the waits below look it up afresh
// each time.
juce::AlertWindow* findAlertWindow()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            return alert;

    return nullptr;
}
}

TEST (MainComponent, PermissionCheckAnswersBothWays)
{
    // Each pass has to end with no alert open: findAlertWindow() returns the first it finds, so a
    // box left over would be taken for the next one.
    for (const bool granted : { true, false })
    {
        SCOPED_TRACE (granted ? "granted" : "missing");
        int checks = 0, requests = 0;

        // The two callbacks stand for the system's check and its request, so both answers can be
        // tested on any machine. The return value says whether a warning was raised.
        const bool warned = ScreenRecordingAccess::checkAtStartup ([&] { ++checks; return granted; },
                                                                   [&] { ++requests; });
        EXPECT_EQ (warned, ! granted);
        EXPECT_EQ (checks, 1);
        EXPECT_EQ (requests, granted ? 0 : 1);

        if (granted)
        {
            // A box could appear only after the call has returned, so the message loop gets 100 ms
            // before its absence counts.
            testing_support::pumpFor (100);
            EXPECT_EQ (findAlertWindow(), nullptr);
            continue;
        }

        ASSERT_TRUE (testing_support::pumpUntil ([] { return findAlertWindow() != nullptr; }));
        auto* alert = findAlertWindow();
        EXPECT_EQ (alert->getName(), "Screen Recording Permission Required");
        // The alert keeps "<title>. <message>" as its accessible description.
        EXPECT_EQ (alert->getDescription(),
                   "Screen Recording Permission Required. "
                   "This app needs Screen Recording permission to capture plugin screenshots.\n\n"
                   "Please grant permission in:\n"
                   "System Settings -> Privacy & Security -> Screen Recording\n\n"
                   "Then restart the app.");
        // The button is fetched by index next and clicked at the end, so a box without one has to
        // stop the test here.
        ASSERT_EQ (alert->getNumButtons(), 1);
        EXPECT_EQ (alert->getButton (0)->getButtonText(), "OK");

        // The panel is built and usable while the box is open.
        const testing_support::TempHome home;
        MainComponent panel { testing_support::inProcessRunner() };
        EXPECT_TRUE (PanelProbe::scanButton (panel).isEnabled());

        // triggerClick() only posts the click, so the box closes once messages are pumped. After
        // this the alert pointer must not be used again.
        alert->getButton (0)->triggerClick();
        EXPECT_TRUE (testing_support::pumpUntil ([] { return findAlertWindow() == nullptr; }));
    }
}

TEST (MainComponent, DisplayOfTheVirtualScreenCanBeReadBack)
{
    // Unlike the test above, this asks the real system, so it passes only where the tests run with
    // a display whose contents can be read.
    EXPECT_TRUE (ScreenRecordingAccess::isGranted());
}
