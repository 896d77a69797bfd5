// The processing queue on its own, with real favorites lists, presets and
// plug-ins on the virtual display: an empty run, the routes only the queue
// takes, the host's edits during a run, the record of finished thumbnails
// and what a Stop keeps. Its runner's steps are PresetRunnerTests'.
#include "run/FinishedThumbnails.h"
#include "ProcessingQueueTestHelpers.h"

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
class ProcessingQueueTest : public QueueTest
{
};
}

TEST_F (ProcessingQueueTest, EmptyListCompletesAtOnceAndWritesNothing)
{
    loadList ({ { preset ("Unused") } });
    const auto bytes = listFile.loadFileAsString();
    const auto time = listFile.getLastModificationTime();

    queue.startProcessing ({}, &fx, &inst);

    EXPECT_EQ (recorder.events, juce::StringArray ({ "complete 0/0" }));
    EXPECT_FALSE (queue.isProcessing());
    testing_support::pumpFor (200);
    EXPECT_EQ (recorder.events, juce::StringArray ({ "complete 0/0" }));
    EXPECT_TRUE (recorder.log.isEmpty());
    EXPECT_EQ (listFile.loadFileAsString(), bytes);
    EXPECT_EQ (listFile.getLastModificationTime(), time);
    EXPECT_FALSE (thumbnailFolder().exists());
}

// Routes that only the queue takes, each with its log line: a favorite whose
// preset file is gone is looked up by the file's base name; a path naming a
// Waves shell is looked up by name and never looked for on disk; an Audio
// Unit path goes to the host as it is and fails cleanly here, where there is
// no Audio Unit format. The run goes on past each.
TEST_F (ProcessingQueueTest, NameAndAudioUnitRoutes)
{
    // The host application's cache lists the fixture, and an Audio Unit.
    const auto bundle = fixture::bundleFor (Behaviour::patternEffect).getFullPathName();
    juce::OwnedArray<juce::PluginDescription> scanned;
    juce::VST3PluginFormat().findAllTypesForFile (scanned, bundle);
    ASSERT_EQ (scanned.size(), 1);

    const juce::String unitPath ("AudioUnit:Effects/aufx,Vfix,Vrnt");
    auto unit = *scanned[0];
    unit.name = unit.descriptiveName = "Verrin Unit";
    unit.pluginFormatName = "AudioUnit";
    unit.fileOrIdentifier = unitPath;
    writePluginCache ({ *scanned[0], unit });

    const fixture::Colours colours { juce::Colour (0xff30a0a0), juce::Colour (0xffa03060) };
    const auto missing = preset (fixture::pluginName); // never written
    const juce::String shellPath ("/nonexistent/Waves/WaveShell1-VST3 14.0.vst3");
    const auto shell = writePreset (preset ("Shell"), shellPath, fixture::pluginName, colours);
    const auto audioUnit = writePreset (preset ("Unit"), unitPath, "Verrin Unit");

    HostPlugins routesPlugins;   // it reads the cache above
    ProcessingQueue routesQueue { testing_support::inProcessRunner(), routesPlugins };
    Recorder routes { routesQueue };
    listFile = writeFavorites ("FXFavorites.xml", { { missing }, { shell }, { audioUnit } });
    ASSERT_TRUE (fx.loadFavoritesFile (listFile));
    routesQueue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, &inst);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return routes.completions > 0; }, 20000)) << routes.log.joinIntoString ("\n");

    EXPECT_EQ (routes.events, juce::StringArray ({ "progress 1/3 Verrin Fixture", "result Verrin Fixture",
                                                   "progress 2/3 Shell", "result Shell",
                                                   "progress 3/3 Unit", "result Unit", "complete 2/1" }));
    EXPECT_TRUE (containsInOrder (routes.log, {
        "WARNING: Preset file not found: " + missing.getFullPathName() + "; looking the plug-in up by the file's name",
        "Looking up plugin by name: Verrin Fixture",
        "Looking up plugin by name in cache: Verrin Fixture",
        "Found in cache: Verrin Fixture (" + bundle + ")",
        "Captured screenshot: 400x200",

        "Looking up plugin by name: Verrin Fixture",
        "Looking up plugin by name in cache: Verrin Fixture",
        "Found in cache: Verrin Fixture (" + bundle + ")",
        "Captured screenshot: 400x200",

        "Loading AudioUnit: " + unitPath,
        "AudioUnit identifier detected: " + unitPath,
        "Found matching AU: Verrin Unit (" + unitPath + ")",
        "ERROR: Failed to load plugin - No compatible plug-in format exists for this plug-in" }));
    EXPECT_EQ (countOf (routes.log, "WARNING: Preset file not found: "), 1);
    EXPECT_EQ (countOf (routes.log, "ERROR: Plugin not found: "), 0);
    EXPECT_EQ (countOf (routes.log, "ERROR: Plugin file does not exist: "), 0);

    ASSERT_EQ (routes.results.size(), 3u);
    EXPECT_TRUE (routes.results[0].madeThumbnail()) << routes.results[0].errorMessage;
    EXPECT_TRUE (routes.results[1].madeThumbnail()) << routes.results[1].errorMessage;
    EXPECT_EQ (routes.results[2].errorMessage, "No compatible plug-in format exists for this plug-in");
    EXPECT_EQ (routes.results[2].thumbnailPath, "");
    EXPECT_EQ (runnerOf (routesQueue).getPluginHost().currentPlugin, nullptr);
    expectPatternThumbnail (juce::File (routes.results[1].thumbnailPath), colours);
}


//==============================================================================
namespace
{
juce::File finishedRecord()
{
    return HostFolder().getFinishedThumbnails();
}

std::vector<FinishedThumbnail> recordedThumbnails()
{
    juce::MemoryBlock bytes;
    finishedRecord().loadFileAsData (bytes);
    return parseFinishedThumbnails (bytes);
}
}

// The host adds a favorite and a group while the run works: both are still in
// the list after the run, next to the run's thumbnails. Each thumbnail is on
// disk in the record at once, and the record goes once the list is saved.
TEST_F (ProcessingQueueTest, HostEditDuringTheRunSurvivesTheSave)
{
    std::vector<Favorite> favorites;

    for (auto name : { "Alpha", "Beta", "Gamma" })
        favorites.push_back ({ writeFixturePreset (preset (name), Behaviour::patternEffect) });

    queue.startProcessing (loadList (favorites), &fx, &inst);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder.results.size() == 1; }, 10000));

    const auto alphaImage = thumbnailFolder().getChildFile ("Alpha.jpg").getFullPathName();
    const auto recorded = recordedThumbnails();
    ASSERT_EQ (recorded.size(), 1u);
    EXPECT_EQ (recorded[0].listPath, listFile.getFullPathName());
    EXPECT_EQ (recorded[0].writeBack.presetPath, favorites[0].preset.getFullPathName());
    EXPECT_EQ (recorded[0].writeBack.thumbnailPath, alphaImage);

    // The host's own copy knows nothing of the run's thumbnails.
    auto hostList = juce::parseXML (listFile);
    ASSERT_NE (hostList, nullptr);
    auto* group = hostList->getChildByName ("vrnhgroup");
    group->insertChildElement (new juce::XmlElement ("vrnhpreset"), 0);
    group->getChildElement (0)->setAttribute ("file", "/presets/New.xml");
    auto* drums = hostList->createNewChildElement ("vrnhgroup");
    drums->setAttribute ("name", "Drums");
    drums->createNewChildElement ("vrnhpreset")->setAttribute ("file", "/presets/Kit.xml");
    ASSERT_TRUE (hostList->writeTo (listFile));

    ASSERT_TRUE (pumpUntilComplete (15000)) << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 3/0");
    EXPECT_TRUE (recorder.log.contains ("Merged 3 thumbnails into the favorites list changed during the run: "
                                        + listFile.getFullPathName())) << recorder.log.joinIntoString ("\n");

    group->getChildElement (1)->setAttribute ("image", alphaImage);
    group->getChildElement (2)->setAttribute ("image", thumbnailFolder().getChildFile ("Beta.jpg").getFullPathName());
    group->getChildElement (3)->setAttribute ("image", thumbnailFolder().getChildFile ("Gamma.jpg").getFullPathName());
    const auto saved = juce::parseXML (listFile);
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->isEquivalentTo (hostList.get(), false)) << listFile.loadFileAsString();
    EXPECT_FALSE (finishedRecord().exists());
}

// The host saves the list after the run's save read it and before the new
// list replaces it: the save notices at the last moment and merges into the
// host's version, so the host's edit and the run's thumbnail are both kept.
TEST_F (ProcessingQueueTest, HostSaveJustBeforeTheListIsReplacedSurvives)
{
    const auto list = loadList ({ { writeFixturePreset (preset ("Alpha"), Behaviour::patternEffect) } });
    int tries = 0;

    fx.beforeReplacing = [this, &tries]
    {
        if (tries++ > 0)
            return;

        auto hostList = juce::parseXML (listFile);
        ASSERT_NE (hostList, nullptr);
        hostList->getChildByName ("vrnhgroup")->createNewChildElement ("vrnhpreset")->setAttribute ("file", "/presets/New.xml");
        ASSERT_TRUE (hostList->writeTo (listFile));
    };

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (pumpUntilComplete (10000)) << recorder.log.joinIntoString ("\n");

    EXPECT_EQ (tries, 2);
    EXPECT_TRUE (recorder.listsSaved);
    EXPECT_TRUE (recorder.log.contains ("Merged 1 thumbnail into the favorites list changed during the run: "
                                        + listFile.getFullPathName())) << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (imagesOnDisk (listFile),
               (std::vector<juce::String> { thumbnailFolder().getChildFile ("Alpha.jpg").getFullPathName(), {} }));
    EXPECT_FALSE (finishedRecord().exists());
}

// Stop saves neither list, so the record of the stopped run goes too; what an
// earlier run left in it stays.
TEST_F (ProcessingQueueTest, StopRemovesTheRunsRecord)
{
    const auto earlier = "[\"/lists/Other.xml\",0,0,\"/presets/Old.xml\",\"/images/Old.jpg\"]\n";
    ASSERT_TRUE (finishedRecord().getParentDirectory().createDirectory());
    ASSERT_TRUE (finishedRecord().replaceWithText (earlier, false, false, "\n"));

    const auto list = loadList ({ { writeFixturePreset (preset ("Alpha"), Behaviour::patternEffect) },
                                  { writeFixturePreset (preset ("Beta"), Behaviour::patternEffect) } });
    const auto before = listFile.loadFileAsString();

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder.results.size() == 1; }, 10000));
    EXPECT_EQ (recordedThumbnails().size(), 2u);

    queue.stopProcessing();
    EXPECT_EQ (finishedRecord().loadFileAsString(), earlier);
    EXPECT_EQ (listFile.loadFileAsString(), before);
    EXPECT_TRUE (thumbnailFolder().getChildFile ("Alpha.jpg").existsAsFile());
}

// The user's Stop after two of five presets: their thumbnails are written into
// the list and their lines leave the record (an earlier run's line stays);
// the three others are what is left to do.
TEST_F (ProcessingQueueTest, StopKeepsWhatIsFinished)
{
    const auto earlier = "[\"/lists/Other.xml\",0,0,\"/presets/Old.xml\",\"/images/Old.jpg\"]\n";
    ASSERT_TRUE (finishedRecord().getParentDirectory().createDirectory());
    ASSERT_TRUE (finishedRecord().replaceWithText (earlier, false, false, "\n"));

    std::vector<Favorite> favorites;

    for (const auto* name : { "One", "Two", "Three", "Four", "Five" })
        favorites.push_back ({ writeFixturePreset (preset (name), Behaviour::patternEffect) });

    queue.startProcessing (loadList (favorites), &fx, &inst);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return recorder.results.size() == 2; }, 20000));

    const auto kept = queue.stopKeepingFinished();
    ASSERT_TRUE (kept.has_value());
    EXPECT_EQ (kept->counts.made, 2);
    EXPECT_TRUE (kept->listsSaved);
    EXPECT_FALSE (queue.isProcessing());
    EXPECT_EQ (recorder.completions, 0);

    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { recorder.results[0].thumbnailPath,
                                                                   recorder.results[1].thumbnailPath, {}, {}, {} }));
    EXPECT_EQ (finishedRecord().loadFileAsString(), earlier);

    juce::StringArray left;

    for (const auto& entry : queue.getPresetsWithoutThumbnail())
        left.add (juce::File (entry.presetPath).getFileNameWithoutExtension());

    EXPECT_EQ (left, juce::StringArray ({ "Three", "Four", "Five" }));
    EXPECT_FALSE (queue.stopKeepingFinished().has_value()) << "no run to stop";
}

// Preset names as long as a file name may be: each gets its thumbnail, named
// after it, and the list records it.
TEST_F (ProcessingQueueTest, LongPresetNamesGetTheirThumbnails)
{
    const fixture::Colours colours { juce::Colour (0xff20c040), juce::Colour (0xff8020a0) };
    const auto name240 = juce::String::repeatedString ("Long", 60);
    const auto name251 = juce::String::repeatedString ("L", 251);

    // Written under a short name first: JUCE's XML writer puts a longer temporary file beside its target.
    const auto longPreset = [this, &colours] (const juce::String& name)
    {
        const auto file = preset (name);
        EXPECT_TRUE (writeFixturePreset (preset ("Short"), Behaviour::patternEffect, colours).moveFileTo (file));
        return file;
    };

    const auto list = loadList ({ { longPreset (name240) }, { longPreset (name251) } });
    ASSERT_EQ (list.size(), 2u);

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (pumpUntilComplete (20000)) << recorder.log.joinIntoString ("\n");

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 2/0") << recorder.log.joinIntoString ("\n");
    const auto first = thumbnailFolder().getChildFile (name240 + ".jpg");
    const auto second = thumbnailFolder().getChildFile (name251 + ".jpg");
    expectPatternThumbnail (first, colours);
    expectPatternThumbnail (second, colours);
    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { first.getFullPathName(), second.getFullPathName() }));
}
