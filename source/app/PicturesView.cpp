/*
 * Shows the favorites that have a picture as tiles in a scrolling viewport, with one picture
 * enlarged on top after a click. A change of rows or of size ends in handleAsyncUpdate, which
 * lists the places of the pictured rows and gives them to Grid with the usable width. Grid's paint
 * tells the loader which paths are in view and draws what has arrived; the loader's onLoaded then
 * repaints the tiles concerned. Grid keeps places in the shared rows, not copies, so its list must
 * follow each change of the rows.
 */
#include "app/PicturesView.h"
#include "app/StatusColours.h"

juce::Rectangle<int> GridLayout::tileBounds (size_t index) const
{
    // With 3 columns, index 7 is column 1 of row 2, so its tile starts at x = 8 + 208 = 216 and y
    // = 8 + 2 * 128 = 264.
    const auto column = (int) (index % (size_t) columns);
    const auto row = (int) (index / (size_t) columns);
    return { gap + column * (tileWidth + gap), gap + row * (tileHeight + gap), tileWidth, tileHeight };
}

int GridLayout::heightFor (size_t count) const
{
    // Rounds up, so a part-filled last row counts: 7 tiles in 3 columns make 3 rows, 392 high. No
    // tiles leave just the gap.
    const auto rowsOfTiles = (int) ((count + (size_t) columns - 1) / (size_t) columns);
    return gap + rowsOfTiles * (tileHeight + gap);
}

juce::Range<int> GridLayout::tilesIn (juce::Rectangle<int> area, size_t count) const
{
    // The gap below a row counts as part of that row, and whole rows are taken whatever the area's
    // x, so a caller that needs an exact hit must still test tileBounds.
    const auto firstRow = juce::jmax (0, (area.getY() - gap) / (tileHeight + gap));
    const auto lastRow = juce::jmax (0, (area.getBottom() - gap) / (tileHeight + gap));
    const auto end = juce::jmin ((int) count, (lastRow + 1) * columns);
    // The start is held to the end, so an area below the last tile gives an empty range.
    return { juce::jmin (firstRow * columns, end), end };
}

GridLayout gridLayoutFor (int width)
{
    // A width of 640 gives 632 / 208 = 3 columns. The minimum of 1 also keeps the divisions by
    // columns in GridLayout from dividing by zero.
    return { juce::jmax (1, (width - GridLayout::gap) / (GridLayout::tileWidth + GridLayout::gap)) };
}

std::vector<size_t> rowsWithPicture (const std::vector<FavoriteRow>& rows)
{
    std::vector<size_t> pictured;

    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].thumbnailPath.isNotEmpty() && hasPictureNow (rows[i]))
            pictured.push_back (i);

    return pictured;
}

// A loaded picture centred in an area, or the text that says why it could not be read.
static void drawPicture (juce::Graphics& g, const Expected<juce::Image>& picture, juce::Rectangle<int> area)
{
    if (picture)
    {
        // Drawn at its own size, not scaled, so the picture must already fit the area.
        if (picture->isValid())
            g.drawImageAt (*picture, area.getCentreX() - picture->getWidth() / 2, area.getCentreY() - picture->getHeight() / 2);

        return;
    }

    g.setColour (juce::Colours::orange);
    g.setFont (13.0f);
    g.drawFittedText (unreadablePictureText (picture.getReason()), area.reduced (6), juce::Justification::centred, 5);
}

//==============================================================================
// The tiles; it paints only those in view, and asks the loader for those only.
class PicturesView::Grid : public juce::Component
{
public:
    Grid (PicturesView& ownerView) : owner (ownerView) {}

    void paint (juce::Graphics& g) override
    {
        const auto area = g.getClipBounds();
        const auto range = layout.tilesIn (area, shown.size());
        // A set, so favorites that share a thumbnail path ask for it once.
        std::set<juce::String> inView;

        for (auto i = range.getStart(); i < range.getEnd(); ++i)
            inView.insert (rowAt ((size_t) i).thumbnailPath);

        owner.loader.setWanted (std::move (inView));

        for (auto i = range.getStart(); i < range.getEnd(); ++i)
            paintTile (g, (size_t) i);
    }

    void mouseUp (const juce::MouseEvent& event) override
    {
        // Narrows the search to the rows at the click's height; the contains test then picks the
        // tile, and a click in a gap opens nothing.
        const auto range = layout.tilesIn ({ event.x, event.y, 1, 1 }, shown.size());

        for (auto i = range.getStart(); i < range.getEnd(); ++i)
            if (layout.tileBounds ((size_t) i).contains (event.getPosition()) && onTileClicked != nullptr)
                onTileClicked (rowAt ((size_t) i).thumbnailPath, rowAt ((size_t) i).name);
    }

    void show (std::vector<size_t> rowsShown, int width)
    {
        shown = std::move (rowsShown);
        // The columns must be known before heightFor is called, as the height depends on them.
        layout = gridLayoutFor (width);
        setSize (width, layout.heightFor (shown.size()));
        // setSize repaints nothing when the size is unchanged, yet the rows may differ.
        repaint();
    }

    void repaintPicture (const juce::String& path)
    {
        // Goes through all tiles without stopping at a match, since several may show the same
        // path.
        for (size_t i = 0; i < shown.size(); ++i)
            if (rowAt (i).thumbnailPath == path)
                repaint (layout.tileBounds (i));
    }

    std::function<void (const juce::String& path, const juce::String& name)> onTileClicked;

    bool isEmpty() const noexcept  { return shown.empty(); }

private:
    // Holds only while the rows keep the length and order they had at the last show.
    const FavoriteRow& rowAt (size_t i) const  { return owner.rows.getRows()[shown[i]]; }

    void paintTile (juce::Graphics& g, size_t i)
    {
        const auto& row = rowAt (i);
        auto tile = layout.tileBounds (i);
        // Takes the picture's part off tile, which leaves the 20 pixel caption strip for the mark
        // and the name.
        const auto pictureArea = tile.removeFromTop (GridLayout::pictureHeight);
        g.setColour (juce::Colours::black);
        g.fillRect (pictureArea);

        if (const auto* picture = owner.loader.get (row.thumbnailPath))
            drawPicture (g, *picture, pictureArea);

        // An outdated picture is framed as well, so that it stands out of a full grid.
        if (row.status == FavoriteStatus::outdated)
        {
            g.setColour (statusColour (row.status));
            g.drawRect (pictureArea, 3);
        }

        const auto mark = tile.removeFromLeft (GridLayout::captionHeight).reduced (5).toFloat();
        g.setColour (statusColour (row.status));
        g.fillEllipse (mark);
        g.setColour (juce::Colours::lightgrey);
        g.setFont (13.0f);
        g.drawText (row.name, tile, juce::Justification::centredLeft, true);
    }

    PicturesView& owner;
    GridLayout layout;
    std::vector<size_t> shown;
};

//==============================================================================
// The picture at full size with the favorite's name above it and how to
// close it below, loaded off the message thread as the tiles are: a picture
// file may be large, and reading it must never hold up the window.
class PicturesView::Zoom : public juce::Component
{
public:
    Zoom()
    {
        loader.onLoaded = [this] (const juce::String& loadedPath)
        {
            // A picture that arrives after another was chosen causes no repaint.
            if (loadedPath == path)
                repaint();
        };
    }

    void show (const juce::String& pathToShow, const juce::String& nameToShow)
    {
        path = pathToShow;
        name = nameToShow;
        loader.setWanted ({ path });
        // An empty path hides the zoom, which is how mouseUp closes it.
        setVisible (path.isNotEmpty());
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black.withAlpha (0.85f));
        const auto pictureArea = getLocalBounds().withSizeKeepingCentre (600, 300);

        if (const auto* picture = path.isEmpty() ? nullptr : loader.get (path))
            drawPicture (g, *picture, pictureArea);

        g.setColour (juce::Colours::white);
        g.setFont (16.0f);
        // The 30 pixels right above the picture: in a view 600 high the picture spans 150 to 450,
        // the name 120 to 150 and the hint 450 to 480.
        g.drawText (name, pictureArea.withBottom (pictureArea.getY()).withTop (0).removeFromBottom (30),
                    juce::Justification::centred, true);
        g.setColour (juce::Colours::grey);
        g.setFont (13.0f);
        g.drawText (zoomCloseHint, pictureArea.withTop (pictureArea.getBottom()).withHeight (30), juce::Justification::centred, true);
    }

    void mouseUp (const juce::MouseEvent&) override  { show ({}, {}); }

    juce::String path, name;
    PictureLoader loader { 600, 300, 1 }; // a picture this size is 720 KB
};

//==============================================================================
PicturesView::PicturesView (const FavoriteRows& rowsToShow)
    : rows (rowsToShow), grid (std::make_unique<Grid> (*this)), zoom (std::make_unique<Zoom>())
{
    // False leaves ownership with the grid pointer; the viewport must not delete it too.
    viewport.setViewedComponent (grid.get(), false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
    // Added hidden, and after the viewport so that it lies over the grid once shown.
    addChildComponent (*zoom);

    grid->onTileClicked = [this] (const juce::String& path, const juce::String& name) { zoom->show (path, name); };
    loader.onLoaded = [this] (const juce::String& path)
    {
        grid->repaintPicture (path);

        // The tile shows the reason itself; this passes the failure on to the owner as well.
        if (const auto* picture = loader.get (path); picture != nullptr && ! *picture && onUnreadable != nullptr)
            onUnreadable (path, picture->getReason());
    };
}

// Defined here because deleting Grid and Zoom needs their full definitions.
PicturesView::~PicturesView() = default;

void PicturesView::resized()
{
    viewport.setBounds (getLocalBounds().withTrimmedTop (legendHeight));
    zoom->setBounds (getLocalBounds());
    // Called directly so the tiles fit the new width at once, and after setBounds because it reads
    // the viewport's width.
    handleAsyncUpdate();
}

// The legend of the tiles' marks above the grid, and what an empty grid
// would show.
void PicturesView::paint (juce::Graphics& g)
{
    auto legend = getLocalBounds().removeFromTop (legendHeight).reduced (GridLayout::gap, 0);
    g.setFont (13.0f);

    for (const auto status : tileStatuses)
    {
        g.setColour (statusColour (status));
        g.fillEllipse (legend.removeFromLeft (legendHeight).reduced (5).toFloat());
        g.setColour (juce::Colours::lightgrey);
        g.drawText (statusText (status), legend.removeFromLeft (110), juce::Justification::centredLeft, true);
    }
}

void PicturesView::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children, so it must stay away while the zoom covers the view.
    if (! grid->isEmpty() || zoom->isVisible())
        return;

    g.setColour (juce::Colours::grey);
    g.setFont (15.0f);
    g.drawText (emptyPicturesText, viewport.getBounds(), juce::Justification::centred, true);
}

const juce::String& PicturesView::getZoomedName() const noexcept
{
    return zoom->name;
}

const juce::String& PicturesView::getZoomedPath() const noexcept
{
    return zoom->path;
}

PictureLoader& PicturesView::getZoomLoader() noexcept
{
    return zoom->loader;
}

// A picture made again has a new path, so a cached picture never goes stale.
void PicturesView::handleAsyncUpdate()
{
    grid->show (rowsWithPicture (rows.getRows()), juce::jmax (0, viewport.getMaximumVisibleWidth()));
    // Repaints the view itself too, as the text for an empty grid may have to appear or go.
    repaint();
}
