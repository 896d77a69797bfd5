// The session driven as the window and the command line drive it, with no
// window of the tool: start-up in a host folder and its lock, the scan of the
// two favorites lists, whole runs with the fixture plug-ins on the virtual
// display, their stop, and the reports that belong to a run.
#include "run/RunSession.h"
#include "run/FailedPresets.h"
#include "run/FinishedThumbnails.h"
#include "capture/PictureRecord.h"
#include "Bytes.h"
#include "SessionTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sys/stat.h>
#include <utility>

using namespace queue_testing;
using fixture::Behaviour;
using testing_support::listDocument;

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

// Every file and folder below a root with its size, time and content, but
// the log files, which take every line logged, and the host folder's lock
// file, which the first scan that finds the folder takes.
using DiskSnapshot = std::map<juce::String, juce::String>;

DiskSnapshot snapshot (const juce::File& root)
{
    DiskSnapshot result;

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();

        if (file.getFullPathName().contains ("/Logs/") || file == HostFolder().getLockFile())
            continue;

        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        result[file.getFullPathName()] = juce::String (file.getLastModificationTime().toMilliseconds())
                                         + "/" + juce::String (file.getSize()) + "/" + bytes.toBase64Encoding();
    }

    return result;
}

class ScanTest : public SessionTest
{
protected:
    void SetUp() override  { makeSession(); }

    juce::File writeList (const juce::String& name, const juce::String& body)
    {
        return testing_support::writeHostFile (name, listDocument ("<vrnhgroup name=\"Favorites\">\n" + body + "\n</vrnhgroup>"));
    }

    // A scan only reads: nothing on disk changes.
    juce::StringArray scanOnly()
    {
        const auto before = snapshot (home.home());
        const auto lines = scan();
        EXPECT_EQ (snapshot (home.home()), before) << "the scan changed something on disk";
        return lines;
    }

    juce::String scanningLine() const { return "Scanning: " + home.hostDirectory().getFullPathName(); }
};

class RunTest : public SessionTest
{
protected:
    juce::File preset (const juce::String& name) const  { return home.home().getChildFile ("Presets/" + name + ".xml"); }
};
}

//==============================================================================
TEST_F (ScanTest, NeitherListPresent)
{
    EXPECT_EQ (scanOnly(), (juce::StringArray { scanningLine(), "FXFavorites.xml not found",
                                                "InstFavorites.xml not found", "No presets need thumbnails" }));
    EXPECT_FALSE (session->hasWork());
    EXPECT_TRUE (session->getWorkList().empty());
    EXPECT_FALSE (home.hostDirectory().exists());
    EXPECT_EQ (states, (std::vector<State> { State::idle, State::scanning, State::scanned }));
}

TEST_F (ScanTest, TwoEffectsAndOneInstrument)
{
    home.write ("Images/Done.jpg", "jpeg");
    writeList ("FXFavorites.xml",
               "<vrnhpreset file=\"/presets/Hall Large.xml\"/>"
               "<vrnhpreset file=\"/presets/Done.xml\" image=\"" + home.home().getChildFile ("Images/Done.jpg").getFullPathName() + "\"/>"
               "<vrnhpreset file=\"/presets/Chain.mxmlf\"/>"
               "<vrnhpreset file=\"/presets/Plate.vst3preset\" image=\"~/Images/Plate.jpg\"/>");
    writeList ("InstFavorites.xml", "<vrnhpreset file=\"/presets/Grand Piano.xml\" image=\"Images/Piano.jpg\"/>");
    const auto firstLog = scanOnly();

    EXPECT_EQ (firstLog, (juce::StringArray {
                             scanningLine(),
                             "",
                             "=== FX Favorites: Found 2 presets needing thumbnails ===",
                             "",
                             "  - Hall Large (no thumbnail path set)",
                             "  - Plate (thumbnail file missing: ~/Images/Plate.jpg)",
                             "",
                             "=== Instrument Favorites: Found 1 presets needing thumbnails ===",
                             "",
                             "  - Grand Piano (thumbnail file missing: Images/Piano.jpg)",
                             "Ready to generate thumbnails",
                         }));
    EXPECT_TRUE (session->hasWork());

    const auto& work = session->getWorkList();
    ASSERT_EQ (work.size(), 3u);
    EXPECT_EQ (work[0].presetPath, "/presets/Hall Large.xml");
    EXPECT_EQ (work[1].presetPath, "/presets/Plate.vst3preset");
    EXPECT_EQ (work[1].presetIndex, 3);
    EXPECT_EQ (work[2].presetPath, "/presets/Grand Piano.xml");
    EXPECT_EQ (work[2].thumbnailPath, "Images/Piano.jpg");

    // A second scan starts again from an empty work list.
    EXPECT_EQ (scanOnly(), firstLog);
    EXPECT_EQ (session->getWorkList().size(), 3u);
}

TEST_F (ScanTest, SamePresetInBothLists)
{
    writeList ("FXFavorites.xml", "<vrnhpreset file=\"/presets/Shared.xml\"/>");
    writeList ("InstFavorites.xml", "<vrnhpreset file=\"/presets/Shared.xml\" image=\"/gone.jpg\"/>");
    scanOnly();

    const auto& work = session->getWorkList();
    ASSERT_EQ (work.size(), 2u);
    const auto& effect = work[0];
    const auto& instrument = work[1];
    EXPECT_EQ (effect.presetPath, "/presets/Shared.xml");
    EXPECT_EQ (effect.thumbnailPath, "");
    EXPECT_EQ (instrument.presetPath, "/presets/Shared.xml");
    EXPECT_EQ (instrument.thumbnailPath, "/gone.jpg");
    EXPECT_NE (effect.xmlElement, instrument.xmlElement);

    // Each entry writes back into its own list.
    const auto writeBack = [] (FavoritesParser& parser, const FavoritesParser::PresetEntry& entry, const juce::String& image)
    {
        entry.xmlElement->setAttribute ("image", image);
        parser.addWriteBack ({ entry.presetPath, entry.groupIndex, entry.presetIndex, image });
    };

    writeBack (session->fxFavorites, effect, "/fx.jpg");
    writeBack (session->instFavorites, instrument, "/inst.jpg");
    ASSERT_TRUE (session->fxFavorites.saveChanges());
    ASSERT_TRUE (session->instFavorites.saveChanges());
    EXPECT_TRUE (home.hostDirectory().getChildFile ("FXFavorites.xml").loadFileAsString().contains ("image=\"/fx.jpg\""));
    EXPECT_TRUE (home.hostDirectory().getChildFile ("InstFavorites.xml").loadFileAsString().contains ("image=\"/inst.jpg\""));
}

// After a scan, each favorite's plug-in is read in the background, those of
// the work list first, and matched against the exclude list; a second scan
// drops what the first had not delivered, so each favorite comes once.
TEST_F (ScanTest, PluginsAreReadInTheBackgroundAfterTheScan)
{
    const auto presets = home.home().getChildFile ("Presets");
    const auto pattern = writeFixturePreset (presets.getChildFile ("Pattern.xml"), Behaviour::patternEffect);
    const auto aborting = writeFixturePreset (presets.getChildFile ("Aborting.xml"), Behaviour::abortOnCreate);
    const auto picture = home.write ("Images/Pictured.jpg", "jpeg");
    const auto abortingEntry = fixture::bundleFor (Behaviour::abortOnCreate).getFullPathName();
    testing_support::writeHostFile ("Plugin-Exclude-List.txt", abortingEntry + "\n");
    writeList ("FXFavorites.xml", "<vrnhpreset file=\"" + pattern.getFullPathName() + "\"/>"
                                  "<vrnhpreset file=\"" + pattern.getFullPathName() + "\" image=\"" + picture.getFullPathName() + "\"/>"
                                  "<vrnhpreset file=\"/presets/Gone.xml\"/>");
    writeList ("InstFavorites.xml", "<vrnhpreset file=\"" + aborting.getFullPathName() + "\"/>");
    makeSession();

    juce::StringArray read;
    session->onPresetPlugin = [&read] (const FavoritesParser::PresetEntry& entry, const RunSession::PresetPlugin& plugin)
    {
        read.add (juce::File (entry.presetPath).getFileName() + " | " + plugin.pluginName + " | " + plugin.excludeEntry
                  + (plugin.excluded ? " | excluded" : ""));
    };

    scanOnly();
    scanOnly();
    ASSERT_TRUE (testing_support::pumpUntil ([&read] { return read.size() >= 4; }, 10000)) << read.joinIntoString ("\n");
    testing_support::pumpFor (200);

    const auto patternEntry = fixture::bundleFor (Behaviour::patternEffect).getFullPathName();
    EXPECT_EQ (read, juce::StringArray ("Pattern.xml | " + juce::String (fixture::pluginName) + " | " + patternEntry,
                                        "Gone.xml | Gone | Gone", // a favorite without a preset file names its plug-in
                                        "Aborting.xml | " + juce::String (fixture::pluginName) + " | " + abortingEntry + " | excluded",
                                        "Pattern.xml | " + juce::String (fixture::pluginName) + " | " + patternEntry));
}

TEST_F (ScanTest, UnusableEffectListDoesNotStopTheInstrumentList)
{
    const auto text = [] (const char* s) { return juce::MemoryBlock (s, std::strlen (s)); };

    struct Case
    {
        const char* name;
        std::optional<juce::MemoryBlock> bytes; // none: a folder of that name
        std::vector<juce::String> effectLines;
    };

    // The line says why, in the parser's words.
    const auto unparsable = [] (const char* why) { return std::vector<juce::String> { juce::String ("ERROR: Could not parse FXFavorites.xml: ") + why }; };
    const Case cases[] {
        { "folder", std::nullopt, { "FXFavorites.xml not found" } },
        { "empty file", juce::MemoryBlock(), unparsable ("not enough input") },
        { "truncated", text ("<?xml version=\"1.0\"?>\n<vrnhfavorites><vrnhgroup><vrnhpreset file=\"/p/A.xml\""), unparsable ("unmatched tags") },
        { "binary noise", text ("\x89PNG\r\n\x1a\n\x01\xff\xfe"), unparsable ("not UTF-8 or UTF-16 text") },
        { "Latin-1 text before a quote", text ("<vrnhfavorites><vrnhgroup name=\"Caf\xe9\"><vrnhpreset file=\"/p/A.xml\"/></vrnhgroup></vrnhfavorites>"), unparsable ("not UTF-8 or UTF-16 text") },
        { "nothing to do", text ("<vrnhfavorites><vrnhgroup/></vrnhfavorites>"),
          { "", "=== FX Favorites: Found 0 presets needing thumbnails ===", "" } },
    };

    writeList ("InstFavorites.xml", "<vrnhpreset file=\"/presets/Organ.xml\"/>");
    const auto effectList = home.hostDirectory().getChildFile ("FXFavorites.xml");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        effectList.deleteRecursively();

        if (c.bytes.has_value())
            ASSERT_TRUE (effectList.create() && effectList.appendData (c.bytes->getData(), c.bytes->getSize()));
        else
            ASSERT_TRUE (effectList.createDirectory());

        juce::StringArray expected { scanningLine() };

        for (const auto& line : c.effectLines)
            expected.add (line);

        expected.addArray (juce::StringArray { "", "=== Instrument Favorites: Found 1 presets needing thumbnails ===", "",
                                               "  - Organ (no thumbnail path set)", "Ready to generate thumbnails" });
        EXPECT_EQ (scanOnly(), expected);
        EXPECT_TRUE (session->hasWork());
        ASSERT_EQ (session->getWorkList().size(), 1u);
        EXPECT_EQ (session->getWorkList()[0].presetPath, "/presets/Organ.xml");
    }

    // An unparsable list leaves its parser without a document: nothing is written back.
    effectList.deleteRecursively();
    effectList.replaceWithText ("<vrnhfavorites>");
    scan();
    session->fxFavorites.addWriteBack ({ "/p/A.xml", 0, 0, "/a.jpg" });
    EXPECT_EQ (session->fxFavorites.saveChanges().outcome, FavoritesParser::SaveResult::noDocument);
    EXPECT_EQ (effectList.loadFileAsString(), "<vrnhfavorites>");
}

//==============================================================================
TEST_F (RunTest, WholeRunOfSuccessesAndFailures)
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

    makeSession();
    scan();
    ASSERT_EQ (session->getWorkList().size(), 9u);

    const auto fxBefore = fxList.loadFileAsString();
    const auto instBefore = instList.loadFileAsString();
    bool listsChangedEarly = false;

    session->startRun();
    const bool completed = testing_support::pumpUntil ([&]
    {
        if (recorder->results.size() < 9 && (fxList.loadFileAsString() != fxBefore || instList.loadFileAsString() != instBefore))
            listsChangedEarly = true;

        return session->getState() == State::complete;
    }, 40000);
    ASSERT_TRUE (completed) << log.joinIntoString ("\n");

    const auto patternImage = thumbnailFolder().getChildFile ("Pattern Red.jpg");

    // Each preset is announced, 1-based, before its result; the totals come last.
    EXPECT_EQ (recorder->events, juce::StringArray ({
        "progress 1/9 Pattern Red", "result Pattern Red", "progress 2/9 Broken", "result Broken",
        "progress 3/9 Relative", "result Relative", "progress 4/9 Gone", "result Gone",
        "progress 5/9 Excluded", "result Excluded", "progress 6/9 Silent", "result Silent",
        "progress 7/9 Grow", "result Grow", "progress 8/9 Tiny", "result Tiny",
        "progress 9/9 Shrink", "result Shrink", "complete 2/7" }));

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

    // The excluded plug-in's preset is the one skipped; the others failed.
    const auto& counts = session->getCounts();
    EXPECT_EQ (counts.total, 9);
    EXPECT_EQ (counts.made, 2);
    EXPECT_EQ (counts.failed, 6);
    EXPECT_EQ (counts.skipped, 1);
    EXPECT_TRUE (session->getLastRun()->listsSaved);
    EXPECT_EQ (session->getLastRun()->endedEarlyBecause, "");
    EXPECT_EQ (states.back(), State::complete);
    EXPECT_EQ (session->getWorkList().size(), 9u);
    EXPECT_FALSE (session->getQueue()->isProcessing());
    EXPECT_EQ (runnerOf (*session->getQueue()).getEditorWindow(), nullptr);
    EXPECT_EQ (runnerOf (*session->getQueue()).getPluginHost().currentPlugin, nullptr);

    // The pictures show what the editors drew with the presets' restored colours.
    expectPatternThumbnail (patternImage, redGreen);
    expectPatternThumbnail (growImage, blueYellow);
    EXPECT_EQ (thumbnailFolder().findChildFiles (juce::File::findFiles, false).size(), 1);

    // Both lists are written once, after the last result, with the full paths of the pictures.
    EXPECT_FALSE (listsChangedEarly);
    EXPECT_EQ (imagesOnDisk (fxList), (std::vector<juce::String> { patternImage.getFullPathName(), "", "", "", "", "" }));
    EXPECT_EQ (imagesOnDisk (instList), (std::vector<juce::String> { growImage.getFullPathName(), "", "" }));
}

TEST_F (RunTest, StopDuringTheSettlingWait)
{
    const auto first = writeFixturePreset (preset ("First"), Behaviour::patternEffect, redGreen);
    // An editor that never holds still: its settling wait runs the whole 2 s.
    const auto second = writeFixturePreset (preset ("Second"), Behaviour::animatedEditor, blueYellow);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { first }, { second } });
    makeSession();
    scan();

    const auto peersBefore = juce::ComponentPeer::getNumPeers();
    auto& queue = *session->getQueue();

    session->startRun();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return recorder->results.size() == 1
                                                        && runnerOf (queue).getState() == PresetRunner::State::waitingToCapture; }, 8000));
    testing_support::pumpFor (500);
    ASSERT_EQ (home.hostDirectory().getChildFile ("ThumbnailGenerator-Loading.txt").loadFileAsString(),
               fixture::bundleFor (Behaviour::animatedEditor).getFullPathName());
    ASSERT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore + 1);

    session->stopRun();
    EXPECT_EQ (session->getState(), State::stopped);

    // The window is gone at once, with the plug-in and its loading marker.
    EXPECT_FALSE (home.hostDirectory().getChildFile ("ThumbnailGenerator-Loading.txt").exists());
    EXPECT_EQ (runnerOf (queue).getEditorWindow(), nullptr);
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
    EXPECT_EQ (runnerOf (queue).getPluginHost().currentPlugin, nullptr);
    EXPECT_EQ (runnerOf (queue).getState(), PresetRunner::State::idle);

    // Longer than the rest of the settling wait: no capture, result, completion or save.
    testing_support::pumpFor (2000);
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/2 First", "result First", "progress 2/2 Second" }));
    EXPECT_EQ (session->getState(), State::stopped);
    EXPECT_EQ (log[log.size() - 2], "Stopped while in work: Second");
    EXPECT_EQ (log[log.size() - 1], "Processing stopped by user");
    EXPECT_EQ (countOf (log, "Captured screenshot: "), 1);

    const auto& counts = session->getCounts();
    EXPECT_EQ (counts.total, 2);
    EXPECT_EQ (counts.made, 1);
    EXPECT_EQ (counts.finished(), 1);
    ASSERT_TRUE (session->getLastRun().has_value());
    EXPECT_EQ (session->getLastRun()->counts.made, 1);
    EXPECT_TRUE (session->getLastRun()->listsSaved);

    // The picture of the first preset stays, its favorite names it and its
    // line leaves the record; the second is what a new run does.
    const auto firstImage = thumbnailFolder().getChildFile ("First.jpg");
    expectPatternThumbnail (firstImage, redGreen);
    EXPECT_FALSE (thumbnailFolder().getChildFile ("Second.jpg").exists());
    EXPECT_EQ (imagesOnDisk (fxList), (std::vector<juce::String> { firstImage.getFullPathName(), {} }));
    EXPECT_FALSE (HostFolder().getFinishedThumbnails().exists());
    ASSERT_EQ (session->getWorkList().size(), 1u);
    EXPECT_TRUE (session->getWorkList()[0].presetPath.endsWith ("Second.xml"));
    EXPECT_TRUE (session->hasWork());
}

// The 100 ms step after a preset must not start a preset of the run that
// replaced its own: Stop and a new start land while it is pending.
TEST_F (RunTest, StopThenStartWhileTheNextPresetIsPending)
{
    const auto relative = writePreset (preset ("Relative"), "Plugins/Missing.vst3");
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect);
    writeFavorites ("FXFavorites.xml", { { relative }, { pattern } });
    makeSession();
    scan();

    session->startRun();
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder->results.size() == 1; }, 1000));
    ASSERT_EQ (countOf (log, "FAILED: Relative"), 1);
    session->stopRun();
    session->startRun();
    ASSERT_TRUE (pumpUntilState (State::complete, 8000));

    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/2 Relative", "result Relative",
                                                      "progress 1/2 Relative", "result Relative",
                                                      "progress 2/2 Pattern", "result Pattern", "complete 1/1" }));

    EXPECT_TRUE (containsInOrder (log, { "=== Starting thumbnail generation ===", "FAILED: Relative - Invalid plugin path: Plugins/Missing.vst3",
                                         "Processing stopped by user", "=== Starting thumbnail generation ===",
                                         "FAILED: Relative - Invalid plugin path: Plugins/Missing.vst3",
                                         "SUCCESS: Pattern -> " + thumbnailFolder().getChildFile ("Pattern.jpg").getFullPathName(),
                                         "=== Processing Complete ===", "Successful: 1", "Failed: 1" }));
    EXPECT_EQ (countOf (log, "Creating window at size: "), 1);

    // The counts are the second run's alone.
    EXPECT_EQ (session->getCounts().made, 1);
    EXPECT_EQ (session->getCounts().failed, 1);
}

TEST_F (RunTest, StartWithAnEmptyWorkListChangesNothing)
{
    makeSession();
    scan();
    const auto statesBefore = states;
    log.clear();

    session->startRun();
    testing_support::pumpFor (200);
    session->stopRun();

    EXPECT_TRUE (log.isEmpty());
    EXPECT_EQ (states, statesBefore);
    EXPECT_EQ (session->getState(), State::scanned);
    EXPECT_TRUE (recorder->events.isEmpty());
}

// A list that got a thumbnail and cannot be rewritten is named in the log,
// and the counts say so; its line stays in the record for the next start. A
// list that got no thumbnail is not rewritten at all.
TEST_F (RunTest, ListThatCannotBeSavedIsReported)
{
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen);
    const auto relative = writePreset (preset ("Relative"), "Plugins/Missing.vst3");
    const auto fxList = writeFavorites ("FXFavorites.xml", { { relative } });
    const auto instList = writeFavorites ("InstFavorites.xml", { { pattern } });
    ASSERT_TRUE (fxList.appendText ("\n\n")); // would be gone if the list were rewritten
    makeSession();
    scan();

    ASSERT_EQ (::chmod (instList.getFullPathName().toRawUTF8(), 0444), 0);
    const auto fxBefore = fxList.loadFileAsString();
    const auto instBefore = instList.loadFileAsString();

    session->startRun();
    ASSERT_TRUE (pumpUntilState (State::complete, 10000));

    EXPECT_TRUE (containsInOrder (log, { "ERROR: Could not save favorites list, it is read-only: " + instList.getFullPathName() + " (Permission denied)",
                                         "=== Processing Complete ===", "Successful: 1", "Failed: 1" }));
    EXPECT_EQ (countOf (log, "ERROR: Could not save favorites list"), 1);
    EXPECT_FALSE (session->getLastRun()->listsSaved);
    EXPECT_EQ (session->getCounts().made, 1);
    EXPECT_EQ (session->getCounts().failed, 1);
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
    ASSERT_TRUE (run (3000));

    EXPECT_EQ (countOf (log, "ERROR: Could not save"), 0) << log.joinIntoString ("\n");
    EXPECT_EQ (log[log.size() - 1], "Failed: 1");
    EXPECT_TRUE (session->getLastRun()->listsSaved);
    EXPECT_EQ (session->getCounts().made, 0);
    EXPECT_EQ (session->getCounts().failed, 1);
    EXPECT_FALSE (instList.exists());
}

// Reports still queued when the session goes away must find nothing to touch.
TEST_F (RunTest, ReportsPostedBeforeTheSessionIsDestroyedDoNothing)
{
    const auto relative = writePreset (preset ("Relative"), "Plugins/Missing.vst3");
    writeFavorites ("FXFavorites.xml", { { relative } });
    makeSession();
    scan();

    session->startRun();
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder->results.size() == 1; }, 20000));
    session->getQueue()->onComplete ({ { 1, 1, 0, 0 }, true, {} });

    recorder.reset();
    session.reset();
    const auto statesBefore = states.size();
    testing_support::pumpFor (300);
    EXPECT_EQ (states.size(), statesBefore);
}

// Stop and a new start come after the last preset's completion was posted
// and before it arrives. That completion belongs to the stopped run: it must
// not end the new one, whose driver would then let a scan free the favorites
// that the new run writes into.
TEST_F (RunTest, CompletionOfAnEarlierRunDoesNotReachTheNextOne)
{
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { pattern } });
    makeSession();
    scan();

    std::vector<juce::String> progressShown;
    session->onProgress = [&progressShown] (const RunProgress& progress) { progressShown.push_back (progress.presetName); };

    auto& queue = *session->getQueue();
    queue.onComplete = [this, forward = queue.onComplete, first = true] (const RunSummary& summary) mutable
    {
        // Posted before the completion is, so they come first.
        if (std::exchange (first, false))
        {
            juce::MessageManager::callAsync ([this] { session->stopRun(); });
            juce::MessageManager::callAsync ([this] { session->startRun(); });
        }

        forward (summary);
    };

    session->startRun();

    // The new run's first report is posted behind the stale completion.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return recorder->events.size() == 4 && progressShown.size() == 2; }, 8000));
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/1 Pattern", "result Pattern", "complete 1/0",
                                                      "progress 1/1 Pattern" }));
    EXPECT_TRUE (queue.isProcessing());
    EXPECT_EQ (session->getState(), State::running);
    EXPECT_EQ (countOf (log, "=== Processing Complete ==="), 0);

    // A scan now does nothing.
    session->scan();
    ASSERT_TRUE (pumpUntilState (State::complete, 8000));

    ASSERT_EQ (recorder->results.size(), 2u);
    EXPECT_EQ (countOf (log, "Scanning: "), 1);
    EXPECT_TRUE (containsInOrder (log, { "=== Starting thumbnail generation ===",
                                         "SUCCESS: Pattern -> " + recorder->results[0].thumbnailPath,
                                         "Processing stopped by user", "=== Starting thumbnail generation ===",
                                         "SUCCESS: Pattern -> " + recorder->results[1].thumbnailPath,
                                         "=== Processing Complete ===", "Successful: 1", "Failed: 0" }));
    EXPECT_EQ (countOf (log, "=== Processing Complete ==="), 1);
    EXPECT_EQ (std::count (states.begin(), states.end(), State::complete), 1);

    // The new run recorded its picture in the favorite it scanned.
    EXPECT_EQ (imagesOnDisk (fxList), (std::vector<juce::String> { recorder->results[1].thumbnailPath }));
    expectPatternThumbnail (juce::File (recorder->results[1].thumbnailPath), redGreen);
}

// A session that goes while an editor is on screen (the tool quits) tears
// the plug-in down cleanly: its loading marker goes with it, and the next
// start excludes nothing.
TEST_F (RunTest, EndDuringARunLeavesNoCrashBehind)
{
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect);
    writeFavorites ("FXFavorites.xml", { { pattern } });
    makeSession();
    scan();

    const auto marker = home.hostDirectory().getChildFile ("ThumbnailGenerator-Loading.txt");
    session->startRun();
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return runnerOf (*session->getQueue()).getState() == PresetRunner::State::waitingToCapture; }, 8000));
    ASSERT_TRUE (marker.existsAsFile());

    recorder.reset();
    session.reset();
    EXPECT_FALSE (marker.exists());

    log.clear();
    makeSession();
    testing_support::pumpFor (200);
    EXPECT_EQ (countOf (log, "Detected crashed plugin"), 0);
    EXPECT_TRUE (session->getPlugins()->getExclusions().getExcludedPlugins().isEmpty());
    EXPECT_FALSE (home.hostDirectory().getChildFile ("Plugin-Exclude-List.txt").exists());
}

//==============================================================================
// The acts after a run: the presets that failed, kept for a retry; a plug-in
// allowed again; chosen favorites; pictures made again.
namespace
{
juce::String describe (const std::vector<FailedPreset>& presets)
{
    juce::StringArray lines;

    for (const auto& p : presets)
        lines.add (juce::File (p.listPath).getFileName() + "|" + juce::String (p.groupIndex) + "|" + juce::String (p.presetIndex)
                   + "|" + juce::File (p.presetPath).getFileName() + "|" + p.reason);

    return lines.joinIntoString ("\n");
}

juce::String failedPresetsOnDisk()
{
    return describe (readFailedPresets (HostFolder().getFailedPresets()));
}

// A picture of one colour, as a favorite's existing thumbnail.
juce::File writePicture (const juce::File& file, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, 600, 300, false);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    EXPECT_TRUE (juce::JPEGImageFormat().writeImageToStream (image, out));
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}

class ActsTest : public RunTest
{
protected:
    // Starts the act and waits for its run to complete; the act must start one.
    ::testing::AssertionResult runAct (const std::function<void()>& act, int timeoutMs = 60000)
    {
        log.clear();
        recorder->events.clear();
        recorder->results.clear();
        act();

        if (session->getState() != State::running)
            return ::testing::AssertionFailure() << "no run started:\n" << log.joinIntoString ("\n");

        if (! pumpUntilState (State::complete, timeoutMs))
            return ::testing::AssertionFailure() << "the run did not complete:\n" << log.joinIntoString ("\n");

        return ::testing::AssertionSuccess();
    }

    // A preset of the pattern plug-in found at a path in the test's home,
    // which holds no plug-in until pluginArrives().
    juce::File presetOfLatePlugin (const juce::String& name) const
    {
        return writePreset (preset (name), latePlugin().getFullPathName(), fixture::pluginName, redGreen);
    }

    void pluginArrives() const
    {
        ASSERT_TRUE (latePlugin().getParentDirectory().createDirectory());
        ASSERT_TRUE (fixture::bundleFor (Behaviour::patternEffect).createSymbolicLink (latePlugin(), true));
    }

    juce::File latePlugin() const  { return home.home().getChildFile ("Later/PatternEffect.vst3"); }
};
}

// Failures of a run are kept, in the order of the run, with their list,
// place, "file" and reason; a skip of an excluded plug-in is no failure, nor
// is a preset cut off by Stop or never started. A run without a failure
// removes the file.
TEST_F (ActsTest, FailedPresetsFileHoldsTheFailuresOnly)
{
    const auto gone = writePreset (preset ("Gone"), "/nonexistent/Gone.vst3");
    const auto excludedPath = fixture::bundleFor (Behaviour::tinyEditor).getFullPathName();
    const auto excluded = writePreset (preset ("Excluded"), excludedPath, fixture::pluginName);
    const auto first = writeFixturePreset (preset ("First"), Behaviour::patternEffect, redGreen);
    const auto second = writeFixturePreset (preset ("Second"), Behaviour::patternEffect, redGreen);
    const auto third = writeFixturePreset (preset ("Third"), Behaviour::patternEffect, redGreen);
    writeFavorites ("FXFavorites.xml", { { gone }, { excluded }, { first }, { second }, { third } });
    testing_support::writeHostFile ("Plugin-Exclude-List.txt", excludedPath + "\n");
    makeSession();
    scan();

    session->startRun();
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder->results.size() == 3
                                                        && runnerOf (*session->getQueue()).getState() == PresetRunner::State::waitingToCapture; }, 20000))
        << log.joinIntoString ("\n");
    session->stopRun();

    EXPECT_EQ (failedPresetsOnDisk(), "FXFavorites.xml|0|0|Gone.xml|Plugin file not found: /nonexistent/Gone.vst3");
    EXPECT_EQ (countOf (log, "ERROR: "), 1) << log.joinIntoString ("\n");

    // The work list keeps what the run left, the favorite that was made aside.
    juce::StringArray left;

    for (const auto& entry : session->getWorkList())
        left.add (juce::File (entry.presetPath).getFileNameWithoutExtension());

    EXPECT_EQ (left, juce::StringArray ({ "Gone", "Excluded", "Second", "Third" }));

    // The host mends the favorite that failed and drops the excluded one.
    writeFixturePreset (gone, Behaviour::patternEffect, redGreen);
    writeFavorites ("FXFavorites.xml", { { gone }, { second }, { third } });
    ASSERT_TRUE (run());
    EXPECT_EQ (session->getCounts().made, 3);
    EXPECT_FALSE (HostFolder().getFailedPresets().exists());
}

// A retry runs the presets of the file that still need a picture, and only
// them: also in a later start of the tool, which scans first. A favorite that
// failed and is gone, or no longer at its place, is not retried.
TEST_F (ActsTest, RetryRunsOnlyThePresetsThatFailed)
{
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen);
    const auto later = presetOfLatePlugin ("Later");
    const auto silent = writeFixturePreset (preset ("Silent"), Behaviour::noEditor);
    const auto excludedPath = fixture::bundleFor (Behaviour::tinyEditor).getFullPathName();
    const auto excluded = writePreset (preset ("Excluded"), excludedPath, fixture::pluginName);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { pattern }, { later }, { silent } });
    const auto instList = writeFavorites ("InstFavorites.xml", { { excluded } });
    testing_support::writeHostFile ("Plugin-Exclude-List.txt", excludedPath + "\n");
    makeSession();
    ASSERT_TRUE (run());

    EXPECT_EQ (failedPresetsOnDisk(), "FXFavorites.xml|0|1|Later.xml|Plugin file not found: " + latePlugin().getFullPathName() + "\n"
                                      "FXFavorites.xml|0|2|Silent.xml|Plugin has no editor");
    const auto patternImage = imagesOnDisk (fxList)[0];
    ASSERT_TRUE (patternImage.isNotEmpty());

    pluginArrives();
    ASSERT_TRUE (runAct ([this] { session->retryFailed(); }));
    EXPECT_EQ (log[0], "Retrying 2 presets that failed in the last run");
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/2 Later", "result Later", "progress 2/2 Silent", "result Silent",
                                                      "complete 1/1" }));
    EXPECT_EQ (failedPresetsOnDisk(), "FXFavorites.xml|0|2|Silent.xml|Plugin has no editor");

    const auto laterImage = thumbnailFolder().getChildFile ("Later.jpg");
    expectPatternThumbnail (laterImage, redGreen);
    EXPECT_EQ (imagesOnDisk (fxList), (std::vector<juce::String> { patternImage, laterImage.getFullPathName(), {} }));
    EXPECT_EQ (imagesOnDisk (instList), (std::vector<juce::String> { {} }));

    // A later start of the tool: the retry scans, then runs what still failed.
    recorder.reset();
    session.reset();
    makeSession();
    ASSERT_TRUE (runAct ([this] { session->retryFailed(); }));
    EXPECT_TRUE (containsInOrder (log, { "Scanning: " + home.hostDirectory().getFullPathName(), "Ready to generate thumbnails",
                                         "Retrying 1 preset that failed in the last run", "FAILED: Silent - Plugin has no editor" }));
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/1 Silent", "result Silent", "complete 0/1" }));

    // The host took the favorite out: nothing to retry, though the file names it.
    writeFavorites ("FXFavorites.xml", { { pattern, patternImage }, { later, laterImage.getFullPathName() }, { pattern } });
    scan();
    log.clear();
    session->retryFailed();
    EXPECT_EQ (log, juce::StringArray ("Nothing to retry: the presets that failed in the last run have a thumbnail now, "
                                       "or are no longer in the favorites lists"));
    EXPECT_EQ (session->getState(), State::scanned);

    // Back at its place, mended: retried, made, and no failure is left.
    writeFixturePreset (silent, Behaviour::patternEffect, blueYellow);
    writeFavorites ("FXFavorites.xml", { { pattern, patternImage }, { later, laterImage.getFullPathName() }, { silent } });
    scan();
    ASSERT_TRUE (runAct ([this] { session->retryFailed(); }));
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/1 Silent", "result Silent", "complete 1/0" }));
    EXPECT_FALSE (HostFolder().getFailedPresets().exists());

    log.clear();
    session->retryFailed();
    EXPECT_EQ (log, juce::StringArray ("Nothing to retry: no preset failed in the last run"));
    EXPECT_EQ (session->getState(), State::complete);
}

// The record holds every favorite's last failure, whichever act ran it: a
// run of chosen favorites or a picture made again replaces only the lines of
// the favorites it ran, a retry runs every favorite whose last run failed, and
// a favorite that left the lists loses its line at the next run.
TEST_F (ActsTest, EveryActKeepsTheFailuresOfTheOthers)
{
    const auto a = writeFixturePreset (preset ("A"), Behaviour::noEditor);
    const auto b = presetOfLatePlugin ("B");
    const auto c = writeFixturePreset (preset ("C"), Behaviour::patternEffect, redGreen);
    const auto d = writeFixturePreset (preset ("D"), Behaviour::noEditor);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { a }, { b }, { c }, { d } });
    makeSession();
    ASSERT_TRUE (run());

    const juce::String aLine = "FXFavorites.xml|0|0|A.xml|Plugin has no editor";
    const auto bLine = "FXFavorites.xml|0|1|B.xml|Plugin file not found: " + latePlugin().getFullPathName();
    const juce::String dLine = "FXFavorites.xml|0|3|D.xml|Plugin has no editor";
    EXPECT_EQ (failedPresetsOnDisk(), aLine + "\n" + bLine + "\n" + dLine);

    // Generate Selected of one of them, made now: the others stay.
    pluginArrives();
    scan();
    ASSERT_TRUE (runAct ([this] { session->startRunOf ({ session->getWorkList()[1] }); }));
    EXPECT_EQ (log[0], "Generating 1 selected preset");
    EXPECT_EQ (failedPresetsOnDisk(), aLine + "\n" + dLine);

    // A picture made again: the record is left as it was.
    scan();
    ASSERT_EQ (session->getFavoritesWithPicture().size(), 2u);
    ASSERT_TRUE (runAct ([this] { session->makeAgain ({ session->getFavoritesWithPicture()[1] }); }));
    EXPECT_EQ (log[0], "Making again 1 picture");
    EXPECT_EQ (session->getCounts().made, 1);
    EXPECT_EQ (failedPresetsOnDisk(), aLine + "\n" + dLine);

    // Retry Failed runs both, which fail again.
    ASSERT_TRUE (runAct ([this] { session->retryFailed(); }));
    EXPECT_EQ (log[0], "Retrying 2 presets that failed in the last run");
    EXPECT_EQ (failedPresetsOnDisk(), aLine + "\n" + dLine);

    // The host takes D out; a run of A alone, which fails again, drops D's line.
    const auto images = imagesOnDisk (fxList);
    writeFavorites ("FXFavorites.xml", { { a }, { b, images[1] }, { c, images[2] } });
    scan();
    ASSERT_TRUE (runAct ([this] { session->startRunOf ({ session->getWorkList()[0] }); }));
    EXPECT_EQ (failedPresetsOnDisk(), aLine);

    // Mended, it leaves the record empty, and the file goes.
    writeFixturePreset (a, Behaviour::patternEffect, blueYellow);
    ASSERT_TRUE (runAct ([this] { session->retryFailed(); }));
    EXPECT_FALSE (HostFolder().getFailedPresets().exists());
}

// A host folder or thumbnails folder that takes no file refuses every act
// that would start a run, before any plug-in loads: the ERROR line, with the
// system's reason, is logged and handed to onRunRefused, and the session
// stays scanned.
TEST_F (ActsTest, AFolderThatTakesNoFileRefusesEveryRun)
{
    const auto a = writeFixturePreset (preset ("A"), Behaviour::patternEffect, redGreen);
    const auto b = writeFixturePreset (preset ("B"), Behaviour::patternEffect, blueYellow);
    const auto picture = writePicture (thumbnailFolder().getChildFile ("B.jpg"), juce::Colours::grey);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { a }, { b, picture.getFullPathName() } });
    ASSERT_TRUE (writeFailedPresets (HostFolder().getFailedPresets(),
                                     { { fxList.getFullPathName(), 0, 0, a.getFullPathName(), "Plugin has no editor" } }));
    const auto listBefore = fxList.loadFileAsString();

    const testing_support::FaultyFolder readOnly (thumbnailFolder(), testing_support::FaultyFolder::Fault::readOnly);
    ASSERT_TRUE (readOnly.isMade()) << readOnly.problem;
    const auto refusal = "ERROR: The thumbnails folder cannot be written, so no run can start: "
                         + thumbnailFolder().getFullPathName() + " (Read-only file system)";

    makeSession();
    juce::StringArray refused;
    session->onRunRefused = [&refused] (const juce::String& line) { refused.add (line); };
    scan();

    const struct { const char* name; std::function<void()> act; } acts[] = {
        { "Generate Thumbnails", [this] { session->startRun(); } },
        { "Generate Selected", [this] { session->startRunOf ({ session->getWorkList()[0] }); } },
        { "Make Again", [this] { session->makeAgain ({ session->getFavoritesWithPicture()[0] }); } },
        { "Retry Failed", [this] { session->retryFailed(); } },
    };

    for (const auto& act : acts)
    {
        SCOPED_TRACE (act.name);
        refused.clear();
        log.clear();
        recorder->events.clear();
        act.act();
        testing_support::pumpFor (100);

        EXPECT_EQ (refused, juce::StringArray (refusal));
        EXPECT_EQ (log[log.size() - 1], refusal) << log.joinIntoString ("\n");
        EXPECT_EQ (countOf (log, "=== Starting thumbnail generation ==="), 0);
        EXPECT_TRUE (recorder->events.isEmpty()) << recorder->events.joinIntoString ("\n");
        EXPECT_EQ (session->getState(), State::scanned);
    }

    EXPECT_EQ (fxList.loadFileAsString(), listBefore);
    EXPECT_EQ (readFailedPresets (HostFolder().getFailedPresets()).size(), 1u);
}

// A plug-in allowed again is taken off the list, comments kept, and its
// preset that was skipped runs in the next run.
TEST_F (ActsTest, AllowAgainLetsTheSkippedPluginRun)
{
    const auto patternPath = fixture::bundleFor (Behaviour::patternEffect).getFullPathName();
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { pattern } });
    const auto excludeList = testing_support::writeHostFile ("Plugin-Exclude-List.txt", "# crashed once\n" + patternPath + "\n");
    makeSession();
    ASSERT_TRUE (run());
    EXPECT_EQ (session->getCounts().skipped, 1);
    EXPECT_FALSE (HostFolder().getFailedPresets().exists());

    log.clear();
    EXPECT_EQ ((int) session->allowAgain (patternPath.toUpperCase()), (int) AllowAgainResult::Outcome::allowed);
    EXPECT_EQ (log, juce::StringArray ("Allowed again: " + patternPath + " (removed from Plugin-Exclude-List.txt)"));
    EXPECT_EQ (excludeList.loadFileAsString(), "# crashed once\n");

    ASSERT_TRUE (runAct ([this] { session->startRun(); }));
    EXPECT_EQ (session->getCounts().made, 1);
    expectPatternThumbnail (juce::File (imagesOnDisk (fxList)[0]), redGreen);

    log.clear();
    EXPECT_EQ ((int) session->allowAgain (patternPath), (int) AllowAgainResult::Outcome::notListed);
    EXPECT_EQ (log, juce::StringArray ("WARNING: Not on the exclude list: " + patternPath + "; the list is empty"));

    // A second copy of the tool in the folder changes nothing there; once the
    // first has gone, it takes the folder, and the line.
    testing_support::writeHostFile ("Plugin-Exclude-List.txt", patternPath + "\n");
    RunSession second { onlyRunner (testing_support::inProcessRunner()) };
    juce::StringArray secondLog;
    second.onLog = [&secondLog] (const juce::String& line) { secondLog.add (line); };
    ASSERT_FALSE (second.startUp());
    EXPECT_EQ ((int) second.allowAgain (patternPath), (int) AllowAgainResult::Outcome::failed);
    EXPECT_EQ (secondLog, juce::StringArray (describeHostFolderTaken (home.hostDirectory())));
    EXPECT_EQ (excludeList.loadFileAsString(), patternPath + "\n");

    recorder.reset();
    session.reset();
    secondLog.clear();
    EXPECT_EQ ((int) second.allowAgain (patternPath), (int) AllowAgainResult::Outcome::allowed);
    EXPECT_EQ (second.getState(), State::idle);
    EXPECT_EQ (secondLog[secondLog.size() - 1], "Allowed again: " + patternPath + " (removed from Plugin-Exclude-List.txt)");
    EXPECT_EQ (excludeList.loadFileAsString(), "");
}

// Allow Again takes a plug-in's name as the favorites read after a scan give
// it (the window's rows show it); two plug-ins of that name change nothing
// until the line, or the file's name, tells which.
TEST_F (ActsTest, AllowAgainTakesThePluginsNameTheFavoritesGive)
{
    const auto patternPath = fixture::bundleFor (Behaviour::patternEffect).getFullPathName();
    const auto silentPath = fixture::bundleFor (Behaviour::noEditor).getFullPathName();
    writeFavorites ("FXFavorites.xml", { { writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen) },
                                         { writeFixturePreset (preset ("Silent"), Behaviour::noEditor) } });
    const auto excludeList = testing_support::writeHostFile ("Plugin-Exclude-List.txt", patternPath + "\n" + silentPath + "\n");
    makeSession();
    int read = 0;
    session->onPresetPlugin = [&read] (const FavoritesParser::PresetEntry&, const RunSession::PresetPlugin&) { ++read; };
    scan();
    ASSERT_TRUE (testing_support::pumpUntil ([&read] { return read == 2; }, 10000));

    const juce::String name (fixture::pluginName);
    log.clear();
    EXPECT_EQ ((int) session->allowAgain (name.toUpperCase()), (int) AllowAgainResult::Outcome::several);
    EXPECT_EQ (log, juce::StringArray ("WARNING: Several lines of the exclude list match \"" + name.toUpperCase() + "\": "
                                       + patternPath + ", " + silentPath + "; nothing was changed, name the line to allow again"));
    EXPECT_EQ (excludeList.loadFileAsString(), patternPath + "\n" + silentPath + "\n");

    EXPECT_EQ ((int) session->allowAgain ("patterneffect"), (int) AllowAgainResult::Outcome::allowed);
    EXPECT_EQ ((int) session->allowAgain (name), (int) AllowAgainResult::Outcome::allowed);
    EXPECT_EQ (log[log.size() - 1], "Allowed again: " + silentPath + " (removed from Plugin-Exclude-List.txt)");
    EXPECT_EQ (excludeList.loadFileAsString(), "");
    EXPECT_TRUE (session->getPlugins()->getExclusions().getExcludedPlugins().isEmpty());
}

// Exactly the chosen favorites run, a favorite with a picture made again;
// entries that are not of the scanned lists are left out. A stopped run of
// chosen favorites takes only its finished ones off the work list.
TEST_F (ActsTest, StartRunOfRunsExactlyTheChosenFavorites)
{
    const auto a = writeFixturePreset (preset ("A"), Behaviour::patternEffect, redGreen);
    const auto b = writeFixturePreset (preset ("B"), Behaviour::patternEffect, blueYellow);
    const auto c = writeFixturePreset (preset ("C"), Behaviour::patternEffect, redGreen);
    const auto d = writeFixturePreset (preset ("D"), Behaviour::patternEffect, blueYellow);
    const auto oldPicture = writePicture (thumbnailFolder().getChildFile ("D.jpg"), juce::Colours::grey);
    const auto oldBytes = testing_support::bytesOf (oldPicture);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { a }, { b }, { c }, { d, oldPicture.getFullPathName() } });
    makeSession();
    scan();

    const auto work = session->getWorkList();
    ASSERT_EQ (work.size(), 3u);
    ASSERT_EQ (session->getFavoritesWithPicture().size(), 1u);
    auto renamed = work[0];
    renamed.presetPath = "/p/Elsewhere.xml";
    FavoritesParser::PresetEntry outside;

    log.clear();
    session->startRunOf ({ renamed, outside });
    EXPECT_TRUE (log.isEmpty()) << log.joinIntoString ("\n");
    EXPECT_EQ (session->getState(), State::scanned);

    ASSERT_TRUE (runAct ([&] { session->startRunOf ({ work[1], renamed, session->getFavoritesWithPicture()[0], outside }); }));
    EXPECT_EQ (log[0], "Generating 2 selected presets");
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/2 B", "result B", "progress 2/2 D", "result D", "complete 2/0" }));
    EXPECT_EQ (countOf (log, "WARNING: "), 0) << log.joinIntoString ("\n");

    const auto images = imagesOnDisk (fxList);
    ASSERT_EQ (images.size(), 4u);
    EXPECT_EQ (images[0], "");
    EXPECT_EQ (images[1], thumbnailFolder().getChildFile ("B.jpg").getFullPathName());
    EXPECT_EQ (images[2], "");
    EXPECT_NE (images[3], oldPicture.getFullPathName());
    expectPatternThumbnail (juce::File (images[3]), blueYellow);
    EXPECT_TRUE (testing_support::sameBytes (testing_support::bytesOf (oldPicture), oldBytes));

    // Stopped after A: the work list keeps B (a run that completed leaves the
    // list as it was) and C, which the stop cut off.
    session->startRunOf ({ work[0], work[2] });
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder->results.size() == 3; }, 20000)) << log.joinIntoString ("\n");
    session->stopRun();

    juce::StringArray left;

    for (const auto& entry : session->getWorkList())
        left.add (juce::File (entry.presetPath).getFileNameWithoutExtension());

    EXPECT_EQ (left, juce::StringArray ({ "B", "C" }));
}

// A picture made again is a new file, the old one untouched, and the
// favorite names the new one; where the host changed the list meanwhile, a
// favorite whose picture the host changed keeps the host's, and one the host
// left alone gets the new one, also at a second making again.
TEST_F (ActsTest, MakeAgainKeepsTheOldPictureAndTheHostsChange)
{
    const auto alpha = writeFixturePreset (preset ("Alpha"), Behaviour::patternEffect, redGreen);
    const auto beta = writeFixturePreset (preset ("Beta"), Behaviour::patternEffect, blueYellow);
    const auto gamma = writeFixturePreset (preset ("Gamma"), Behaviour::patternEffect, redGreen);
    const auto alphaOld = writePicture (thumbnailFolder().getChildFile ("Alpha.jpg"), juce::Colours::grey);
    const auto betaOld = writePicture (thumbnailFolder().getChildFile ("Beta.jpg"), juce::Colours::white);
    const auto hostsPicture = writePicture (home.hostDirectory().getChildFile ("Images/Chosen by the host.jpg"), juce::Colours::black);
    const auto alphaBytes = testing_support::bytesOf (alphaOld);
    const auto betaBytes = testing_support::bytesOf (betaOld);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { alpha, alphaOld.getFullPathName() }, { beta, betaOld.getFullPathName() },
                                                             { gamma } });
    makeSession();
    scan();

    const auto withPicture = session->getFavoritesWithPicture();
    ASSERT_EQ (withPicture.size(), 2u);
    EXPECT_EQ (withPicture[0].presetPath, alpha.getFullPathName());
    EXPECT_EQ (withPicture[1].presetPath, beta.getFullPathName());
    EXPECT_EQ (session->getWorkList().size(), 1u);

    // The host sets Beta's picture while the run works.
    const auto hostWrites = [&] (std::vector<Favorite> favorites)
    {
        session->fxFavorites.beforeReading = [&, favorites, done = false] () mutable
        {
            if (! std::exchange (done, true))
                writeFavorites ("FXFavorites.xml", favorites);
        };
    };

    hostWrites ({ { alpha, alphaOld.getFullPathName() }, { beta, hostsPicture.getFullPathName() }, { gamma } });
    ASSERT_TRUE (runAct ([&] { session->makeAgain (withPicture); }));
    EXPECT_EQ (log[0], "Making again 2 pictures");
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/2 Alpha", "result Alpha", "progress 2/2 Beta", "result Beta",
                                                      "complete 2/0" }));
    EXPECT_TRUE (log.contains ("Merged 1 thumbnail into the favorites list changed during the run: " + fxList.getFullPathName()))
        << log.joinIntoString ("\n");
    EXPECT_EQ (countOf (log, "WARNING: ") + countOf (log, "ERROR: ") + countOf (log, "Regenerating"), 0) << log.joinIntoString ("\n");

    const auto firstImages = imagesOnDisk (fxList);
    ASSERT_EQ (firstImages.size(), 3u);
    const juce::File alphaNew (firstImages[0]);
    EXPECT_NE (alphaNew, alphaOld);
    EXPECT_EQ (alphaNew.getParentDirectory(), thumbnailFolder());
    expectPatternThumbnail (alphaNew, redGreen);
    EXPECT_EQ (firstImages[1], hostsPicture.getFullPathName());
    EXPECT_EQ (firstImages[2], "");
    EXPECT_TRUE (testing_support::sameBytes (testing_support::bytesOf (alphaOld), alphaBytes));
    EXPECT_TRUE (testing_support::sameBytes (testing_support::bytesOf (betaOld), betaBytes));

    // Again, while the host changes another favorite: the picture of the
    // first making again gives way to the newest.
    const auto alphaNewBytes = testing_support::bytesOf (alphaNew);
    hostWrites ({ { alpha, alphaNew.getFullPathName() }, { beta, hostsPicture.getFullPathName() }, { gamma, "/gone.jpg" } });
    ASSERT_TRUE (runAct ([&] { session->makeAgain ({ withPicture[0] }); }));

    const auto secondImages = imagesOnDisk (fxList);
    ASSERT_EQ (secondImages.size(), 3u);
    EXPECT_NE (secondImages[0], alphaNew.getFullPathName());
    EXPECT_NE (secondImages[0], alphaOld.getFullPathName());
    expectPatternThumbnail (juce::File (secondImages[0]), redGreen);
    EXPECT_EQ (secondImages[1], hostsPicture.getFullPathName());
    EXPECT_EQ (secondImages[2], "/gone.jpg");
    EXPECT_TRUE (testing_support::sameBytes (testing_support::bytesOf (alphaNew), alphaNewBytes));
    EXPECT_TRUE (testing_support::sameBytes (testing_support::bytesOf (alphaOld), alphaBytes));
}

// A scan finds the picture whose preset was saved again with another state,
// and only that one; a plain run leaves it alone, and Refresh Outdated makes
// exactly that picture again, as Make Again makes it, showing the new state.
// Once made again, nothing is outdated.
TEST_F (ActsTest, RefreshOutdatedMakesExactlyTheChangedPictureAgain)
{
    const auto alpha = writeFixturePreset (preset ("Alpha"), Behaviour::patternEffect, redGreen);
    const auto beta = writeFixturePreset (preset ("Beta"), Behaviour::patternEffect, redGreen);
    const auto fxList = writeFavorites ("FXFavorites.xml", { { alpha }, { beta } });
    makeSession();
    ASSERT_TRUE (run());

    const auto madeImages = imagesOnDisk (fxList);
    ASSERT_EQ (madeImages.size(), 2u);
    const juce::File alphaOld (madeImages[0]), betaPicture (madeImages[1]);
    const auto alphaOldBytes = testing_support::bytesOf (alphaOld);
    const auto betaBytes = testing_support::bytesOf (betaPicture);
    EXPECT_EQ (readPictureRecord (alphaOld)->presetPath, alpha.getFullPathName());

    EXPECT_EQ (countOf (scan(), "Outdated pictures"), 0) << log.joinIntoString ("\n");
    EXPECT_EQ (session->countOutdatedPictures(), 0);
    log.clear();
    session->refreshOutdated();
    EXPECT_EQ (log, juce::StringArray ("Nothing to refresh: no picture is outdated"));
    EXPECT_EQ (session->getState(), State::scanned);

    // The host saves Alpha again with other settings, and adds a favorite.
    writeFixturePreset (alpha, Behaviour::patternEffect, blueYellow);
    const auto gamma = writeFixturePreset (preset ("Gamma"), Behaviour::patternEffect, redGreen);
    writeFavorites ("FXFavorites.xml", { { alpha, alphaOld.getFullPathName() }, { beta, betaPicture.getFullPathName() }, { gamma } });
    EXPECT_TRUE (scan().contains ("Outdated pictures: 1")) << log.joinIntoString ("\n");

    const auto withPicture = session->getFavoritesWithPicture();
    ASSERT_EQ (withPicture.size(), 2u);
    EXPECT_TRUE (withPicture[0].pictureCheck.outdated);
    EXPECT_EQ (withPicture[0].pictureCheck.reason, "the preset was saved after its picture");
    EXPECT_FALSE (withPicture[0].pictureCheck.guess);
    EXPECT_FALSE (withPicture[1].pictureCheck.outdated);

    // A plain run makes Gamma's picture only.
    ASSERT_TRUE (runAct ([this] { session->startRun(); }));
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/1 Gamma", "result Gamma", "complete 1/0" }));
    EXPECT_EQ (imagesOnDisk (fxList)[0], alphaOld.getFullPathName());

    ASSERT_TRUE (runAct ([this] { session->refreshOutdated(); }));
    EXPECT_EQ (log[0], "Refreshing 1 outdated picture");
    EXPECT_EQ (recorder->events, juce::StringArray ({ "progress 1/1 Alpha", "result Alpha", "complete 1/0" }));
    EXPECT_EQ (session->countOutdatedPictures(), 0);

    const auto images = imagesOnDisk (fxList);
    ASSERT_EQ (images.size(), 3u);
    EXPECT_NE (images[0], alphaOld.getFullPathName());
    expectPatternThumbnail (juce::File (images[0]), blueYellow);
    EXPECT_EQ (images[1], betaPicture.getFullPathName());
    EXPECT_TRUE (testing_support::sameBytes (testing_support::bytesOf (alphaOld), alphaOldBytes)) << "the old picture stays";
    EXPECT_TRUE (testing_support::sameBytes (testing_support::bytesOf (betaPicture), betaBytes));

    EXPECT_EQ (countOf (scan(), "Outdated pictures"), 0) << log.joinIntoString ("\n");
    log.clear();
    session->refreshOutdated();
    EXPECT_EQ (log, juce::StringArray ("Nothing to refresh: no picture is outdated"));
}

//==============================================================================
// One copy of the tool at a time in a host folder. A second session finds
// the folder taken, says so in one line and touches nothing there: not the
// left-over marker (which would exclude the plug-in the first copy is
// loading), nor the record, nor the lists.
TEST_F (RunTest, SecondSessionInTheSameFolderIsKeptOut)
{
    const auto pattern = writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect);
    const auto list = writeFavorites ("FXFavorites.xml", { { pattern } });
    makeSession();
    ASSERT_FALSE (startUpProblem.has_value());
    EXPECT_TRUE (HostFolder().getLockFile().existsAsFile());

    // What the first copy has in work as the second starts.
    const auto marker = testing_support::writeHostFile ("ThumbnailGenerator-Loading.txt", "/plugins/Busy.vst3");
    const auto before = snapshot (home.home());

    juce::StringArray secondLog;
    std::vector<State> secondStates;
    RunSession second { onlyRunner (testing_support::inProcessRunner()) };
    second.onLog = [&secondLog] (const juce::String& line) { secondLog.add (line); };
    second.onStateChange = [&secondStates] (State state) { secondStates.push_back (state); };

    const auto problem = testing_support::failureOf (second.startUp());
    const auto taken = "ERROR: Another copy of the tool is working in this host folder: " + home.hostDirectory().getFullPathName();
    ASSERT_TRUE (problem.has_value());
    EXPECT_EQ (*problem, taken);
    EXPECT_EQ (*problem, describeHostFolderTaken (home.hostDirectory()));
    EXPECT_TRUE (secondLog.isEmpty()) << secondLog.joinIntoString ("\n");
    EXPECT_EQ (second.getQueue(), nullptr);

    // A scan tries again, and finds it still taken; a start does nothing.
    second.scan();
    second.startRun();
    EXPECT_EQ (secondLog, (juce::StringArray { "Scanning: " + home.hostDirectory().getFullPathName(), taken }));
    EXPECT_EQ (secondStates, (std::vector<State> { State::lockedOut, State::scanning, State::lockedOut }));
    EXPECT_FALSE (second.hasWork());
    EXPECT_EQ (snapshot (home.home()), before);
    EXPECT_TRUE (marker.existsAsFile());

    // Once the first copy has gone, the second one's scan takes the folder,
    // with the start-up work it could not do before.
    ASSERT_TRUE (marker.deleteFile());
    recorder.reset();
    session.reset();
    secondLog.clear();
    second.scan();
    EXPECT_EQ (second.getState(), State::scanned);
    ASSERT_NE (second.getQueue(), nullptr);
    EXPECT_TRUE (second.hasWork());
    EXPECT_EQ (secondLog[0], "Scanning: " + home.hostDirectory().getFullPathName());
    EXPECT_EQ (countOf (secondLog, "ERROR: "), 0) << secondLog.joinIntoString ("\n");
    EXPECT_EQ (imagesOnDisk (list), (std::vector<juce::String> { {} }));
}

// A host folder that is not there yet has nothing to lock; the first scan
// that finds it takes the lock, and from then on a second copy is kept out.
TEST_F (RunTest, FolderThatAppearsIsLockedAtTheNextScan)
{
    makeSession();
    ASSERT_FALSE (startUpProblem.has_value());
    EXPECT_FALSE (home.hostDirectory().exists());

    writeFavorites ("FXFavorites.xml", { { preset ("Pattern") } });
    EXPECT_FALSE (HostFolder().getLockFile().exists());
    scan();
    EXPECT_TRUE (HostFolder().getLockFile().existsAsFile());
    EXPECT_EQ (countOf (log, "ERROR: "), 0);

    RunSession second { onlyRunner (testing_support::inProcessRunner()) };
    const auto problem = testing_support::failureOf (second.startUp());
    ASSERT_TRUE (problem.has_value());
    EXPECT_EQ (*problem, describeHostFolderTaken (home.hostDirectory()));
}

// Where no lock can be had (here the lock file is a link, which the lock does
// not follow), the session says so once and works without it.
TEST_F (RunTest, NoLockToBeHadIsOneWarning)
{
    writeFavorites ("FXFavorites.xml", { { preset ("Pattern") } });
    ASSERT_TRUE (home.home().getChildFile ("elsewhere").createSymbolicLink (HostFolder().getLockFile(), true));

    makeSession();
    ASSERT_FALSE (startUpProblem.has_value());
    EXPECT_EQ (countOf (log, "WARNING: "), 1) << log.joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("WARNING: Could not lock the host folder, so another copy of the tool could work in it "
                               "at the same time: " + HostFolder().getLockFile().getFullPathName()))
        << log.joinIntoString ("\n");

    EXPECT_EQ (countOf (scan(), "WARNING: "), 0) << "said again at a scan";
    EXPECT_TRUE (session->hasWork());
    EXPECT_FALSE (home.home().getChildFile ("elsewhere").exists());
}
