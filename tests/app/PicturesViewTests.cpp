// The Pictures tab in a window on the virtual display, over favorites whose
// "image" names every kind of file: damaged pictures, headers that claim an
// enormous size, an empty file, a pipe, a device, a link to a pipe, a file too
// large. The window stays responsive: the tiles, the zoom and the rows say
// which cannot be read and why, and the good pictures show beside them; the
// window then closes (the loaders' threads read nothing that could wait).
#include "app/MainComponent.h"
#include "PanelProbe.h"
#include "PanelTestHelpers.h"
#include "PictureFiles.h"
#include "PicturesViewProbe.h"

using namespace queue_testing;

namespace
{
class PicturesViewTest : public PanelTest
{
protected:
    // A favorite per kind, its preset naming a plug-in no run here starts.
    void scanAFavoritePerKind()
    {
        const auto pictures = home.home().getChildFile ("Pictures");
        ASSERT_TRUE (pictures.createDirectory());
        std::vector<Favorite> favorites;

        for (const auto& kind : picture_files::kinds())
        {
            const auto picture = pictures.getChildFile (kind.name);
            ASSERT_TRUE (kind.make (picture)) << kind.name;
            const auto preset = writePreset (home.home().getChildFile ("Presets/" + presetName (kind.name) + ".xml"),
                                             "Plugins/Missing.vst3");
            // Saved before its picture was made, so that no picture here is
            // outdated and each row's reason is its picture's own.
            ASSERT_TRUE (preset.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
            favorites.push_back ({ preset, picture.getFullPathName() });
        }

        writeFavorites ("FXFavorites.xml", favorites);
        makePanel();
        panel->setSize (1000, 700);
        panel->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        panel->setVisible (true);
        scan();
        PanelProbe::tabs (*panel).getTabbedButtonBar().getTabButton (2)->triggerClick();
    }

    static juce::String presetName (const juce::String& kindName)  { return kindName.replaceCharacter ('.', '-'); }

    const FavoriteRow* rowOf (const juce::String& kindName) const
    {
        for (const auto& row : PanelProbe::favoriteRows (*panel).getRows())
            if (row.name == presetName (kindName))
                return &row;

        return nullptr;
    }

    // Where the tile of a kind's picture is in the grid, if it has one.
    std::optional<size_t> tileOf (const juce::String& kindName) const
    {
        const auto pictured = rowsWithPicture (PanelProbe::favoriteRows (*panel).getRows());

        for (size_t i = 0; i < pictured.size(); ++i)
            if (juce::File (PanelProbe::favoriteRows (*panel).getRows()[pictured[i]].thumbnailPath).getFileName() == kindName)
                return i;

        return std::nullopt;
    }
};
}

TEST_F (PicturesViewTest, SaysWhichPicturesCannotBeReadAndWhy)
{
    ASSERT_NO_FATAL_FAILURE (scanAFavoritePerKind());
    auto& pictures = PanelProbe::picturesView (*panel);
    auto* grid = PicturesViewProbe::viewport (pictures).getViewedComponent();
    ASSERT_NE (grid, nullptr);

    // A folder is no picture at all: that favorite waits for one.
    const auto kinds = picture_files::kinds();
    const auto pictured = (int) std::count_if (kinds.begin(), kinds.end(), [] (const auto& k) { return juce::String (k.name) != "folder.jpg"; });
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return PicturesViewProbe::loader (pictures).getLoadedCount() == pictured; }, 20000))
        << PicturesViewProbe::loader (pictures).getLoadedCount() << " of " << pictured;
    testing_support::pumpFor (50);

    const auto layout = gridLayoutFor (grid->getWidth());
    const auto snapshot = grid->createComponentSnapshot (grid->getLocalBounds(), false, 1.0f);

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        const auto* row = rowOf (kind.name);
        ASSERT_NE (row, nullptr);
        const auto tile = tileOf (kind.name);

        if (juce::String (kind.name) == "folder.jpg")
        {
            EXPECT_FALSE (tile.has_value());
            EXPECT_EQ (row->status, FavoriteStatus::waiting);
            continue;
        }

        ASSERT_TRUE (tile.has_value());
        const auto* loaded = PicturesViewProbe::loader (pictures).get (row->thumbnailPath);
        ASSERT_NE (loaded, nullptr);
        EXPECT_EQ (loaded->getReason(), kind.reason != nullptr ? juce::String (kind.reason) : juce::String());
        EXPECT_EQ (row->reason, kind.reason != nullptr ? unreadablePictureText (kind.reason) : juce::String());

        // A picture's tile shows its colours; an unreadable one's shows its text
        // in orange on black.
        const auto area = layout.tileBounds (*tile).withHeight (GridLayout::pictureHeight);
        bool orange = false, coloured = false;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = snapshot.getPixelAt (x, y);
                orange = orange || (c.getRed() > 200 && c.getGreen() > 100 && c.getGreen() < 200 && c.getBlue() < 60);
                coloured = coloured || (c.getRed() > 100 && c.getGreen() < 60) || (c.getBlue() > 100 && c.getRed() < 60);
            }

        EXPECT_EQ (orange, kind.reason != nullptr);
        EXPECT_EQ (coloured, kind.reason == nullptr);

        // The zoom loads the picture off the message thread and says the same.
        clickAt (*grid, layout.tileBounds (*tile).getCentre());
        EXPECT_EQ (pictures.getZoomedPath(), row->thumbnailPath);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return PicturesViewProbe::zoomLoader (pictures).get (row->thumbnailPath) != nullptr; }, 10000));
        const auto* zoomed = PicturesViewProbe::zoomLoader (pictures).get (row->thumbnailPath);
        EXPECT_EQ (zoomed->getReason(), loaded->getReason());
        EXPECT_TRUE (! *zoomed || (*zoomed)->getWidth() == 600 || (*zoomed)->getHeight() == 300);

        auto* zoom = pictures.getChildComponent (pictures.getNumChildComponents() - 1);
        ASSERT_TRUE (zoom->isVisible());
        clickAt (*zoom, zoom->getLocalBounds().getCentre());
        EXPECT_FALSE (zoom->isVisible());
    }

    // The Favorites tab shows the same reasons in the rows.
    PanelProbe::tabs (*panel).getTabbedButtonBar().getTabButton (1)->triggerClick();
    testing_support::pumpFor (50);
    EXPECT_TRUE (PanelProbe::favoritesView (*panel).isShowing());
}
