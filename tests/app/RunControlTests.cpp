// Whole thumbnail runs driven through the control panel's buttons, with the
// fixture plug-ins on the virtual display.
#include "run/FinishedThumbnails.h"
#include "app/MainComponent.h"
#include "PanelTestHelpers.h"

#include <sys/stat.h>
#include <utility>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
const fixture::Colours redGreen { juce::Colour (0xffd02020), juce::Colour (0xff20c040) };
const fixture::Colours blueYellow { juce::Colour (0xff2040e0), juce::Colour (0xfff0e030) };

juce::String parseErrorOf (const juce::String& text)
{
    juce::XmlDocument document (text);
    document.getDocumentElement();
    return document.getLastParseError();
}

struct Buttons
{
    bool scan, generate, stop;
    bool operator== (const Buttons& other) const  { return scan == other.scan && generate == other.generate && stop == other.stop; }
};

class RunControlTest : public PanelTest
{
protected:
    Buttons buttons() const
    {
        return { panel->scanButton.isEnabled(), panel->generateButton.isEnabled(), panel->stopButton.isEnabled() };
    }

    juce::File preset (const juce::String& name) const  { return home.home().getChildFile ("Presets/" + name + ".xml"); }
};
}

TEST_F (RunControlTest, WholeRunOfSuccessesAndFailures)
{
    const auto pattern = writeFixturePreset (preset ("Pattern Red"), Behaviour::patternEffect, redGreen);
    const auto malformedText = juce::String ("<preset pluginPath=\"/vst3/Hall.vst3\" pluginName=\"Ha");
    const auto malformed = home.write ("Presets/Broken.xml", malformedText);
    const auto relative = writePreset (preset ("Relative"), "Plugins/Missing.vst3");
    const auto gone = writePreset (preset ("Gone"), "/nonexistent/Gone.vst3");
    const auto abortingPath = fixture::bundleFor (Behaviour::abortOnCreate).getFullPathName();
    const auto excluded = writePreset (preset ("Excluded"), abortingPath, fixture::pluginName);
    const auto silent = writeFixturePreset (preset ("Silent"), Behaviour::noEditor);
    const auto grow = writeFixturePreset (preset ("Grow"), Behaviour::growingEditor, blueYellow);
    const auto tiny = writeFixturePreset (preset ("Tiny"), Behaviour::tinyEditor);
    const auto shrink = writeFixturePreset (preset ("Shrink"), Behaviour::shrinkingEditor);

    // A favorite whose picture went missing gets it back at its recorded path,
    // also outside the host folder, where that folder is there.
    const auto growImage = home.home().getChildFile ("Elsewhere/Deeper/Grow.jpg");
    ASSERT_TRUE (growImage.getParentDirectory().createDirectory());
    const auto fxList = writeFavorites ("FXFavorites.xml", { { pattern }, { malformed }, { relative }, { gone }, { excluded }, { silent } });
    const auto instList = writeFavorites ("InstFavorites.xml", { { grow, growImage.getFullPathName() }, { tiny }, { shrink } });
    testing_support::writeHostFile ("Plugin-Exclude-List.txt", abortingPath + "\n");

    makePanel();
    scan();
    ASSERT_EQ (panel->presetsToProcess.size(), 9u);

    const auto fxBefore = fxList.loadFileAsString();
    const auto instBefore = instList.loadFileAsString();
    bool listsChangedEarly = false;

    click (panel->generateButton);
    const bool completed = testing_support::pumpUntil ([&]
    {
        if (recorder->results.size() < 9 && (fxList.loadFileAsString() != fxBefore || instList.loadFileAsString() != instBefore))
            listsChangedEarly = true;

        return panel->statusLabel.getText().startsWith ("Complete!");
    }, 40000);
    ASSERT_TRUE (completed) << logMessages (*panel).joinIntoString ("\n");

    const auto patternImage = thumbnailFolder().getChildFile ("Pattern Red.jpg");

    // Each preset is announced, 1-based, before its result; the totals come last.
    EXPECT_EQ (recorder->events, juce::StringArray ({
        "progress 1/9 Pattern Red", "result Pattern Red", "progress 2/9 Broken", "result Broken",
        "progress 3/9 Relative", "result Relative", "progress 4/9 Gone", "result Gone",
        "progress 5/9 Excluded", "result Excluded", "progress 6/9 Silent", "result Silent",
        "progress 7/9 Grow", "result Grow", "progress 8/9 Tiny", "result Tiny",
        "progress 9/9 Shrink", "result Shrink", "complete 2/7" }));

    const auto log = logMessages (*panel);
    EXPECT_TRUE (containsInOrder (log, {
        "=== Starting thumbnail generation ===",
        "Initial editor size: 400x200",
        "Editor size after setVisible: 400x200",
        "Creating window at size: 400x200",
        "Window bounds: 50,50 size: 400x200",
        "Final window bounds: 50,50 size: 400x200",
        "Final editor size before capture: 400x200",
        "Captured screenshot: 400x200",
        "SUCCESS: Pattern Red -> " + patternImage.getFullPathName(),

        "ERROR: Could not load preset: " + malformed.getFullPathName() + " - Failed to parse XML: " + parseErrorOf (malformedText),
        "FAILED: Broken - Failed to parse XML: " + parseErrorOf (malformedText),

        "ERROR: Invalid plugin path: Plugins/Missing.vst3",
        "FAILED: Relative - Invalid plugin path: Plugins/Missing.vst3",

        "ERROR: Plugin not found: /nonexistent/Gone.vst3",
        "FAILED: Gone - Plugin file not found: /nonexistent/Gone.vst3",

        "SKIPPED (excluded): " + abortingPath,
        "FAILED: Excluded - Plugin is in exclude list (previously crashed)",

        "FAILED: Silent - Plugin has no editor",

        "Waiting for AU plugin to report actual size...",
        "AU plugin reported size: 400x200",
        "Creating window at size: 400x200",
        "Final editor size before capture: 400x200",
        "Regenerating missing thumbnail: Grow.jpg",
        "SUCCESS: Grow -> " + growImage.getFullPathName(),

        "Editor size after setVisible: 30x20",
        "Waiting for AU plugin to report actual size...",
        "Timeout waiting for AU plugin size, using current size: 30x20",
        "Creating window at size: 50x50",
        "Window bounds: 50,50 size: 50x50",
        "Final editor size before capture: 30x20",
        "ERROR: Plugin editor failed to initialize properly, skipping",
        "FAILED: Tiny - Plugin editor failed to initialize (size: 30x20)",

        "Editor size after setVisible: 120x120",
        "Creating window at size: 120x120",
        "Final editor size before capture: 30x20",
        "ERROR: Plugin editor failed to initialize properly, skipping",
        "FAILED: Shrink - Plugin editor failed to initialize (size: 30x20)",

        "=== Processing Complete ===",
        "Successful: 2",
        "Failed: 7" }));
    EXPECT_EQ (log[log.size() - 1], "Failed: 7");
    EXPECT_EQ (countOf (log, "Captured screenshot: "), 2);
    EXPECT_EQ (countOf (log, "WARNING: Screenshot appears blank"), 0);

    EXPECT_EQ (panel->statusLabel.getText(), "Complete! Success: 2, Failed: 7");
    EXPECT_EQ (panel->countLabel.getText(), "Presets needing thumbnails: 9");
    EXPECT_EQ (panel->progress, 1.0);
    EXPECT_EQ (buttons(), (Buttons { true, false, false }));
    EXPECT_FALSE (panel->processingQueue.isProcessing);
    EXPECT_EQ (runnerOf (panel->processingQueue).editorWindow, nullptr);
    EXPECT_EQ (runnerOf (panel->processingQueue).pluginHost.currentPlugin, nullptr);

    // The pictures show what the editors drew with the presets' restored colours.
    expectPatternThumbnail (patternImage, redGreen);
    expectPatternThumbnail (growImage, blueYellow);
    EXPECT_EQ (thumbnailFolder().findChildFiles (juce::File::findFiles, false).size(), 1);

    // Both lists are written once, after the last result, with the full paths of the pictures.
    EXPECT_FALSE (listsChangedEarly);
    EXPECT_EQ (imagesOnDisk (fxList), (std::vector<juce::String> { patternImage.getFullPathName(), "", "", "", "", "" }));
    EXPECT_EQ (imagesOnDisk (instList), (std::vector<juce::String> { growImage.getFullPathName(), "", "" }));
}

TEST_F (RunControlTest, StopDuringTheSettlingWait)
{
    const auto first = writeFixturePreset (preset ("First"), Behaviour::patternEffect, redGreen);
    const auto second = writeFixturePreset (preset ("Second"), Behaviour::patternEffect, blueYellow);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { first }, { second } });
    makePanel();
    scan();

    const auto peersBefore = juce::ComponentPeer::getNumPeers();
    auto& queue = panel->processingQueue;

    // The panel as the run starts, before the first progress report lands.
    std::optional<std::pair<Buttons, double>> atStart;
    queue.onProgress = [&, forward = queue.onProgress] (const RunProgress& runProgress)
    {
        if (! atStart.has_value())
            atStart = std::make_pair (buttons(), panel->progress);

        forward (runProgress);
    };

    panel->progress = 0.7;
    click (panel->generateButton);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return atStart.has_value(); }, 20000));
    EXPECT_EQ (atStart->first, (Buttons { false, false, true }));
    EXPECT_EQ (atStart->second, 0.0);

    ASSERT_TRUE (testing_support::pumpUntil ([&] { return recorder->results.size() == 1
                                                        && runnerOf (queue).state == PresetRunner::WaitingToCapture; }, 8000));
    testing_support::pumpFor (500);
    ASSERT_EQ (panel->statusLabel.getText(), "Processing: Second (2/2)");
    ASSERT_EQ (home.hostDirectory().getChildFile ("ThumbnailGenerator-Loading.txt").loadFileAsString(),
               fixture::bundleFor (Behaviour::patternEffect).getFullPathName());
    ASSERT_EQ (panel->progress, 1.0);
    ASSERT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore + 1);

    click (panel->stopButton);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return panel->statusLabel.getText() == "Stopped: 1 thumbnail kept"; }, 20000));

    // The window is gone at once, with the plug-in and its loading marker.
    EXPECT_FALSE (home.hostDirectory().getChildFile ("ThumbnailGenerator-Loading.txt").exists());
    EXPECT_EQ (runnerOf (queue).editorWindow, nullptr);
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
    EXPECT_EQ (runnerOf (queue).pluginHost.currentPlugin, nullptr);
    EXPECT_EQ (runnerOf (queue).state, PresetRunner::Idle);
    EXPECT_EQ (buttons(), (Buttons { true, true, false }));

    // Longer than the rest of the settling wait: no capture, result, completion or save.
    testing_support::pumpFor (2000);
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/2 First", "result First", "progress 2/2 Second" }));
    EXPECT_EQ (panel->statusLabel.getText(), "Stopped: 1 thumbnail kept");
    EXPECT_EQ (panel->progress, 1.0);
    const auto log = logMessages (*panel);
    EXPECT_EQ (log[log.size() - 2], "Stopped while in work: Second");
    EXPECT_EQ (log[log.size() - 1], "Processing stopped by user");
    EXPECT_EQ (countOf (log, "Captured screenshot: "), 1);

    // The picture of the first preset stays, and its favorite names it; the
    // second is what a new run does.
    expectPatternThumbnail (thumbnailFolder().getChildFile ("First.jpg"), redGreen);
    EXPECT_FALSE (thumbnailFolder().getChildFile ("Second.jpg").exists());
    EXPECT_EQ (imagesOnDisk (fxList), (std::vector<juce::String> { thumbnailFolder().getChildFile ("First.jpg").getFullPathName(), {} }));
    ASSERT_EQ (panel->presetsToProcess.size(), 1u);
    EXPECT_TRUE (panel->presetsToProcess[0].presetPath.endsWith ("Second.xml"));
}

// The 100 ms step after a preset must not start a preset of the run that
// replaced its own: Stop and Generate land while it is pending.
TEST_F (RunControlTest, StopThenGenerateWhileTheNextPresetIsPending)
{
    const auto relative = writePreset (preset ("Relative"), "Plugins/Missing.vst3");
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect);
    writeFavorites ("FXFavorites.xml", { { relative }, { pattern } });
    makePanel();
    scan();

    click (panel->generateButton);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder->results.size() == 1; }, 1000));
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return countOf (logMessages (*panel), "FAILED: Relative") == 1; }, 50));
    click (panel->stopButton);
    panel->generateButton.triggerClick(); // queued behind Stop, which enables it
    ASSERT_TRUE (pumpUntilComplete (8000));

    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/2 Relative", "result Relative",
                                                      "progress 1/2 Relative", "result Relative",
                                                      "progress 2/2 Pattern", "result Pattern", "complete 1/1" }));

    const auto log = logMessages (*panel);
    EXPECT_TRUE (containsInOrder (log, { "=== Starting thumbnail generation ===", "FAILED: Relative - Invalid plugin path: Plugins/Missing.vst3",
                                         "Processing stopped by user", "=== Starting thumbnail generation ===",
                                         "FAILED: Relative - Invalid plugin path: Plugins/Missing.vst3",
                                         "SUCCESS: Pattern -> " + thumbnailFolder().getChildFile ("Pattern.jpg").getFullPathName(),
                                         "=== Processing Complete ===", "Successful: 1", "Failed: 1" }));
    EXPECT_EQ (countOf (log, "Creating window at size: "), 1);
    EXPECT_EQ (panel->statusLabel.getText(), "Complete! Success: 1, Failed: 1");
}

TEST_F (RunControlTest, GenerateWithAnEmptyListChangesNothing)
{
    makePanel();
    scan();
    const auto logBefore = panel->logDisplay.getText();

    panel->generateButton.setEnabled (true);
    click (panel->generateButton);
    testing_support::pumpFor (200);

    EXPECT_EQ (panel->logDisplay.getText(), logBefore);
    EXPECT_EQ (panel->statusLabel.getText(), "Scan complete");
    EXPECT_EQ (buttons(), (Buttons { true, true, false }));
    EXPECT_TRUE (recorder->events.isEmpty());
}

// A list that got a thumbnail and cannot be rewritten is named in the log,
// and the status line says so after the counts; its line stays in the record
// for the next start. A list that got no thumbnail is not rewritten at all.
TEST_F (RunControlTest, ListThatCannotBeSavedIsReported)
{
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen);
    const auto relative = writePreset (preset ("Relative"), "Plugins/Missing.vst3");
    const auto fxList = writeFavorites ("FXFavorites.xml", { { relative } });
    const auto instList = writeFavorites ("InstFavorites.xml", { { pattern } });
    ASSERT_TRUE (fxList.appendText ("\n\n")); // would be gone if the list were rewritten
    makePanel();
    scan();

    ASSERT_EQ (::chmod (instList.getFullPathName().toRawUTF8(), 0444), 0);
    const auto fxBefore = fxList.loadFileAsString();
    const auto instBefore = instList.loadFileAsString();

    click (panel->generateButton);
    ASSERT_TRUE (pumpUntilComplete (10000));

    auto log = logMessages (*panel);
    EXPECT_TRUE (containsInOrder (log, { "ERROR: Could not save favorites list, it is read-only: " + instList.getFullPathName(),
                                         "=== Processing Complete ===", "Successful: 1", "Failed: 1" }));
    EXPECT_EQ (countOf (log, "ERROR: Could not save favorites list"), 1);
    EXPECT_EQ (panel->statusLabel.getText(), "Complete! Success: 1, Failed: 1 - a favorites list could not be saved, see the log");
    EXPECT_EQ (fxList.loadFileAsString(), fxBefore);
    EXPECT_EQ (instList.loadFileAsString(), instBefore);

    juce::MemoryBlock record;
    ASSERT_TRUE (HostFolder (home.hostDirectory()).getFinishedThumbnails().loadFileAsData (record));
    const auto recorded = parseFinishedThumbnails (record);
    ASSERT_EQ (recorded.size(), 1u);
    EXPECT_EQ (recorded[0].listPath, instList.getFullPathName());

    // A list missing at the next scan leaves its old document in the parser:
    // there is nothing to record the run in, and the list is not brought back.
    ASSERT_TRUE (instList.deleteFile());
    scan();
    click (panel->generateButton);
    ASSERT_TRUE (pumpUntilComplete (3000));

    log = logMessages (*panel);
    EXPECT_EQ (countOf (log, "ERROR: Could not save"), 0) << log.joinIntoString ("\n");
    EXPECT_EQ (log[log.size() - 1], "Failed: 1");
    EXPECT_EQ (panel->statusLabel.getText(), "Complete! Success: 0, Failed: 1");
    EXPECT_FALSE (instList.exists());
}

// Reports still queued when the panel goes away must find nothing to touch.
TEST_F (RunControlTest, ReportsPostedBeforeThePanelIsDestroyedDoNothing)
{
    const auto relative = writePreset (preset ("Relative"), "Plugins/Missing.vst3");
    writeFavorites ("FXFavorites.xml", { { relative } });
    makePanel();
    scan();

    click (panel->generateButton);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder->results.size() == 1; }, 20000));
    panel->processingQueue.onComplete ({ 1, 0, true, {} });

    panel.reset();
    recorder.reset();
    testing_support::pumpFor (300);
    SUCCEED();
}

// Stop and Generate are handled after the last preset's completion was posted
// and before it arrives. That completion belongs to the stopped run: it must
// not end the new one on the panel, whose Scan would free the favorites that
// the new run writes into.
TEST_F (RunControlTest, CompletionOfAnEarlierRunDoesNotReachTheNextOne)
{
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { pattern } });
    makePanel();
    scan();

    auto& queue = panel->processingQueue;
    queue.onComplete = [this, forward = queue.onComplete, first = true] (const RunSummary& summary) mutable
    {
        // The clicks are queued before the completion is posted, so they come first.
        if (std::exchange (first, false))
        {
            panel->stopButton.triggerClick();
            panel->generateButton.triggerClick();
        }

        forward (summary);
    };

    click (panel->generateButton);

    // The new run's first report is posted behind the stale completion.
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder->events.size() == 4
                                                          && panel->statusLabel.getText() == "Processing: Pattern (1/1)"; }, 8000));
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/1 Pattern", "result Pattern", "complete 1/0",
                                                      "progress 1/1 Pattern" }));
    EXPECT_TRUE (queue.isProcessing);
    EXPECT_EQ (buttons(), (Buttons { false, false, true }));
    EXPECT_EQ (countOf (logMessages (*panel), "=== Processing Complete ==="), 0);

    // A click on Scan now does nothing.
    panel->scanButton.triggerClick();
    ASSERT_TRUE (pumpUntilComplete (8000));

    ASSERT_EQ (recorder->results.size(), 2u);
    const auto log = logMessages (*panel);
    EXPECT_EQ (countOf (log, "Scanning: "), 1);
    EXPECT_TRUE (containsInOrder (log, { "=== Starting thumbnail generation ===",
                                         "SUCCESS: Pattern -> " + recorder->results[0].thumbnailPath,
                                         "Processing stopped by user", "=== Starting thumbnail generation ===",
                                         "SUCCESS: Pattern -> " + recorder->results[1].thumbnailPath,
                                         "=== Processing Complete ===", "Successful: 1", "Failed: 0" }));
    EXPECT_EQ (countOf (log, "=== Processing Complete ==="), 1);
    EXPECT_EQ (panel->statusLabel.getText(), "Complete! Success: 1, Failed: 0");
    EXPECT_EQ (buttons(), (Buttons { true, false, false }));

    // The new run recorded its picture in the favorite it scanned.
    EXPECT_EQ (imagesOnDisk (fxList), (std::vector<juce::String> { recorder->results[1].thumbnailPath }));
    expectPatternThumbnail (juce::File (recorder->results[1].thumbnailPath), redGreen);
}

// Quitting while an editor is on screen tears the plug-in down cleanly: its
// loading marker goes with it, and the next start excludes nothing.
TEST_F (RunControlTest, QuitDuringARunLeavesNoCrashBehind)
{
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect);
    writeFavorites ("FXFavorites.xml", { { pattern } });
    makePanel();
    scan();

    const auto marker = home.hostDirectory().getChildFile ("ThumbnailGenerator-Loading.txt");
    click (panel->generateButton);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return runnerOf (panel->processingQueue).state == PresetRunner::WaitingToCapture; }, 8000));
    ASSERT_TRUE (marker.existsAsFile());

    recorder.reset();
    panel.reset();
    EXPECT_FALSE (marker.exists());

    makePanel();
    testing_support::pumpFor (200);
    EXPECT_EQ (countOf (logMessages (*panel), "Detected crashed plugin"), 0);
    EXPECT_TRUE (panel->processingQueue.getExclusions().getExcludedPlugins().isEmpty());
    EXPECT_FALSE (home.hostDirectory().getChildFile ("Plugin-Exclude-List.txt").exists());
}
