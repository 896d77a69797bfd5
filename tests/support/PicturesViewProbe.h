#pragma once

#include "app/PicturesView.h"

// The Pictures tab's insides, for the tests that look at the grid and wait
// for the pictures its loaders read.
struct PicturesViewProbe
{
    static juce::Viewport& viewport (PicturesView& view)        { return view.viewport; }
    static PictureLoader& loader (PicturesView& view)           { return view.loader; }
    static PictureLoader& zoomLoader (PicturesView& view)       { return view.getZoomLoader(); }
};
