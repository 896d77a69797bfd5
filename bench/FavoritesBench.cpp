#include "run/FavoritesParser.h"
#include "run/PictureCheck.h"
#include "app/LogFile.h"
#include "app/MainComponent.h"
#include "PanelProbe.h"
#include "Runners.h"
#include "capture/ThumbnailPicture.h"
#include "StallMeter.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>

namespace
{
// A favorites list of `count` favorites in groups of 100: the even ones have no
// thumbnail yet, the odd ones name an existing picture (created here).
juce::File writeFavoritesList (const testing_support::TempHome& home, const juce::String& name, int count)
{
    const auto images = home.home().getChildFile ("Images/" + name);
    images.createDirectory();

    juce::MemoryOutputStream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<vrnhfavorites>\r\n";

    for (int i = 0; i < count; ++i)
    {
        // Every hundredth favorite closes the group before it and opens the next: 0 only opens
        // "Group 0", 100 closes that and opens "Group 1". The last group is closed after the loop,
        // so count must be at least 1.
        if (i % 100 == 0)
            xml << (i > 0 ? "  </vrnhgroup>\r\n" : "") << "  <vrnhgroup name=\"Group " << i / 100 << "\">\r\n";

        xml << "    <vrnhpreset file=\"/Users/me/Presets/Preset " << i << ".vrnhp\"";

        if (i % 2 == 1)
        {
            const auto image = images.getChildFile ("Preset " + juce::String (i) + ".jpg");
            // The content is no real JPEG; the file only has to exist, so nothing may try to
            // decode it.
            image.replaceWithText ("jpeg");
            xml << " image=\"" << image.getFullPathName() << "\"";
        }

        xml << "/>\r\n";
    }

    xml << "  </vrnhgroup>\r\n</vrnhfavorites>\r\n";

    const auto list = home.hostDirectory().getChildFile (name);
    list.getParentDirectory().createDirectory();
    list.replaceWithData (xml.getData(), xml.getDataSize());
    return list;
}

void loadAndSelect10000 (benchmark::State& state)
{
    testing_support::TempHome home;
    const auto list = writeFavoritesList (home, "FXFavorites.xml", 10000);

    for (auto _ : state)
    {
        FavoritesParser parser;

        if (! parser.loadFavoritesFile (list))
        {
            state.SkipWithError ("the list did not load");
            break;
        }

        const auto entries = parser.getPresetsNeedingThumbnails();

        if (entries.size() != 5000)
            state.SkipWithError ("wrong number of favorites selected");

        benchmark::DoNotOptimize (entries.data());
    }
}

void scanTwoLists5000 (benchmark::State& state)
{
    testing_support::TempHome home;
    writeFavoritesList (home, "FXFavorites.xml", 5000);
    writeFavoritesList (home, "InstFavorites.xml", 5000);
    MainComponent panel { testing_support::inProcessRunner() };

    for (auto _ : state)
    {
        PanelProbe::scanButton (panel).onClick();

        if (PanelProbe::session (panel).getWorkList().size() != 5000)
            state.SkipWithError ("wrong number of favorites selected");
    }

    state.counters["logLines"] = (double) juce::StringArray::fromLines (PanelProbe::logDisplay (panel).getText().trimEnd()).size();
}

// The part of a scan that lists 5,000 favorites with a picture, without the
// check whether each picture is outdated (0), with it over pictures that hold
// their record (1), and over pictures of another program, which the check
// judges by the files' times (2). Each favorite has a preset file of its own
// and every tenth preset's record is out of date; the plug-in is a bundle
// folder with its module. Warm: the files are in the page cache.
void scanCheck5000 (benchmark::State& state)
{
    const auto mode = state.range (0);
    testing_support::TempHome home;
    const auto bundle = home.home().getChildFile ("Plug-ins/Synth.vst3");
    bundle.getChildFile ("Contents/x86_64-linux").createDirectory();
    bundle.getChildFile ("Contents/x86_64-linux/Synth.so").replaceWithText ("module");

    juce::Image image (juce::Image::RGB, 600, 300, true);
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (image, jpeg);
    const auto pictures = home.home().getChildFile ("Images");
    pictures.createDirectory();
    juce::String favorites;

    for (int i = 0; i < 5000; ++i)
    {
        const auto preset = home.home().getChildFile ("Presets/Preset " + juce::String (i) + ".xml");
        preset.getParentDirectory().createDirectory();
        preset.replaceWithText ("<preset pluginPath=\"" + bundle.getFullPathName() + "\"/>");
        auto stamp = *stampOf (preset);
        stamp.modified -= i % 10 == 0 ? 1000 : 0;
        const PictureRecord record { preset.getFullPathName(), stamp, bundle.getFullPathName(),
                                     stampOfPlugin (bundle)->modified, "1.0", 0 };
        const auto picture = pictures.getChildFile ("Preset " + juce::String (i) + ".jpg");
        const auto withRecord = addPictureRecord (jpeg.getData(), jpeg.getDataSize(), record);

        if (mode == 2)
            picture.replaceWithData (jpeg.getData(), jpeg.getDataSize());
        else
            picture.replaceWithData (withRecord->getData(), withRecord->getSize());

        favorites << "<vrnhpreset file=\"" << preset.getFullPathName() << "\" image=\"" << picture.getFullPathName() << "\"/>";
    }

    const auto list = testing_support::writeHostFile ("FXFavorites.xml",
                                                      testing_support::listDocument ("<vrnhgroup>" + favorites + "</vrnhgroup>"));
    const PluginCache cache;
    int outdated = 0;

    for (auto _ : state)
    {
        FavoritesParser parser;

        if (! parser.loadFavoritesFile (list))
            return state.SkipWithError ("the list did not load");

        auto entries = parser.getFavoritesWithThumbnails();
        outdated = 0;

        if (mode != 0)
            for (auto& entry : entries)
                outdated += (entry.pictureCheck = checkPicture (juce::File (entry.thumbnailPath), entry.presetPath, cache)).outdated;

        if (entries.size() != 5000)
            state.SkipWithError ("wrong number of favorites with a picture");
    }

    state.counters["outdated"] = outdated;
}

// What a run does for each new thumbnail: every "image" of a 10,000-favorite
// list (5,000 of them) counts as taken, and the first name is taken.
void chooseNameAmong10000 (benchmark::State& state)
{
    testing_support::TempHome home;
    const auto list = writeFavoritesList (home, "FXFavorites.xml", 10000);
    FavoritesParser parser;

    if (! parser.loadFavoritesFile (list))
        return state.SkipWithError ("the list did not load");

    const auto folder = home.home().getChildFile ("Images/FXFavorites.xml");

    for (auto _ : state)
    {
        const auto file = ThumbnailPicture::chooseNewThumbnailFile (folder, "Preset 9999", parser.getImageFiles());

        if (file.getFileName() != "Preset 9999_1.jpg")
            state.SkipWithError ("the taken name was chosen");
    }
}

// A scan of 1,000 favorites whose preset files each hold 100 KB of saved
// state (ten plug-ins), until the table shows every favorite's plug-in, read
// in the background; and the longest the window stalled meanwhile, after
// the scan itself (which lays out its 1,000 log lines).
void readPluginsAfterScan1000 (benchmark::State& state)
{
    testing_support::TempHome home;
    juce::MemoryBlock savedState (100 * 1024);
    juce::Random (1).fillBitsRandomly (savedState.getData(), savedState.getSize());
    const auto stateText = savedState.toBase64Encoding();
    juce::String favorites;

    for (int i = 0; i < 1000; ++i)
    {
        const auto preset = home.home().getChildFile ("Presets/Preset " + juce::String (i) + ".xml");
        juce::XmlElement root ("preset");
        root.setAttribute ("pluginPath", "/plugins/Synth " + juce::String (i % 10) + ".vst3");
        root.setAttribute ("pluginName", "Synth " + juce::String (i % 10));
        root.setAttribute ("memoryBlock", stateText);
        preset.getParentDirectory().createDirectory();
        root.writeTo (preset);
        favorites << "<vrnhpreset file=\"" << preset.getFullPathName() << "\"/>";
    }

    testing_support::writeHostFile ("FXFavorites.xml", testing_support::listDocument ("<vrnhgroup>" + favorites + "</vrnhgroup>"));
    MainComponent panel { testing_support::inProcessRunner() };
    const auto allRead = [&panel]
    {
        const auto& rows = PanelProbe::favoriteRows (panel).getRows();
        return rows.size() == 1000 && std::all_of (rows.begin(), rows.end(), [] (const auto& row) { return row.plugin.isNotEmpty(); });
    };
    StallMeter stalls;

    for (auto _ : state)
    {
        PanelProbe::scanButton (panel).onClick();
        stalls.restart();

        if (! testing_support::pumpUntil (allRead, 120000))
            state.SkipWithError ("the plug-ins were not all read");
    }

    state.counters["longestStallMs"] = stalls.longestGapMs;
}

// The log alone: as many lines as the scan above writes, into an empty log
// (and the log file).
void logLines5000 (benchmark::State& state)
{
    const testing_support::TempHome home;
    MainComponent panel { testing_support::inProcessRunner() };

    for (auto _ : state)
    {
        PanelProbe::logDisplay (panel).clear();

        for (int i = 0; i < 5000; ++i)
            panel.addLogMessage ("  - Preset " + juce::String (i * 2) + " (no thumbnail path set)");
    }
}
}

BENCHMARK (loadAndSelect10000)->Unit (benchmark::kMillisecond);
BENCHMARK (scanTwoLists5000)->Unit (benchmark::kMillisecond);
BENCHMARK (scanCheck5000)->Unit (benchmark::kMillisecond)->Arg (0)->Arg (1)->Arg (2);
BENCHMARK (chooseNameAmong10000)->Unit (benchmark::kMillisecond);
BENCHMARK (logLines5000)->Unit (benchmark::kMillisecond);
BENCHMARK (readPluginsAfterScan1000)->Unit (benchmark::kMillisecond)->Iterations (3);

namespace
{
// The log file's part of the log above: 5,000 lines, one write() each.
void logFileLines5000 (benchmark::State& state)
{
    const testing_support::TempHome home;
    LogFile logFile (getLogFolder(), std::numeric_limits<juce::int64>::max());
    // The line comes complete with time and newline, so the loop formats nothing.
    const juce::String line ("[20:15:03]   - Preset 9998 (no thumbnail path set)\n");

    for (auto _ : state)
        for (int i = 0; i < 5000; ++i)
            if (! logFile.write (line))
                state.SkipWithError ("the log file stopped");
}
}

BENCHMARK (logFileLines5000)->Unit (benchmark::kMillisecond);
