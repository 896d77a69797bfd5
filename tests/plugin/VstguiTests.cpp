// Editors made with Steinberg's VSTGUI toolkit: the VST3 SDK's sample "again"
// (scripts/setup builds it into .cache), run through the queue on the virtual
// display. VSTGUI draws from the X connection and the timers it registers with
// the host's run loop, once for each editor it opens.
#include "ProcessingQueueTestHelpers.h"

using namespace queue_testing;

namespace
{
juce::File againBundle()
{
    return juce::File (VERRIN_VST3_SAMPLES_DIR).getChildFile ("again.vst3");
}

// The number of sampled pixels (every 7th in each direction) that differ
// between two thumbnails by more than the tolerance in a channel.
int countDifferentSamples (const juce::Image& a, const juce::Image& b, int tolerance)
{
    int different = 0;

    for (int y = 0; y < ThumbnailPicture::thumbnailHeight; y += 7)
        for (int x = 0; x < ThumbnailPicture::thumbnailWidth; x += 7)
            if (! isNear (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance))
                ++different;

    return different;
}
}

// Five presets of the same VSTGUI plug-in in one run: each editor is a new
// instance of the toolkit's window in a process where an earlier one was
// opened and closed. Every one is captured as drawn at the first capture (no
// blank picture, no capture again), and all five thumbnails show the same
// editor.
TEST (Vstgui, EveryEditorOfARunIsCapturedAsDrawn)
{
    testing_support::TempHome home;
    ASSERT_TRUE (againBundle().isDirectory()) << againBundle().getFullPathName() << " is missing: run scripts/setup";

    std::vector<Favorite> favorites;

    for (int i = 1; i <= 5; ++i)
        favorites.push_back ({ writePreset (home.home().getChildFile ("Presets/Again " + juce::String (i) + ".xml"),
                                            againBundle().getFullPathName(), "AGain VST3") });

    FavoritesParser fx, inst;
    ASSERT_TRUE (fx.loadFavoritesFile (writeFavorites ("FXFavorites.xml", favorites)));
    HostPlugins plugins;
    ProcessingQueue queue { testing_support::inProcessRunner(), plugins };
    Recorder recorder (queue);

    queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, &inst);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return recorder.completions > 0; }, 60000))
        << recorder.log.joinIntoString ("\n");

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 5/0") << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (countOf (recorder.log, "Screenshot appears blank, capturing again in "), 0) << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (countOf (recorder.log, "WARNING: Screenshot appears blank"), 0);
    ASSERT_EQ (recorder.results.size(), 5u);

    const auto first = loadJpeg (juce::File (recorder.results[0].thumbnailPath));
    ASSERT_TRUE (first.isValid()) << recorder.results[0].errorMessage;
    EXPECT_FALSE (ThumbnailPicture::looksBlank (first));

    for (const auto& result : recorder.results)
    {
        SCOPED_TRACE (result.presetName.toStdString());
        ASSERT_TRUE (result.madeThumbnail()) << result.errorMessage;
        const auto thumbnail = loadJpeg (juce::File (result.thumbnailPath));
        ASSERT_TRUE (thumbnail.isValid());
        EXPECT_EQ (countDifferentSamples (thumbnail, first, 12), 0);
    }
}
