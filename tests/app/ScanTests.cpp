// What the panel shows of a scan: its log view starts again and holds the
// scan's lines, the count and status lines, and the Generate button. The
// scan's own work (what it reads and lists) is the session's, in
// RunSessionTests.
#include "app/MainComponent.h"
#include "files/HostFolderLock.h"
#include "PanelProbe.h"
#include "PanelTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using queue_testing::logMessages;
using testing_support::listDocument;

namespace
{
// Every test of this fixture starts with a panel already made, so the lists it needs are written
// after the panel exists and reach it through a scan. A test that must prepare the host folder
// before the panel starts cannot use it, as ScanLockedOut shows.
class ScanTest : public queue_testing::PanelTest
{
protected:
    void SetUp() override  { makePanel(); }

    // The body goes inside one group named Favorites, so a test passes nothing but the preset
    // elements.
    juce::File writeList (const juce::String& name, const juce::String& body)
    {
        return testing_support::writeHostFile (name, listDocument ("<vrnhgroup name=\"Favorites\">\n" + body + "\n</vrnhgroup>"));
    }

    // Hides the base fixture's scan. The status line is emptied first, so that a "Scan complete"
    // read afterwards was written by this scan and is not left over from the one before.
    void scan()
    {
        PanelProbe::statusLabel (*panel).setText ({}, juce::dontSendNotification);
        PanelTest::scan();
    }

    juce::String scanningLine() const { return "Scanning: " + home.hostDirectory().getFullPathName(); }
};
}

// The panel is first put into a state the scan has to undo: Generate on, and old text in the log.
// Otherwise the checks could pass on a panel that the scan never touched.
TEST_F (ScanTest, NeitherListPresent)
{
    // The folder has to exist, or the status line would end on the missing folder's message, as in
    // NoHostFolder.
    ASSERT_TRUE (home.hostDirectory().createDirectory());
    PanelProbe::generateButton (*panel).setEnabled (true);
    PanelProbe::logDisplay (*panel).setText ("earlier text\n");
    scan();

    // The whole log is compared, so "earlier text" must be gone, and one absent list must not keep
    // the other from being looked for.
    EXPECT_EQ (logMessages (*panel), (juce::StringArray { scanningLine(), "FXFavorites.xml not found",
                                                          "InstFavorites.xml not found", "No presets need thumbnails" }));
    EXPECT_EQ (PanelProbe::countLabel (*panel).getText(), "Presets needing thumbnails: 0");
    EXPECT_FALSE (PanelProbe::generateButton (*panel).isEnabled());
    EXPECT_TRUE (PanelProbe::scanButton (*panel).isEnabled());
    EXPECT_FALSE (PanelProbe::stopButton (*panel).isEnabled());
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), "Scan complete");
}

// No host folder at all: the scan's lines are those of a folder without
// lists, and the status line says that the folder is not there.
TEST_F (ScanTest, NoHostFolder)
{
    // The click and the wait are spelled out here because the status line ends on the missing
    // folder's text, not on "Scan complete".
    PanelProbe::statusLabel (*panel).setText ({}, juce::dontSendNotification);
    ASSERT_TRUE (queue_testing::click (PanelProbe::scanButton (*panel)));
    const auto missing = "The host folder does not exist: " + home.hostDirectory().getFullPathName();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return PanelProbe::statusLabel (*panel).getText() == missing; }, 20000))
        << PanelProbe::statusLabel (*panel).getText();

    EXPECT_EQ (logMessages (*panel), (juce::StringArray { scanningLine(), "FXFavorites.xml not found",
                                                          "InstFavorites.xml not found", "No presets need thumbnails" }));
    EXPECT_EQ (PanelProbe::countLabel (*panel).getText(), "Presets needing thumbnails: 0");
    EXPECT_FALSE (PanelProbe::generateButton (*panel).isEnabled());
    EXPECT_TRUE (PanelProbe::scanButton (*panel).isEnabled());
    // The scan has cleared the log view, so this label is where the log file's path can still be
    // read.
    EXPECT_EQ (PanelProbe::logFileLabel (*panel).getText(), PanelProbe::sessionLog (*panel).describe());
    EXPECT_TRUE (PanelProbe::logFileLabel (*panel).getText().startsWith ("Log file: " + PanelProbe::sessionLog (*panel).getFile().getFullPathName()));
}

TEST_F (ScanTest, OneEffectToDo)
{
    // Two presets are listed but the count is 1: the .xml file is taken, and the .mxmlf file
    // appears in neither the count nor the log.
    writeList ("FXFavorites.xml", "<vrnhpreset file=\"/presets/Hall Large.xml\"/><vrnhpreset file=\"/presets/Chain.mxmlf\"/>");
    scan();

    EXPECT_EQ (logMessages (*panel), (juce::StringArray { scanningLine(), "", "=== FX Favorites: Found 1 presets needing thumbnails ===", "",
                                                          "  - Hall Large (no thumbnail path set)", "InstFavorites.xml not found",
                                                          "Ready to generate thumbnails" }));
    EXPECT_EQ (PanelProbe::countLabel (*panel).getText(), "Presets needing thumbnails: 1");
    EXPECT_TRUE (PanelProbe::generateButton (*panel).isEnabled());
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), "Scan complete");

    // A second scan starts again from an empty log.
    const auto firstLog = logMessages (*panel);
    scan();
    // Lines appended to the first scan's log would make this list twice as long.
    EXPECT_EQ (logMessages (*panel), firstLog);
    EXPECT_EQ (PanelProbe::countLabel (*panel).getText(), "Presets needing thumbnails: 1");
}

// Another copy of the tool works in the host folder: the panel says so in
// its log and status line, keeps Generate off, and its Scan tries again.
TEST (ScanLockedOut, TheLogSaysSoAndScanTriesAgain)
{
    // A plain TEST, because the lock must be held before the panel is constructed.
    const testing_support::TempHome home;
    testing_support::writeHostFile ("FXFavorites.xml", listDocument ("<vrnhgroup><vrnhpreset file=\"/presets/Pad.xml\"/></vrnhgroup>"));
    // Held by pointer so that the lock can be let go halfway through. It belongs to this same
    // process, so the test needs two lock objects in one process to exclude each other.
    auto otherCopy = std::make_unique<HostFolderLock>();
    ASSERT_EQ (otherCopy->take (HostFolder()), HostFolderLock::Outcome::taken);

    MainComponent panel { testing_support::inProcessRunner() };
    const auto taken = "ERROR: Another copy of the tool is working in this host folder: " + home.hostDirectory().getFullPathName();
    // No button has been clicked yet: the panel already tries for the folder while it is
    // constructed.
    EXPECT_EQ (logMessages (panel), (juce::StringArray { describeLogFile (PanelProbe::sessionLog (panel).getFile()), taken }));
    EXPECT_EQ (PanelProbe::statusLabel (panel).getText(), "Another copy of the tool is working in this host folder");
    EXPECT_TRUE (PanelProbe::scanButton (panel).isEnabled());
    EXPECT_FALSE (PanelProbe::generateButton (panel).isEnabled());
    EXPECT_FALSE (PanelProbe::stopButton (panel).isEnabled());

    ASSERT_TRUE (queue_testing::click (PanelProbe::scanButton (panel)));
    // The status line cannot tell when the scan is done, as it may read the same before and after.
    // The log can: the scan drops the "Log file: " line, and the leading "[" of a stamp rules out
    // the moment when the view is still empty.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return PanelProbe::logDisplay (panel).getText().startsWith ("[")
                                                          && ! PanelProbe::logDisplay (panel).getText().contains ("Log file: "); }, 20000));
    EXPECT_EQ (logMessages (panel), (juce::StringArray { "Scanning: " + home.hostDirectory().getFullPathName(), taken }));
    EXPECT_FALSE (PanelProbe::generateButton (panel).isEnabled());

    // The same panel must recover once the lock is free, without being made again.
    otherCopy.reset();
    ASSERT_TRUE (queue_testing::scanThroughThePanel (panel));
    EXPECT_EQ (PanelProbe::countLabel (panel).getText(), "Presets needing thumbnails: 1");
    EXPECT_TRUE (PanelProbe::generateButton (panel).isEnabled());
}
