#include "app/PicturesView.h"
#include "capture/ThumbnailPicture.h"
#include "PicturesViewProbe.h"
#include "StallMeter.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int pictureCount = 1000;

// A folder of 1000 thumbnails, each a different gradient with a few shapes,
// written once for every run of the bench.
const juce::File& thumbnailFolder()
{
    static const juce::TemporaryFile folderName;
    static const auto folder = [&]
    {
        const auto dir = folderName.getFile();
        dir.createDirectory();

        for (int i = 0; i < pictureCount; ++i)
        {
            juce::Image picture (juce::Image::RGB, 600, 300, true);
            juce::Graphics g (picture);
            g.setGradientFill (juce::ColourGradient (juce::Colour::fromHSV ((float) i / 97.0f, 0.6f, 0.8f, 1.0f), 0, 0,
                                                     juce::Colours::black, 600, 300, false));
            g.fillAll();
            g.setColour (juce::Colours::white);
            g.drawText ("Preset " + juce::String (i), picture.getBounds(), juce::Justification::centred);
            ThumbnailPicture::saveThumbnail (picture, dir.getChildFile ("Preset " + juce::String (i) + ".jpg"));
        }

        return dir;
    }();

    return folder;
}

FavoriteRows rowsOfPictures()
{
    std::vector<FavoritesParser::PresetEntry> entries;

    for (int i = 0; i < pictureCount; ++i)
    {
        FavoritesParser::PresetEntry entry;
        entry.presetPath = "/presets/Preset " + juce::String (i) + ".xml";
        entry.thumbnailPath = thumbnailFolder().getChildFile ("Preset " + juce::String (i) + ".jpg").getFullPathName();
        entry.thumbnailExists = true;
        entries.push_back (entry);
    }

    FavoriteRows rows;
    rows.setFavorites ({}, entries, {});
    return rows;
}
}

// A grid of 1000 thumbnails on screen, scrolled from top to bottom a row of
// tiles at a time with a frame's time (16 ms) between steps, then waited on
// until the last screen's pictures are in. Reports the longest stall of the
// message thread and how long the last screen took to fill.
static void PicturesGridScroll1000 (benchmark::State& state)
{
    const auto rows = rowsOfPictures();
    double longestStall = 0, lastScreenMs = 0;
    int stalls = 0;

    for (auto _ : state)
    {
        PicturesView view (rows);
        view.setBounds (0, 0, 1080, 400);
        view.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        view.setVisible (true);
        view.rowsChanged();
        testing_support::pumpFor (50);

        StallMeter meter;
        const auto bottom = PicturesViewProbe::viewport (view).getViewedComponent()->getHeight() - PicturesViewProbe::viewport (view).getViewHeight();

        for (int y = 0; y < bottom; y += GridLayout::tileHeight + GridLayout::gap)
        {
            PicturesViewProbe::viewport (view).setViewPosition (0, y);
            testing_support::pumpFor (16);
        }

        PicturesViewProbe::viewport (view).setViewPosition (0, bottom);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto screen = gridLayoutFor (1080).tilesIn (PicturesViewProbe::viewport (view).getViewArea(), pictureCount);
        testing_support::pumpUntil ([&]
        {
            for (auto i = screen.getStart(); i < screen.getEnd(); ++i)
                if (! PicturesViewProbe::loader (view).get (rows.getRows()[(size_t) i].thumbnailPath))
                    return false;

            return true;
        }, 20000);
        lastScreenMs = juce::Time::getMillisecondCounterHiRes() - start;
        longestStall = juce::jmax (longestStall, meter.longestGapMs);
        stalls += meter.gapsOver50Ms;
    }

    state.counters["longest_stall_ms"] = longestStall;
    state.counters["last_screen_ms"] = lastScreenMs;
    state.counters["stalls_over_50ms"] = stalls;
}
BENCHMARK (PicturesGridScroll1000)->Unit (benchmark::kMillisecond)->Iterations (3);
