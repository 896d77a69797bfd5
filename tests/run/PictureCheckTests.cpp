// Whether a favorite's picture is outdated, and why: the decision over the
// record's fields and the files' stamps, and the check of real files as a
// scan makes it.
#include "run/PictureCheck.h"
#include "capture/ThumbnailPicture.h"
#include "files/HostFolder.h"
#include "ProcessingQueueTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
// Only a string in the table test: none of these paths has to exist on the disk, since the stamps
// that go with them are made up below.
const juce::String presetPath ("/home/me/Presets/Pad.xml");
// A stamp is a size in bytes and a modification time in milliseconds, so a difference of 1 in the
// second number is a single millisecond.
const FileStamp presetWhenMade { 1200, 1'700'000'000'000 };
const juce::int64 pluginWhenMade = 1'690'000'000'000;
// The values stand in the order preset path, preset stamp, plug-in file, plug-in time, plug-in
// version and the time the picture was made, here 100 seconds after the preset's own time.
const PictureRecord record { presetPath, presetWhenMade, "/usr/lib/vst3/Synth.vst3", pluginWhenMade, "1.2", 1'700'000'100'000 };

// The size is kept, so only the time can give the change away. A negative ms gives an earlier
// stamp: -86'400'000 is one day back, which counts as changed too, because a recorded stamp has to
// match and not merely be no newer.
const FileStamp later (const FileStamp& stamp, juce::int64 ms = 60'000)  { return { stamp.size, stamp.modified + ms }; }

// Facts as a scan would find them when nothing changed since the picture.
PictureFacts unchanged()
{
    // The picture's own stamp is left empty: with a fitting record the verdict must not need it.
    // Rows that drop the record have to set f.picture themselves, or there is nothing to compare
    // with and the result is "not outdated", still marked as a guess.
    return { record, presetPath, std::nullopt, presetWhenMade, FileStamp { 9000, pluginWhenMade }, "1.2" };
}

// Same time as the record's last field, so the unchanged preset (100 seconds older) and the
// unchanged plug-in (months older) both count as older than the picture when only file times are
// left to go by.
const FileStamp picture { 50'000, 1'700'000'100'000 };
}

// Each way a picture can stay current or go out of date, and what tells it.
TEST (PictureCheck, OutdatedOrNotAndWhy)
{
    const juce::String presetSaved = presetSavedAfterPicture, pluginChanged = pluginChangedAfterPicture;
    // Each call starts from a fresh unchanged(), so a row holds just the changes its lambda makes
    // and the order of the rows does not matter.
    const auto with = [] (auto change) { auto facts = unchanged(); change (facts); return facts; };

    // The guess column tells which way the verdict was reached: false where the record belongs to
    // this favorite, true where file times had to do, even if the picture then counts as current.
    const struct { const char* what; PictureFacts facts; bool outdated; juce::String reason; bool guess; } cases[] = {
        { "nothing changed",                    unchanged(),                                                          false, {}, false },
        { "the preset saved after",             with ([] (auto& f) { f.preset = later (presetWhenMade); }),            true, presetSaved, false },
        { "the preset saved, same size and second",
                                                with ([] (auto& f) { f.preset = later (presetWhenMade, 1); }),         true, presetSaved, false },
        { "the preset restored, older",         with ([] (auto& f) { f.preset = later (presetWhenMade, -86'400'000); }), true, presetSaved, false },
        { "the preset of another size",         with ([] (auto& f) { f.preset = FileStamp { 1300, presetWhenMade.modified }; }), true, presetSaved, false },
        { "the plug-in updated after",          with ([] (auto& f) { f.plugin = FileStamp { 9000, pluginWhenMade + 1000 }; }), true, pluginChanged, false },
        { "the plug-in's cached version moved", with ([] (auto& f) { f.pluginVersion = "1.3"; }),                      true, pluginChanged, false },
        { "no cached version now",              with ([] (auto& f) { f.pluginVersion = {}; }),                         false, {}, false },
        { "no version recorded",                with ([] (auto& f) { f.record->pluginVersion = {}; f.pluginVersion = "2.0"; }), false, {}, false },
        { "preset and plug-in changed",         with ([] (auto& f) { f.preset = later (presetWhenMade);
                                                                     // Both differ from the record, yet one reason is
                                                                     // given: the preset's comes first.
                                                                     f.pluginVersion = "2.0"; }),                      true, presetSaved, false },
        { "the preset is gone",                 with ([] (auto& f) { f.preset.reset(); }),                             false, {}, false },
        { "the plug-in is gone",                with ([] (auto& f) { f.plugin.reset(); f.pluginVersion = {}; }),       false, {}, false },
        { "gone, the preset saved before",      with ([] (auto& f) { f.plugin.reset(); f.preset = later (presetWhenMade); }), false, {}, false },
        { "the preset gone, the plug-in updated", with ([] (auto& f) { f.preset.reset(); f.pluginVersion = "2.0"; }),  false, {}, false },
        { "the plug-in was not known",          with ([] (auto& f) { f.record->pluginFile = {}; f.plugin.reset(); }),  false, {}, false },
        // The record goes with a copy, whose own time says nothing.
        { "copied elsewhere, nothing changed",  with ([] (auto& f) { f.picture = FileStamp { 50'000, 1'800'000'000'000 }; }), false, {}, false },
        { "copied elsewhere, preset saved",     with ([] (auto& f) { f.picture = FileStamp { 50'000, 1'800'000'000'000 };
                                                                     // The preset's time, 1'700'000'060'000, is far below
                                                                     // the copy's 1'800'000'000'000, so going by the
                                                                     // picture's time would call it current. Compared
                                                                     // with the recorded 1'700'000'000'000 it has
                                                                     // changed.
                                                                     f.preset = later (presetWhenMade); }),            true, presetSaved, false },
        // No record of this favorite: the files' times, a guess.
        { "no record, preset older",            with ([] (auto& f) { f.record.reset(); f.picture = picture; }),        false, {}, true },
        { "no record, preset saved after",      with ([] (auto& f) { f.record.reset(); f.picture = picture;
                                                                     // One millisecond past the picture is enough. The
                                                                     // size stays at 1200, so the time alone decides.
                                                                     f.preset = FileStamp { 1200, picture.modified + 1 }; }), true, presetSaved, true },
        { "no record, plug-in after",           with ([] (auto& f) { f.record.reset(); f.picture = picture;
                                                                     f.plugin = FileStamp { 9000, picture.modified + 1 }; }), true, pluginChanged, true },
        { "no record, preset gone",             with ([] (auto& f) { f.record.reset(); f.picture = picture; f.preset.reset(); }), false, {}, true },
        { "no record, picture gone",            with ([] (auto& f) { f.record.reset(); f.preset = later (presetWhenMade); }), false, {}, true },
        { "copied from another favorite",       with ([] (auto& f) { f.record->presetPath = "/home/me/Presets/Lead.xml"; f.picture = picture;
                                                                     // The record names Lead.xml while the favorite is
                                                                     // Pad.xml, so its stamps say nothing here and the
                                                                     // file times decide, as if there were no record.
                                                                     f.preset = FileStamp { 1200, picture.modified + 1 }; }), true, presetSaved, true },
        { "another favorite's, older preset",   with ([] (auto& f) { f.record->presetPath = "/home/me/Presets/Lead.xml"; f.picture = picture; }),
                                                                                                                       false, {}, true },
        { "the favorite's path spelled with ..", with ([] (auto& f) { f.presetPath = "/home/me/Presets/../Presets/Pad.xml";
                                                                      // The path resolves to the recorded one, so the
                                                                      // record still applies; a plain text comparison
                                                                      // would reject it and turn guess to true.
                                                                      f.picture = picture; }),                         false, {}, false },
    };

    for (const auto& c : cases)
    {
        const auto check = judgePicture (c.facts);
        EXPECT_EQ (check.outdated, c.outdated) << c.what;
        // Checked for current pictures as well, whose reason has to be empty.
        EXPECT_EQ (check.reason, c.reason) << c.what;
        EXPECT_EQ (check.guess, c.guess) << c.what;
    }

    EXPECT_EQ (describePictureCheck ({ true, presetSaved, false }), "the preset was saved after its picture");
    EXPECT_EQ (describePictureCheck ({ true, pluginChanged, true }), "the plug-in changed after its picture, a guess from the files' times");
    // A picture that is not outdated gets no text, even when that verdict was a guess.
    EXPECT_EQ (describePictureCheck ({ false, {}, true }), "");
}

// A record made from a real preset file and plug-in bundle, inside a real
// picture, tells a scan what changed since: the preset rewritten, the
// plug-in's module replaced, its cached version moved; a picture with no
// record goes by its own time.
TEST (PictureCheck, RealFilesAsAScanFindsThem)
{
    testing_support::TempHome home;
    const auto bundle = home.home().getChildFile ("Plug-ins/Pattern.vst3");
    ASSERT_TRUE (fixture::bundleFor (Behaviour::patternEffect).copyDirectoryTo (bundle));
    const auto module = bundle.getChildFile ("Contents/x86_64-linux").findChildFiles (juce::File::findFiles, false);
    // The rename below takes module[0], so there must be exactly one file here.
    ASSERT_EQ (module.size(), 1);
    // A VST3 bundle on Linux names its module after itself, so Pattern.vst3 needs Pattern.so. This
    // happens before the record is made, so it does not count as a change.
    ASSERT_TRUE (module[0].moveFileTo (bundle.getChildFile ("Contents/x86_64-linux/Pattern.so")));

    const auto preset = writePreset (home.home().getChildFile ("Presets/Pad.xml"), bundle.getFullPathName(), fixture::pluginName,
                                     fixture::Colours { juce::Colours::red, juce::Colours::green });
    // Builds a cache with one entry for the bundle at the given version. Swapping caches changes
    // the version a check sees without touching a file.
    const auto cacheOf = [&] (const char* version)
    {
        auto document = juce::parseXML ("<KNOWNPLUGINS><PLUGIN name=\"Verrin Fixture\" file=\"" + bundle.getFullPathName()
                                        + "\" version=\"" + version + "\"/></KNOWNPLUGINS>");
        return PluginCache (std::move (document));
    };
    const auto cache = cacheOf ("1.0");

    // The time of making is passed in, so a fixed 1234 can be compared exactly below.
    const auto made = makePictureRecord (preset.getFullPathName(), PresetLoader::loadPreset (preset), cache, 1234);
    EXPECT_EQ (made.presetPath, preset.getFullPathName());
    EXPECT_EQ (made.preset, *stampOf (preset));
    EXPECT_EQ (made.pluginFile, bundle.getFullPathName());
    // The plug-in's stamp has to take in the files inside the bundle, not just the folder's own
    // time; the module replacement below depends on it.
    EXPECT_EQ (made.pluginModified, stampOfPlugin (bundle)->modified);
    EXPECT_EQ (made.pluginVersion, "1.0");
    EXPECT_EQ (made.made, 1234);

    juce::Image image (juce::Image::RGB, 600, 300, true);
    const auto pictureFile = HostFolder().getThumbnailFolder().getChildFile ("Pad.jpg");
    ASSERT_TRUE (ThumbnailPicture::saveThumbnail (image, pictureFile, made));

    // Looks at the files anew on each call, so the same lambda serves after every change below.
    const auto check = [&] (const PluginCache& withCache) { return checkPicture (pictureFile, preset.getFullPathName(), withCache); };
    EXPECT_FALSE (check (cache).outdated);
    EXPECT_EQ (check (cacheOf ("1.1")).reason, pluginChangedAfterPicture);

    // The module replaced inside the bundle, which keeps its own time.
    const auto bundleTime = bundle.getLastModificationTime();
    // An hour ahead differs from the recorded time however coarse the file system's clock is.
    ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Pattern.so").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)));
    // Puts the folder's time back, so that only the module inside can reveal the change.
    ASSERT_TRUE (bundle.setLastModificationTime (bundleTime));
    EXPECT_EQ (check (cache).reason, pluginChangedAfterPicture);
    EXPECT_FALSE (check (cache).guess);

    // The preset saved again with another state.
    writePreset (preset, bundle.getFullPathName(), fixture::pluginName, fixture::Colours { juce::Colours::blue, juce::Colours::yellow });
    // The module is still an hour ahead, so both have changed by now and the preset's reason wins,
    // as in the table.
    EXPECT_EQ (check (cache).reason, presetSavedAfterPicture);

    // A picture of another program, older than the preset, then newer.
    const auto plain = HostFolder().getThumbnailFolder().getChildFile ("Plain.jpg");
    // Saved without a record, so the check falls back on the picture's file time.
    ASSERT_TRUE (ThumbnailPicture::saveThumbnail (image, plain));
    // Older than the preset just written and than the module, so both would count as newer; the
    // preset is the one reported.
    ASSERT_TRUE (plain.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (1)));
    const auto guessed = checkPicture (plain, preset.getFullPathName(), cache);
    EXPECT_TRUE (guessed.outdated && guessed.guess);
    EXPECT_EQ (guessed.reason, presetSavedAfterPicture);

    // A full day, because the module's time is still an hour ahead: a picture only minutes ahead
    // would be outdated by the plug-in.
    ASSERT_TRUE (plain.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::days (1)));
    EXPECT_FALSE (checkPicture (plain, preset.getFullPathName(), cache).outdated);

    // The preset gone: nothing to make it again from.
    ASSERT_TRUE (preset.deleteFile());
    // The plug-in still differs from the record, but without its preset the picture is not
    // reported.
    EXPECT_FALSE (check (cache).outdated);
}
