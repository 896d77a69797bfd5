// The processing queue on its own, with real favorites lists, presets and
// plug-ins (the fixtures and a Dragonfly reverb) on the virtual display.
#include "ProcessingQueueTestHelpers.h"
#include "ThumbnailGenerator.h"

#include <set>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
// Members are built in the order they are declared and destroyed in reverse. The recorder is built
// from the queue, so it has to come after it, and the temporary home comes first so that it
// outlives the parsers and the queue.
class ProcessingQueueTest : public ::testing::Test
{
protected:
    // Writes the favorites to disk, loads them into fx and returns the entries that still need a
    // thumbnail. The file is kept in listFile so that a test can later check what the run did to
    // it; inst stays without a list.
    std::vector<FavoritesParser::PresetEntry> loadList (const std::vector<Favorite>& favorites)
    {
        listFile = writeFavorites ("FXFavorites.xml", favorites);
        EXPECT_TRUE (fx.loadFavoritesFile (listFile));
        return fx.getPresetsNeedingThumbnails();
    }

    // Looks at the total number of completions, which no test here resets, so a second wait in the
    // same test would return at once. A stopped run reports no completion, so stopping first does
    // not upset it.
    bool pumpUntilComplete (int timeoutMs)
    {
        return testing_support::pumpUntil ([this] { return recorder.completions > 0; }, timeoutMs);
    }

    // Only builds the path; the preset file exists once a test writes it. The base name is what
    // the queue reports, as in "progress 1/1 Pattern".
    juce::File preset (const juce::String& name) const  { return home.home().getChildFile ("Presets/" + name + ".xml"); }

    testing_support::TempHome home;
    juce::File listFile;
    FavoritesParser fx, inst;
    ProcessingQueue queue;
    Recorder recorder { queue };
};
}

TEST_F (ProcessingQueueTest, EmptyListCompletesAtOnceAndWritesNothing)
{
    // The returned entries are dropped on purpose: the list exists only so that its bytes and time
    // can be compared after an empty run.
    loadList ({ { preset ("Unused") } });
    const auto bytes = listFile.loadFileAsString();
    const auto time = listFile.getLastModificationTime();

    queue.startProcessing ({}, &fx, &inst);

    // Checked before any messages are pumped, so the completion has to come from inside
    // startProcessing itself. The pump below would then reveal a second, late one.
    EXPECT_EQ (recorder.events, juce::StringArray ({ "complete 0/0" }));
    EXPECT_FALSE (queue.isProcessing);
    testing_support::pumpFor (200);
    EXPECT_EQ (recorder.events, juce::StringArray ({ "complete 0/0" }));
    EXPECT_TRUE (recorder.log.isEmpty());
    EXPECT_EQ (listFile.loadFileAsString(), bytes);
    EXPECT_EQ (listFile.getLastModificationTime(), time);
    EXPECT_FALSE (thumbnailFolder().exists());
}

// A load continuation still queued when its run is stopped, or replaced by a
// new run, must leave the queue alone.
TEST_F (ProcessingQueueTest, StaleLoadContinuationDoesNothing)
{
    const auto list = loadList ({ { writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect) } });

    queue.startProcessing (list, &fx, &inst);
    // The load has to be still pending here, otherwise stopping would leave no continuation behind
    // to test.
    ASSERT_EQ (queue.state, ProcessingQueue::LoadingPlugin);
    queue.stopProcessing();
    testing_support::pumpFor (300);

    EXPECT_EQ (recorder.events, juce::StringArray ({ "progress 1/1 Pattern" }));
    EXPECT_EQ (countOf (recorder.log, "Initial editor size: "), 0);
    EXPECT_EQ (queue.editorWindow, nullptr);
    EXPECT_EQ (queue.currentEditor, nullptr);
    EXPECT_EQ (queue.pluginHost.currentPlugin, nullptr);
    EXPECT_EQ (queue.state, ProcessingQueue::Idle);

    // Stopped and started again before the continuation arrives: only the new run's continuation acts.
    recorder.events.clear();
    // Nothing is pumped between these three calls, so the stopped run's continuation can still be
    // waiting when the new run begins.
    queue.startProcessing (list, &fx, &inst);
    queue.stopProcessing();
    queue.startProcessing (list, &fx, &inst);
    // Waiting for this state catches the run halfway, with its editor open and its picture not yet
    // taken.
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return queue.state == ProcessingQueue::WaitingToCapture; }, 3000));

    // A start during the run changes nothing.
    std::vector<FavoritesParser::PresetEntry> other (3);
    other[0].presetPath = preset ("Other").getFullPathName();
    queue.startProcessing (other, &fx, &inst);
    EXPECT_EQ (queue.presets.size(), 1u);
    EXPECT_EQ (queue.presets[0].presetPath, list[0].presetPath);
    EXPECT_EQ (queue.currentIndex, 0);
    EXPECT_EQ (queue.state, ProcessingQueue::WaitingToCapture);
    EXPECT_TRUE (queue.isProcessing);

    ASSERT_TRUE (pumpUntilComplete (5000));
    // The events were cleared before both starts, so each start adds one progress line, but only
    // the second run gives a result and a completion.
    EXPECT_EQ (recorder.events, juce::StringArray ({ "progress 1/1 Pattern", "progress 1/1 Pattern",
                                                     "result Pattern", "complete 1/0" }));
    // The log is not cleared, so this covers all three accepted starts of the test: only one of
    // them got as far as an editor.
    EXPECT_EQ (countOf (recorder.log, "Initial editor size: "), 1);
    EXPECT_EQ (countOf (recorder.log, "Creating window at size: "), 1);
    ASSERT_EQ (recorder.results.size(), 1u);
    EXPECT_TRUE (recorder.results[0].success);
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Pattern.jpg"), fixture::defaultColours);
}

TEST_F (ProcessingQueueTest, DragonflyEditorMakesAPicture)
{
    const auto bundle = juce::File (VERRIN_DRAGONFLY_DIR).getChildFile ("DragonflyHallReverb.vst3");
    // A missing bundle fails here with its path instead of later as a failed run.
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    const auto list = loadList ({ { writePreset (preset ("Big Hall"), bundle.getFullPathName(), "Dragonfly Hall Reverb") } });

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (pumpUntilComplete (15000)) << recorder.log.joinIntoString ("\n");

    ASSERT_EQ (recorder.results.size(), 1u);
    const auto& result = recorder.results[0];
    ASSERT_TRUE (result.success) << result.errorMessage;
    EXPECT_EQ (result.presetName, "Big Hall");
    EXPECT_EQ (result.thumbnailPath, thumbnailFolder().getChildFile ("Big Hall.jpg").getFullPathName());
    EXPECT_EQ (countOf (recorder.log, "WARNING: Screenshot appears blank"), 0);

    const auto image = loadJpeg (juce::File (result.thumbnailPath));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 600);
    EXPECT_EQ (image.getHeight(), 300);

    // The editor is wider than 2:1, so it fills the width; its middle rows show more than one colour.
    const auto middle = image.getClippedImage ({ 0, 120, 600, 60 });
    EXPECT_FALSE (ThumbnailGenerator::looksBlank (middle));
    std::set<juce::uint32> colours;

    // Every third pixel gives 200 x 20 samples. The mask drops the low four bits of each channel,
    // so 0x21 and 0x2e count as one value and slight JPEG noise adds few colours.
    for (int y = 0; y < middle.getHeight(); y += 3)
        for (int x = 0; x < middle.getWidth(); x += 3)
            colours.insert (middle.getPixelAt (x, y).getARGB() & 0xfff0f0f0);

    EXPECT_GT (colours.size(), 20u);
    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { result.thumbnailPath }));
}

// Preset names as long as a file name may be: each gets its thumbnail, named
// after it, and the list records it.
TEST_F (ProcessingQueueTest, LongPresetNamesGetTheirThumbnails)
{
    const fixture::Colours colours { juce::Colour (0xff20c040), juce::Colour (0xff8020a0) };
    const auto name240 = juce::String::repeatedString ("Long", 60);
    // With ".xml" or ".jpg" added, 251 characters make 255, the usual limit for a file name on
    // Linux.
    const auto name251 = juce::String::repeatedString ("L", 251);

    // Written under a short name first: JUCE's XML writer puts a longer temporary file beside its target.
    const auto longPreset = [this, &colours] (const juce::String& name)
    {
        const auto file = preset (name);
        // The move frees the short name, so the next call can write its own preset there.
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
    // The vectors must match in order as well as content, so a missing, extra or swapped path
    // fails.
    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { first.getFullPathName(), second.getFullPathName() }));
}
