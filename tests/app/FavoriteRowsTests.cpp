// The Favorites view's rows, driven directly: made from two real lists read
// from disk, changed by a run's reports, filtered, counted and sorted.
#include "app/FavoriteRows.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using Status = FavoriteStatus;
using Result = PresetResult;

namespace
{
// Two lists in a temporary host folder: FX with a group "Leads" of three
// favorites without a picture and one with; Instrument with a group "Keys"
// of one without.
class FavoriteRowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto picture = home.hostDirectory().getChildFile ("Old.jpg");
        const auto fxFile = testing_support::writeHostFile ("FXFavorites.xml", testing_support::listDocument (
            "<vrnhgroup name=\"Leads\">"
            "<vrnhpreset file=\"/p/Bright.vrnpreset\"/><vrnhpreset file=\"/p/alpha.vrnpreset\"/>"
            "<vrnhpreset file=\"/p/Zed.vrnpreset\"/>"
            "<vrnhpreset file=\"/p/Pictured.vrnpreset\" image=\"" + picture.getFullPathName() + "\"/>"
            "</vrnhgroup>"));
        const auto instFile = testing_support::writeHostFile ("INSTFavorites.xml", testing_support::listDocument (
            "<vrnhgroup name=\"Pads\"/><vrnhgroup name=\"Keys\"><vrnhpreset file=\"/p/Piano.vrnpreset\"/></vrnhgroup>"));
        ASSERT_TRUE (fx.loadFavoritesFile (fxFile));
        ASSERT_TRUE (inst.loadFavoritesFile (instFile));

        // Read while its picture is missing, the last FX favorite is what a
        // scan lists among those with a picture once the picture is there.
        auto needing = fx.getPresetsNeedingThumbnails();
        auto pictured = needing.back();
        needing.pop_back();
        ASSERT_TRUE (picture.replaceWithText ("jpeg"));
        pictured.thumbnailExists = true;

        for (const auto& entry : inst.getPresetsNeedingThumbnails())
            needing.push_back (entry);

        rows.setFavorites (needing, { pictured }, { &fx, &inst });
    }

    const juce::XmlElement* favoriteNamed (const juce::String& name) const
    {
        for (const auto& row : rows.getRows())
            if (row.name == name)
                return row.favorite;

        return nullptr;
    }

    juce::StringArray namesOf (const RowView& view) const
    {
        juce::StringArray names;

        for (auto index : visibleRows (rows.getRows(), view))
            names.add (rows.getRows()[index].name);

        return names;
    }

    testing_support::TempHome home;
    FavoritesParser fx, inst;
    FavoriteRows rows;
};

Result result (PresetVerdict verdict, const juce::String& reason = {}, double seconds = 1.0)
{
    Result r;
    r.verdict = verdict;
    r.errorMessage = reason;
    r.thumbnailPath = gotThumbnail (verdict) ? "/t/x.jpg" : "";
    r.seconds = seconds;
    return r;
}
}

TEST (FavoriteStatus, OfAResult)
{
    struct Case { Result result; Status status; };

    const Case cases[] = {
        { result (PresetVerdict::made), Status::done },
        { result (PresetVerdict::madeButBlank), Status::doneBlank },
        { result (PresetVerdict::failed, "Plugin not found"), Status::failed },
        { result (PresetVerdict::skippedAsExcluded, excludedPluginReason), Status::excluded },
        { result (PresetVerdict::notRun, "Not run: no worker process could be started"), Status::failed },
    };

    for (const auto& c : cases)
        EXPECT_EQ (statusOfResult (c.result), c.status) << c.result.errorMessage;
}

TEST_F (FavoriteRowsTest, AScanGivesARowPerFavoriteWithItsListAndGroup)
{
    struct Expected { const char* name; const char* list; const char* group; Status status; };

    const Expected expected[] = {
        { "Bright", "FX", "Leads", Status::waiting },
        { "alpha", "FX", "Leads", Status::waiting },
        { "Zed", "FX", "Leads", Status::waiting },
        { "Piano", "Instrument", "Keys", Status::waiting },
        { "Pictured", "FX", "Leads", Status::hasPicture },
    };

    ASSERT_EQ (rows.getRows().size(), std::size (expected));

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& row = rows.getRows()[i];
        EXPECT_EQ (row.name, expected[i].name);
        EXPECT_EQ (row.list, expected[i].list) << row.name;
        EXPECT_EQ (row.group, expected[i].group) << row.name;
        EXPECT_EQ (row.status, expected[i].status) << row.name;
        EXPECT_NE (row.favorite, nullptr) << row.name;
    }

    EXPECT_EQ (rows.getRows()[4].thumbnailPath, home.hostDirectory().getChildFile ("Old.jpg").getFullPathName());
}

// A run's reports move a row from waiting through in work to its end, with
// its plug-in, its lines, its reason and its time; a Stop sends the rows in
// work back to waiting; a report for a favorite with no row changes nothing.
TEST_F (FavoriteRowsTest, ReportsChangeTheirRowOnly)
{
    const auto* bright = favoriteNamed ("Bright");
    const auto* zed = favoriteNamed ("Zed");
    const auto* piano = favoriteNamed ("Piano");

    EXPECT_EQ (rows.presetStarted (bright, { 0, "Synth One", "/plugins/Synth One.vst3" }), std::optional<size_t> (0));
    EXPECT_EQ (rows.presetLine (bright, "Loading plugin"), std::optional<size_t> (0));
    rows.presetStarted (zed, { 2, "Delay" });
    rows.presetStarted (piano, { 3, "Keys" });
    EXPECT_EQ (rows.presetEnded (zed, result (PresetVerdict::failed, "Plugin not found", 2.5)), std::optional<size_t> (2));
    rows.presetEnded (bright, result (PresetVerdict::madeButBlank, {}, 4.0));

    const juce::XmlElement unknown ("vrnhpreset");
    EXPECT_EQ (rows.presetStarted (&unknown, { 0, "X" }), std::nullopt);
    EXPECT_EQ (rows.presetEnded (nullptr, result (PresetVerdict::made)), std::nullopt);

    rows.runStopped();

    const auto& r = rows.getRows();
    EXPECT_EQ (r[0].status, Status::doneBlank);
    EXPECT_EQ (r[0].plugin, "Synth One");
    EXPECT_EQ (r[0].excludeEntry, "/plugins/Synth One.vst3");
    EXPECT_EQ (r[0].lines, juce::StringArray ("Loading plugin"));
    EXPECT_EQ (r[0].thumbnailPath, "/t/x.jpg");
    EXPECT_EQ (cellText (r[0], RowColumn::seconds), "4.0 s");
    EXPECT_EQ (r[1].status, Status::waiting);
    EXPECT_EQ (r[2].status, Status::failed);
    EXPECT_EQ (r[2].reason, "Plugin not found");
    EXPECT_EQ (r[3].status, Status::waiting);
    EXPECT_EQ (r[3].plugin, "Keys");
    EXPECT_EQ (cellText (r[3], RowColumn::seconds), "");

    // A preset that ended at once (a skip) shows its time too.
    rows.presetEnded (piano, result (PresetVerdict::skippedAsExcluded, excludedPluginReason, 0.0));
    EXPECT_EQ (cellText (r[3], RowColumn::seconds), "0.0 s");

    // A row run again starts afresh.
    rows.presetStarted (zed, { 2, "Delay" });
    EXPECT_EQ (r[2].reason, "");
    EXPECT_TRUE (r[2].lines.isEmpty());
    EXPECT_EQ (cellText (r[2], RowColumn::seconds), "");
}

TEST_F (FavoriteRowsTest, FiltersCountsAndSorting)
{
    rows.presetEnded (favoriteNamed ("Bright"), result (PresetVerdict::failed, "Plugin not found", 3.0));
    rows.presetEnded (favoriteNamed ("Zed"), result (PresetVerdict::skippedAsExcluded, excludedPluginReason, 0.5));
    rows.presetEnded (favoriteNamed ("alpha"), result (PresetVerdict::made, {}, 9.0));

    const auto counts = countStatuses (rows.getRows());
    EXPECT_EQ (filterLabel (std::nullopt, counts), "All 4");
    EXPECT_EQ (filterLabel (Status::failed, counts), "Failed 1");
    EXPECT_EQ (filterLabel (Status::excluded, counts), "Excluded 1");
    EXPECT_EQ (filterLabel (Status::doneBlank, counts), "Blank 0");
    EXPECT_EQ (filterLabel (Status::hasPicture, counts), "With picture 1");

    struct Case { RowView view; juce::StringArray names; };

    const Case cases[] = {
        { {}, { "alpha", "Bright", "Piano", "Zed" } },
        { { std::nullopt, true }, { "alpha", "Bright", "Piano", "Pictured", "Zed" } },
        { { std::nullopt, false, RowColumn::name, false }, { "Zed", "Piano", "Bright", "alpha" } },
        { { Status::failed }, { "Bright" } },
        { { Status::hasPicture }, { "Pictured" } },
        { { std::nullopt, false, RowColumn::seconds }, { "Piano", "Zed", "Bright", "alpha" } },
        { { std::nullopt, false, RowColumn::status }, { "Piano", "alpha", "Bright", "Zed" } },
        // Equal in the column: the scan's order.
        { { std::nullopt, false, RowColumn::list }, { "Bright", "alpha", "Zed", "Piano" } },
        { { std::nullopt, false, RowColumn::reason, false }, { "Bright", "Zed", "alpha", "Piano" } },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (namesOf (cases[i].view), cases[i].names) << "case " << i;
}

// A scan's rows show what the file of failed presets names (only rows still
// waiting, matched by list, place and "file"); allowing a plug-in again sets
// the rows it skipped waiting, whatever the letter case of its entry.
TEST_F (FavoriteRowsTest, EarlierFailuresAndAPluginAllowedAgain)
{
    const auto fxPath = fx.getFile().getFullPathName();
    rows.presetEnded (favoriteNamed ("Zed"), result (PresetVerdict::made));
    rows.showEarlierFailures ({ { fxPath, 0, 0, "/p/Bright.vrnpreset", "Plugin not found" },
                                { fxPath, 0, 1, "/p/other.vrnpreset", "moved" },
                                { fxPath, 0, 2, "/p/Zed.vrnpreset", "since made" },
                                { inst.getFile().getFullPathName(), 1, 0, "/p/Piano.vrnpreset", "Timed out" } });

    const auto& r = rows.getRows();
    EXPECT_EQ (r[0].status, Status::failed);
    EXPECT_EQ (r[0].reason, "Plugin not found");
    EXPECT_EQ (r[1].status, Status::waiting);
    EXPECT_EQ (r[2].status, Status::done);
    EXPECT_EQ (r[3].status, Status::failed);
    EXPECT_EQ (r[3].reason, "Timed out");

    rows.presetStarted (favoriteNamed ("alpha"), { 1, "Delay", "/plugins/Delay.vst3" });
    rows.presetEnded (favoriteNamed ("alpha"), result (PresetVerdict::skippedAsExcluded, excludedPluginReason));
    rows.pluginAllowedAgain ("/PLUGINS/delay.vst3");
    EXPECT_EQ (r[1].status, Status::waiting);
    EXPECT_EQ (r[1].reason, "");
    rows.pluginAllowedAgain ("/plugins/Other.vst3");
    EXPECT_EQ (r[0].status, Status::failed);
}

TEST (PluginLabel, TheNameElseThePluginFilesName)
{
    struct Case { const char* name; const char* entry; const char* label; };
    const Case cases[] {
        { "Dragonfly Hall", "/usr/lib/vst3/DragonflyHallReverb.vst3", "Dragonfly Hall" },
        { "", "/usr/lib/vst3/DragonflyHallReverb.vst3", "DragonflyHallReverb" },
        { "", "/plugins/My.Reverb.vst3", "My.Reverb" },
        { "", "Plugins/Reverb.vst3", "Reverb" },      // a relative path, as a damaged preset names it
        { "", "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pluginLabel (c.name, c.entry), c.label) << c.entry;
}

// What the scan's background read finds of each favorite's plug-in: a row
// still waiting whose plug-in is excluded shows it, and can be allowed again;
// a failed row keeps its failure; a row the run already reported, or one in
// work, keeps the run's word.
TEST_F (FavoriteRowsTest, PluginsReadAfterTheScan)
{
    const auto fxPath = fx.getFile().getFullPathName();
    rows.showEarlierFailures ({ { fxPath, 0, 2, "/p/Zed.vrnpreset", "Plugin crashed" } });
    rows.presetStarted (favoriteNamed ("Piano"), { 3, "Keys", "/plugins/Keys.vst3" });

    struct Case { const char* name; const char* plugin; bool excluded; bool changes; Status status; const char* reason; };
    const Case cases[] {
        { "Bright",   "Delay", true,  true,  Status::excluded,   excludedPluginReason },
        { "alpha",    "Delay", false, true,  Status::waiting,    "" },
        { "Zed",      "Delay", true,  true,  Status::failed,     "Plugin crashed" },
        { "Piano",    "Other", true,  false, Status::inWork,     "" },
        { "Pictured", "Delay", true,  true,  Status::hasPicture, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto changed = rows.pluginRead (favoriteNamed (c.name), c.plugin, "/plugins/" + juce::String (c.plugin) + ".vst3",
                                              c.excluded);
        EXPECT_EQ (changed.has_value(), c.changes);

        const auto& row = rows.getRows()[changed.value_or (3)];
        EXPECT_EQ (row.status, c.status);
        EXPECT_EQ (row.reason, c.reason);
        EXPECT_EQ (row.plugin, c.changes ? c.plugin : "Keys");
    }

    // Read once more (the reading of a new scan of the same rows) changes nothing.
    EXPECT_EQ (rows.pluginRead (favoriteNamed ("alpha"), "Delay", "/plugins/Delay.vst3", true), std::nullopt);
    EXPECT_EQ (rows.pluginRead (nullptr, "Delay", "/plugins/Delay.vst3", true), std::nullopt);

    // The failed row's plug-in, excluded by that failure, can be allowed
    // again from it; the row waiting for a plug-in not on the list cannot.
    const auto& r = rows.getRows();
    EXPECT_EQ (entriesToAllowAgain ({ &r[0], &r[1], &r[2], &r[4] }), juce::StringArray ("/plugins/Delay.vst3"));
    EXPECT_TRUE (entriesToAllowAgain ({ &r[1] }).isEmpty());

    rows.pluginAllowedAgain ("/plugins/delay.vst3");
    EXPECT_EQ (r[0].status, Status::waiting);
    EXPECT_EQ (r[2].status, Status::failed);
    EXPECT_TRUE (entriesToAllowAgain ({ &r[0], &r[2], &r[4] }).isEmpty());
}

// A favorite whose picture a scan found outdated has a row of that status
// with the check's reason: shown and counted among all rows (it asks for
// work), with a filter of its own, offered to make again; made again, it is done.
TEST_F (FavoriteRowsTest, OutdatedPicturesAndTheirReason)
{
    auto outdated = rows.getRows()[4].entry;
    ASSERT_EQ (rows.getRows()[4].name, "Pictured");
    auto current = outdated;
    outdated.pictureCheck = { true, presetSavedAfterPicture, false };
    current.presetPath = "/p/Current.vrnpreset";
    auto guessed = outdated;
    guessed.presetPath = "/p/Guessed.vrnpreset";
    guessed.pictureCheck = { true, pluginChangedAfterPicture, true };
    rows.setFavorites ({}, { outdated, current, guessed }, { &fx, &inst });

    const auto& all = rows.getRows();
    ASSERT_EQ (all.size(), 3u);
    EXPECT_EQ (cellText (all[0], RowColumn::status), "outdated");
    EXPECT_EQ (cellText (all[0], RowColumn::reason), "the preset was saved after its picture");
    EXPECT_EQ (cellText (all[1], RowColumn::status), "has picture");
    EXPECT_EQ (cellText (all[1], RowColumn::reason), "");
    EXPECT_EQ (cellText (all[2], RowColumn::reason), "the plug-in changed after its picture, a guess from the files' times");
    EXPECT_EQ (all[0].thumbnailPath, outdated.thumbnailPath);
    EXPECT_TRUE (hasPictureNow (all[0]));

    const auto counts = countStatuses (all);
    EXPECT_EQ (filterLabel (std::nullopt, counts), "All 2");
    EXPECT_EQ (filterLabel (Status::outdated, counts), "Outdated 2");
    EXPECT_EQ (statusFilterName (Status::outdated), "Outdated");
    EXPECT_EQ (namesOf ({}), juce::StringArray ({ "Guessed", "Pictured" }));
    EXPECT_EQ (namesOf ({ Status::outdated }), juce::StringArray ({ "Guessed", "Pictured" }));
    EXPECT_EQ (namesOf ({ std::nullopt, true }), juce::StringArray ({ "Current", "Guessed", "Pictured" }));
    EXPECT_EQ (entriesToMakeAgain ({ &all[0], &all[1] }).size(), 2u);

    rows.presetEnded (all[0].favorite, result (PresetVerdict::made));
    EXPECT_EQ (all[0].status, Status::done);
    EXPECT_EQ (all[0].reason, "");
    EXPECT_EQ (filterLabel (Status::outdated, countStatuses (all)), "Outdated 1");
}
