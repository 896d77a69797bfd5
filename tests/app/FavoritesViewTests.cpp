// The Favorites tab of the panel in a window on the virtual display, over a
// run of the fixture plug-ins: its rows follow the run, its filters count and
// choose, a row shows its lines, and the acts are offered for the rows they
// fit.
#include "app/MainComponent.h"
#include "app/StatusColours.h"
#include "FavoritesViewProbe.h"
#include "PanelProbe.h"
#include "PanelTestHelpers.h"
#include "PicturesViewProbe.h"

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
const fixture::Colours redGreen { juce::Colour (0xffd02020), juce::Colour (0xff20c040) };

class FavoritesViewTest : public PanelTest
{
protected:
    static juce::String excludeListText()
    {
        return "# crashed on 2026-11-02\n" + fixture::bundleFor (Behaviour::abortOnCreate).getFullPathName()
               + "\n/plugins/Other.vst3\n";
    }

    juce::StringArray resultNames (size_t from) const
    {
        juce::StringArray names;

        for (auto i = from; i < recorder->results.size(); ++i)
            names.add (recorder->results[i].presetName);

        return names;
    }

    // Clicks an act and waits for the run it starts to complete.
    void runAct (juce::Button& act)
    {
        const auto completions = recorder->completions;
        click (act);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return recorder->completions > completions
                                                              && PanelProbe::statusLabel (*panel).getText().startsWith ("Complete!"); }, 60000))
            << logMessages (*panel).joinIntoString ("\n");
        testing_support::pumpFor (100);
    }

    const FavoriteRow& rowNamed (const juce::String& name) const
    {
        for (const auto& row : PanelProbe::favoriteRows (*panel).getRows())
            if (row.name == name)
                return row;

        ADD_FAILURE() << "no row " << name;
        return PanelProbe::favoriteRows (*panel).getRows().front();
    }

    void chooseNamed (const juce::String& name)
    {
        const auto& shown = PanelProbe::favoritesView (*panel).getShownRows();

        for (size_t i = 0; i < shown.size(); ++i)
            if (PanelProbe::favoriteRows (*panel).getRows()[shown[i]].name == name)
                choose ((int) i);
    }

    // A new start of the tool over a list that will give a picture, a blank
    // picture, a failure and a skip, the panel on screen, scanned, its
    // favorites' plug-ins read: the one on the exclude list shows it before
    // any run.
    void scanMixedList()
    {
        const auto preset = [this] (const juce::String& name) { return home.home().getChildFile ("Presets/" + name + ".xml"); };
        const auto abortingPath = fixture::bundleFor (Behaviour::abortOnCreate).getFullPathName();
        writeFavorites ("FXFavorites.xml", {
            { writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, redGreen) },
            { writeFixturePreset (preset ("Flat"), Behaviour::flatEditor, redGreen) },
            { writePreset (preset ("Relative"), "Plugins/Missing.vst3") },
            { writePreset (preset ("Excluded"), abortingPath, fixture::pluginName) } });
        testing_support::writeHostFile ("Plugin-Exclude-List.txt", excludeListText());

        makePanel();
        panel->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        panel->setVisible (true);
        scan();
        showTab (1);

        // The list's last favorite is read last; the table follows a moment later.
        ASSERT_TRUE (testing_support::pumpUntil ([this] { return filter ("Excluded").getButtonText() == "Excluded 1"; }, 10000));
        EXPECT_EQ (statuses(), juce::StringArray ("skipped as excluded", "waiting", "waiting", "waiting"));
        EXPECT_EQ (column (RowColumn::plugin), juce::StringArray (fixture::pluginName, fixture::pluginName, fixture::pluginName, "Missing"));
    }

    // The mixed list's run, from a new start.
    void runMixedList()
    {
        ASSERT_NO_FATAL_FAILURE (scanMixedList());
        click (PanelProbe::generateButton (*panel));
        ASSERT_TRUE (pumpUntilComplete (60000)) << logMessages (*panel).joinIntoString ("\n");
        testing_support::pumpFor (100); // the table shows the last change on its next update
    }

    void showTab (int index)
    {
        PanelProbe::tabs (*panel).getTabbedButtonBar().getTabButton (index)->triggerClick();
        testing_support::pumpFor (50);
    }

    juce::StringArray column (RowColumn c) const
    {
        juce::StringArray texts;

        for (auto index : PanelProbe::favoritesView (*panel).getShownRows())
            texts.add (cellText (PanelProbe::favoriteRows (*panel).getRows()[index], c));

        return texts;
    }

    juce::StringArray statuses() const  { return column (RowColumn::status); }

    juce::TextButton& filter (const juce::String& name) const
    {
        for (auto* button : FavoritesViewProbe::filterButtons (PanelProbe::favoritesView (*panel)))
            if (button->getButtonText().startsWith (name))
                return *button;

        ADD_FAILURE() << "no filter " << name;
        return *FavoritesViewProbe::filterButtons (PanelProbe::favoritesView (*panel))[0];
    }

    void choose (int shownRow)
    {
        FavoritesViewProbe::table (PanelProbe::favoritesView (*panel)).selectRow (shownRow);
        testing_support::pumpFor (20);
    }

};
}

TEST_F (FavoritesViewTest, RowsFollowTheRunAndFiltersChooseThem)
{
    runMixedList();
    auto& view = PanelProbe::favoritesView (*panel);

    EXPECT_EQ (PanelProbe::tabs (*panel).getCurrentContentComponent(), &view);
    EXPECT_EQ (column (RowColumn::name), juce::StringArray ("Excluded", "Flat", "Pattern", "Relative"));
    EXPECT_EQ (statuses(), juce::StringArray ("skipped as excluded", "done blank", "done", "failed"));
    EXPECT_EQ (column (RowColumn::reason), juce::StringArray (excludedPluginReason, "", "",
                                                              "Invalid plugin path: Plugins/Missing.vst3"));
    EXPECT_EQ (column (RowColumn::list), juce::StringArray ("FX", "FX", "FX", "FX"));

    juce::StringArray labels;
    for (auto* button : FavoritesViewProbe::filterButtons (view))
        labels.add (button->getButtonText());
    EXPECT_EQ (labels, juce::StringArray ("All 4", "Waiting 0", "In work 0", "Done 1", "Blank 1", "Failed 1", "Excluded 1", "Outdated 0"));

    filter ("Failed").triggerClick();
    testing_support::pumpFor (20);
    EXPECT_EQ (column (RowColumn::name), juce::StringArray ("Relative"));

    // The chosen row shows its own lines, and only the acts that fit it are offered.
    choose (0);
    EXPECT_TRUE (FavoritesViewProbe::details (view).getText().contains ("Invalid plugin path")) << FavoritesViewProbe::details (view).getText();
    EXPECT_FALSE (FavoritesViewProbe::details (view).getText().contains ("Pattern"));
    EXPECT_TRUE (FavoritesViewProbe::generateChosenButton (view).isEnabled());
    EXPECT_FALSE (FavoritesViewProbe::makeAgainButton (view).isEnabled());
    EXPECT_FALSE (FavoritesViewProbe::allowAgainButton (view).isEnabled());

    filter ("All").triggerClick();
    testing_support::pumpFor (20);
    EXPECT_EQ (view.getChosenRows().size(), 1u) << "the choice stays across a filter";
    choose (0);
    EXPECT_TRUE (FavoritesViewProbe::allowAgainButton (view).isEnabled());
    EXPECT_EQ (entriesToAllowAgain (view.getChosenRows()),
               juce::StringArray (fixture::bundleFor (Behaviour::abortOnCreate).getFullPathName()));
    choose (2);
    EXPECT_TRUE (FavoritesViewProbe::makeAgainButton (view).isEnabled());

    // A click on a column's header sorts by it: the status backwards (the
    // order of the kinds), then the time, longest first, whichever preset
    // took longest on this machine.
    FavoritesViewProbe::table (view).getHeader().setSortColumnId ((int) RowColumn::status + 1, false);
    testing_support::pumpFor (20);
    EXPECT_EQ (column (RowColumn::name), juce::StringArray ("Excluded", "Relative", "Flat", "Pattern"));

    FavoritesViewProbe::table (view).getHeader().setSortColumnId ((int) RowColumn::seconds + 1, false);
    testing_support::pumpFor (20);
    const auto times = column (RowColumn::seconds);
    ASSERT_EQ (times.size(), 4);
    for (int i = 1; i < times.size(); ++i)
        EXPECT_GE (times[i - 1].getDoubleValue(), times[i].getDoubleValue()) << times.joinIntoString (", ");
}

// The Pictures tab shows the run's two pictures as tiles, loaded off the
// message thread; a click on a tile shows its picture, a click on that closes it.
TEST_F (FavoritesViewTest, PicturesShowTheRunsThumbnails)
{
    runMixedList();
    showTab (2);
    auto& pictures = PanelProbe::picturesView (*panel);
    auto* grid = PicturesViewProbe::viewport (pictures).getViewedComponent();
    ASSERT_NE (grid, nullptr);

    ASSERT_TRUE (testing_support::pumpUntil ([&pictures] { return PicturesViewProbe::loader (pictures).getLoadedCount() == 2; }, 10000));
    testing_support::pumpFor (50);

    const auto snapshot = grid->createComponentSnapshot (grid->getLocalBounds(), false, 1.0f);
    const auto first = gridLayoutFor (grid->getWidth()).tileBounds (0);
    const auto second = gridLayoutFor (grid->getWidth()).tileBounds (1);

    // The pattern's tile holds its two colours; the flat one's is one colour.
    const auto colourAt = [&snapshot] (juce::Point<int> p) { return snapshot.getPixelAt (p.x, p.y); };
    const auto flatTile = second.withHeight (GridLayout::pictureHeight);
    EXPECT_EQ (colourAt (flatTile.getCentre()), colourAt (flatTile.getCentre().translated (20, 10)));
    const auto patternTile = first.withHeight (GridLayout::pictureHeight);
    EXPECT_NE (colourAt (patternTile.getCentre().translated (-40, 0)), colourAt (patternTile.getCentre().translated (40, 0)));

    // Each tile's mark has its status's colour, as the legend above says.
    const auto markAt = [] (juce::Rectangle<int> tile) { return tile.withTrimmedTop (GridLayout::pictureHeight)
                                                                .removeFromLeft (GridLayout::captionHeight).getCentre(); };
    EXPECT_EQ (colourAt (markAt (first)), statusColour (FavoriteStatus::done));
    EXPECT_EQ (colourAt (markAt (second)), statusColour (FavoriteStatus::doneBlank));
    const auto legend = pictures.createComponentSnapshot ({ 0, 0, pictures.getWidth(), PicturesView::legendHeight }, false, 1.0f);
    EXPECT_EQ (legend.getPixelAt (GridLayout::gap + PicturesView::legendHeight / 2, PicturesView::legendHeight / 2),
               statusColour (FavoriteStatus::done));

    clickAt (*grid, first.getCentre());
    EXPECT_EQ (pictures.getZoomedPath(), thumbnailFolder().getChildFile ("Pattern.jpg").getFullPathName());
    EXPECT_EQ (pictures.getZoomedName(), "Pattern");

    auto* zoom = pictures.getChildComponent (pictures.getNumChildComponents() - 1);
    ASSERT_TRUE (zoom->isVisible());
    clickAt (*zoom, zoom->getLocalBounds().getCentre());
    EXPECT_FALSE (zoom->isVisible());
    EXPECT_EQ (pictures.getZoomedPath(), "");
}

// The table fits the window: its columns share the width and grow with it,
// leaving no empty column after the last; a cell its column cuts shows whole
// in its tooltip.
TEST_F (FavoritesViewTest, TheTableFitsItsWidthAndCutCellsShowWhole)
{
    runMixedList();
    auto& view = PanelProbe::favoritesView (*panel);
    auto& header = FavoritesViewProbe::table (view).getHeader();
    const auto columnsWidth = [&header]
    {
        int sum = 0;

        for (int id = 1; id <= header.getNumColumns (true); ++id)
            sum += header.getColumnWidth (id);

        return sum;
    };

    for (const auto width : { panelWidth, minimumPanelWidth, 1600 })
    {
        SCOPED_TRACE (width);
        panel->setSize (width, panelHeight);
        testing_support::pumpFor (20);
        // (The header's stretch rounds each column's share down: a pixel each at most.)
        EXPECT_LE (columnsWidth(), FavoritesViewProbe::table (view).getVisibleRowWidth());
        EXPECT_GE (columnsWidth(), FavoritesViewProbe::table (view).getVisibleRowWidth() - header.getNumColumns (true));
    }

    // At the smallest window the excluded row's status and the failure's reason are cut.
    panel->setSize (minimumPanelWidth, panelHeight);
    testing_support::pumpFor (20);
    auto& model = *FavoritesViewProbe::table (view).getTableListBoxModel();
    const auto statusColumn = (int) RowColumn::status + 1, reasonColumn = (int) RowColumn::reason + 1;
    EXPECT_EQ (model.getCellTooltip (0, statusColumn), "skipped as excluded");
    EXPECT_EQ (model.getCellTooltip (3, reasonColumn), "Invalid plugin path: Plugins/Missing.vst3");
    EXPECT_EQ (model.getCellTooltip (0, (int) RowColumn::list + 1), "") << "a text shown whole has no tooltip";
    EXPECT_EQ (model.getCellTooltip (9, statusColumn), "");

    // Every finished row shows its time, the skip's too.
    for (const auto& time : column (RowColumn::seconds))
        EXPECT_TRUE (time.endsWith (" s")) << time;
}

TEST (FavoritesViewCells, TooltipOnlyForACutText)
{
    const juce::Font font (juce::FontOptions (14.0f));
    const auto width = (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, "skipped as excluded"));
    const struct { const char* text; int cellWidth; const char* tooltip; } cases[] = {
        { "skipped as excluded", width + 8,  "" },
        { "skipped as excluded", width + 7,  "skipped as excluded" },
        { "skipped as excluded", 40,         "skipped as excluded" },
        { "",                    0,          "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (cellTooltip (c.text, font, c.cellWidth), juce::String (c.tooltip)) << c.cellWidth;
}

// Empty views say what would be there: before a scan, after a scan that
// found nothing, under a filter that shows nothing; the chosen row's pane
// with no row chosen; the Pictures tab with no picture.
TEST_F (FavoritesViewTest, EmptyViewsSayWhatWouldBeThere)
{
    EXPECT_EQ (describeEmptyTable (false, false), "No favorites scanned yet: Scan for Presets");
    EXPECT_EQ (describeEmptyTable (true, false), "No favorites in the lists");
    EXPECT_EQ (describeEmptyTable (true, true), "No favorites with this status");

    makePanel();
    panel->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    panel->setVisible (true);
    showTab (1);
    auto& view = PanelProbe::favoritesView (*panel);
    EXPECT_EQ (FavoritesViewProbe::details (view).getTextToShowWhenEmpty(), "Select a favorite to see its log lines");
    EXPECT_TRUE (FavoritesViewProbe::details (view).isEmpty());

    // Text is drawn in the middle of the empty table, and in the middle of the empty grid.
    const auto drawsInTheMiddle = [] (juce::Component& component, juce::Rectangle<int> area)
    {
        const auto picture = component.createComponentSnapshot (area, false, 1.0f);
        const auto background = picture.getPixelAt (2, 2);

        for (int x = 0; x < picture.getWidth(); ++x)
            if (picture.getPixelAt (x, picture.getHeight() / 2) != background)
                return true;

        return false;
    };

    const auto tableArea = FavoritesViewProbe::table (view).getBounds().withTrimmedTop (FavoritesViewProbe::table (view).getHeaderHeight());
    EXPECT_TRUE (drawsInTheMiddle (view, tableArea));
    showTab (2);
    EXPECT_TRUE (drawsInTheMiddle (PanelProbe::picturesView (*panel), PicturesViewProbe::viewport (PanelProbe::picturesView (*panel)).getBounds()));
    EXPECT_EQ (emptyPicturesText, "No pictures yet");
    EXPECT_EQ (zoomCloseHint, "Click anywhere to close");
}

// The acts, clicked on the rows they fit: a retry runs only the failed
// preset; allow again takes exactly the plug-in's line off the exclude list
// and sets its row waiting; make again points the favorite at a new picture
// and leaves the old one.
// After a new start, before any run, a plug-in on the exclude list can be
// allowed again from its favorite's row.
TEST_F (FavoritesViewTest, ANewStartShowsExcludedPluginsToAllowAgain)
{
    ASSERT_NO_FATAL_FAILURE (scanMixedList());
    auto& view = PanelProbe::favoritesView (*panel);
    chooseNamed ("Excluded");
    ASSERT_TRUE (FavoritesViewProbe::allowAgainButton (view).isEnabled());
    click (FavoritesViewProbe::allowAgainButton (view));
    testing_support::pumpFor (50);
    EXPECT_EQ (home.hostDirectory().getChildFile ("Plugin-Exclude-List.txt").loadFileAsString(),
               "# crashed on 2026-11-02\n/plugins/Other.vst3\n");
    EXPECT_EQ (rowNamed ("Excluded").status, FavoriteStatus::waiting);
    EXPECT_TRUE (recorder->results.empty());
}

TEST_F (FavoritesViewTest, ActsOnTheChosenRows)
{
    runMixedList();
    auto& view = PanelProbe::favoritesView (*panel);
    const auto fxList = home.hostDirectory().getChildFile ("FXFavorites.xml");

    // The success and the blank picture have theirs; the failure and the skip need one still.
    EXPECT_EQ (PanelProbe::countLabel (*panel).getText(), "Presets needing thumbnails: 2");

    // The status line says what each act did, and how its run ended.
    const auto before = recorder->results.size();
    runAct (FavoritesViewProbe::retryFailedButton (view));
    EXPECT_EQ (resultNames (before), juce::StringArray ("Relative"));
    EXPECT_EQ (rowNamed ("Relative").status, FavoriteStatus::failed);
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), "Complete! Success: 0, Failed: 1 (retried: 1 preset)");

    chooseNamed ("Excluded");
    click (FavoritesViewProbe::allowAgainButton (view));
    testing_support::pumpFor (50);
    EXPECT_EQ (home.hostDirectory().getChildFile ("Plugin-Exclude-List.txt").loadFileAsString(),
               "# crashed on 2026-11-02\n/plugins/Other.vst3\n");
    EXPECT_EQ (rowNamed ("Excluded").status, FavoriteStatus::waiting);
    const auto allowed = "Allowed again: " + fixture::bundleFor (Behaviour::abortOnCreate).getFullPathName()
                         + " (removed from Plugin-Exclude-List.txt)";
    EXPECT_TRUE (logMessages (*panel).contains (allowed));
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), allowed);

    const auto oldPicture = thumbnailFolder().getChildFile ("Pattern.jpg");
    const auto oldBytes = oldPicture.loadFileAsString();
    chooseNamed ("Pattern");
    const auto again = recorder->results.size();
    runAct (FavoritesViewProbe::makeAgainButton (view));
    ASSERT_EQ (resultNames (again), juce::StringArray ("Pattern"));

    const auto newPicture = juce::File (recorder->results.back().thumbnailPath);
    EXPECT_NE (newPicture, oldPicture);
    EXPECT_EQ (oldPicture.loadFileAsString(), oldBytes) << "the old picture is left as it was";
    expectPatternThumbnail (newPicture, redGreen);
    EXPECT_TRUE (fxList.loadFileAsString().contains ("image=\"" + newPicture.getFullPathName() + "\""));
    EXPECT_EQ (rowNamed ("Pattern").thumbnailPath, newPicture.getFullPathName());
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), "Complete! Success: 1, Failed: 0 (made again: 1 picture)");

    chooseNamed ("Flat");
    runAct (FavoritesViewProbe::generateChosenButton (view));
    EXPECT_EQ (PanelProbe::statusLabel (*panel).getText(), "Complete! Success: 1, Failed: 0 (selected: 1 preset)");
    EXPECT_EQ (PanelProbe::countLabel (*panel).getText(), "Presets needing thumbnails: 2");

}

// After a run, the preset of one picture saved again with another state: a
// new scan shows its row outdated with the reason, a filter counts it, the
// Pictures grid frames its tile, and Refresh Outdated makes exactly that
// picture again, showing the new state.
TEST_F (FavoritesViewTest, OutdatedPicturesShownAndRefreshed)
{
    const fixture::Colours blueYellow { juce::Colour (0xff2040e0), juce::Colour (0xfff0e030) };
    runMixedList();
    auto& view = PanelProbe::favoritesView (*panel);
    EXPECT_FALSE (FavoritesViewProbe::refreshOutdatedButton (view).isEnabled());
    const auto oldPicture = juce::File (rowNamed ("Pattern").thumbnailPath);
    const auto flatPicture = rowNamed ("Flat").thumbnailPath;

    writeFixturePreset (home.home().getChildFile ("Presets/Pattern.xml"), Behaviour::patternEffect, blueYellow);
    scan();
    testing_support::pumpFor (100);
    EXPECT_EQ (rowNamed ("Pattern").status, FavoriteStatus::outdated);
    EXPECT_EQ (cellText (rowNamed ("Pattern"), RowColumn::reason), "the preset was saved after its picture");
    EXPECT_EQ (rowNamed ("Flat").status, FavoriteStatus::hasPicture);
    EXPECT_EQ (filter ("Outdated").getButtonText(), "Outdated 1");
    EXPECT_TRUE (logMessages (*panel).contains ("Outdated pictures: 1"));

    click (filter ("Outdated"));
    testing_support::pumpFor (50);
    EXPECT_EQ (statuses(), juce::StringArray ("outdated"));
    EXPECT_TRUE (FavoritesViewProbe::refreshOutdatedButton (view).isEnabled());

    // The grid: Pattern's tile framed in the mark's colour, Flat's not.
    showTab (2);
    auto& pictures = PanelProbe::picturesView (*panel);
    auto* grid = PicturesViewProbe::viewport (pictures).getViewedComponent();
    ASSERT_TRUE (testing_support::pumpUntil ([&pictures] { return PicturesViewProbe::loader (pictures).getLoadedCount() >= 2; }, 10000));
    testing_support::pumpFor (50);
    const auto snapshot = grid->createComponentSnapshot (grid->getLocalBounds(), false, 1.0f);
    const auto layout = gridLayoutFor (grid->getWidth());
    const auto frameOf = [&] (size_t tile) { const auto at = layout.tileBounds (tile).getPosition().translated (1, 1);
                                             return snapshot.getPixelAt (at.x, at.y); };
    EXPECT_EQ (frameOf (0), statusColour (FavoriteStatus::outdated));
    EXPECT_NE (frameOf (1), statusColour (FavoriteStatus::outdated));

    showTab (1);
    const auto before = recorder->results.size();
    runAct (FavoritesViewProbe::refreshOutdatedButton (view));
    ASSERT_EQ (resultNames (before), juce::StringArray ("Pattern"));
    EXPECT_TRUE (logMessages (*panel).contains ("Refreshing 1 outdated picture"));

    const auto newPicture = juce::File (recorder->results.back().thumbnailPath);
    EXPECT_NE (newPicture, oldPicture);
    expectPatternThumbnail (newPicture, blueYellow);
    expectPatternThumbnail (oldPicture, redGreen);
    EXPECT_EQ (rowNamed ("Pattern").status, FavoriteStatus::done);
    EXPECT_EQ (rowNamed ("Flat").thumbnailPath, flatPicture);
    EXPECT_EQ (filter ("Outdated").getButtonText(), "Outdated 0");
    EXPECT_FALSE (FavoritesViewProbe::refreshOutdatedButton (view).isEnabled());
}
