// The log the window and the command line keep: each line stamped, shown and
// in this start's file at once, an error shown elsewhere, and the line that
// says the file stopped logged where the line that stopped it went. Real
// files in a temporary home.
#include "app/SessionLog.h"
#include "ProcessingQueueTestHelpers.h"

using namespace queue_testing;

TEST (SessionLog, EachLineIsShownAndInTheFileStampedTheSameWay)
{
    const testing_support::TempHome home;
    juce::String shown, elsewhere;
    SessionLog log ([&shown] (const juce::String& line) { shown << line; });

    log.begin();
    log.log ("Scanning");
    log.log ("ERROR: The host folder does not exist: /nowhere", [&elsewhere] (const juce::String& line) { elsewhere << line; });
    log.log ("Done");

    EXPECT_EQ (logMessagesOf (shown), (juce::StringArray { describeLogFile (log.getFile()), "Scanning", "Done" }));
    EXPECT_EQ (logMessagesOf (elsewhere), juce::StringArray { "ERROR: The host folder does not exist: /nowhere" });
    EXPECT_EQ (log.getFile().loadFileAsString(), shown.upToFirstOccurrenceOf ("] Scanning\n", true, false)
                                                     + elsewhere + shown.fromFirstOccurrenceOf ("] Scanning\n", false, false));
    EXPECT_EQ (log.getPreviousFile(), juce::File());

    const SessionLog next ([] (const juce::String&) {});
    EXPECT_EQ (next.getPreviousFile(), log.getFile());
    EXPECT_TRUE (next.getFile().existsAsFile());
}

// The line that stops the file goes where that line went, and the file keeps
// it as its last.
TEST (SessionLog, TheFilesLastLineGoesWhereTheLineThatStoppedItWent)
{
    const testing_support::TempHome home;
    juce::StringArray shown, elsewhere;
    SessionLog log ([&shown] (const juce::String& line) { shown.add (line); }, getLogFolder(), 1000);

    log.begin();
    const auto toElsewhere = [&elsewhere] (const juce::String& line) { elsewhere.add (line); };

    for (int lines = 0; ! elsewhere.joinIntoString ("").contains ("size limit") && lines < 100; ++lines)
        log.log ("a line of forty characters, or so......", toElsewhere);

    ASSERT_GT (elsewhere.size(), 2);
    const auto last = elsewhere[elsewhere.size() - 1];
    EXPECT_EQ (logMessagesOf (last), juce::StringArray { "WARNING: The log file reached its size limit of 1000 bytes, "
                                                         "later lines are only in this window: " + log.getFile().getFullPathName() });

    log.log ("after the limit");
    EXPECT_EQ (shown.size(), 2) << "the first line, and the one after the limit";
    EXPECT_TRUE (log.getFile().loadFileAsString().endsWith (last));
    EXPECT_LE (log.getFile().getSize(), 1000);
}
