#pragma once

#include "app/FavoriteRows.h"
#include "app/PictureLoader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Where the tiles of a grid of pictures lie: tiles of tileWidth x tileHeight
// (a 2:1 picture above a caption), gap apart and from the edges, as many in
// a row as the width takes (at least one).
struct GridLayout
{
    static constexpr int tileWidth = 200, pictureHeight = 100, captionHeight = 20, gap = 8;
    static constexpr int tileHeight = pictureHeight + captionHeight;

    int columns = 1;

    juce::Rectangle<int> tileBounds (size_t index) const;

    // The height that count tiles take.
    int heightFor (size_t count) const;

    // The places of the tiles that touch an area, within count tiles.
    juce::Range<int> tilesIn (juce::Rectangle<int> area, size_t count) const;
};

GridLayout gridLayoutFor (int width);

// The places in rows of the favorites with a picture now, in the rows' order.
std::vector<size_t> rowsWithPicture (const std::vector<FavoriteRow>& rows);

// The statuses a tile can have, in the order the legend of the marks names
// them, the texts under an empty grid and under an enlarged picture.
inline constexpr FavoriteStatus tileStatuses[] = { FavoriteStatus::done, FavoriteStatus::doneBlank, FavoriteStatus::outdated,
                                                   FavoriteStatus::hasPicture };
inline const juce::String emptyPicturesText ("No pictures yet");
inline const juce::String zoomCloseHint ("Click anywhere to close");

// The Pictures tab: the favorites' thumbnails as a grid of tiles with the
// favorite's name and a mark of its status coloured as the table colours
// the status (StatusColours), a legend of the marks above, loaded off the
// message thread (PictureLoader); a click on a tile shows its picture at
// full size with the favorite's name, and a click on that closes it.
class PicturesView : public juce::Component,
                     private juce::AsyncUpdater
{
public:
    explicit PicturesView (const FavoriteRows& rowsToShow);
    ~PicturesView() override;

    void rowsChanged()  { triggerAsyncUpdate(); }
    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    // The picture shown at full size and its favorite's name, if any, for tests.
    const juce::String& getZoomedPath() const noexcept;
    const juce::String& getZoomedName() const noexcept;

    static constexpr int legendHeight = 22;

    // A tile's picture could not be read: its path and why.
    std::function<void (const juce::String& path, const juce::String& why)> onUnreadable;

private:
    // Lets the tests reach the grid's viewport and the tiles' and the zoom's
    // loaders (tests/support/PicturesViewProbe.h).
    friend struct PicturesViewProbe;

    juce::Viewport viewport;
    // Cached tiles beyond what a screen of them shows go when no longer in view.
    PictureLoader loader { GridLayout::tileWidth, GridLayout::pictureHeight, 400 };

    class Grid;
    class Zoom;

    // The zoom's loader, for the probe: Zoom is known only where it is defined.
    PictureLoader& getZoomLoader() noexcept;

    void handleAsyncUpdate() override;

    const FavoriteRows& rows;
    std::unique_ptr<Grid> grid;
    std::unique_ptr<Zoom> zoom;

    JUCE_DECLARE_NON_COPYABLE (PicturesView)
};
