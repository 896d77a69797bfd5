#pragma once

#include "app/FavoriteRows.h"

#include <juce_graphics/juce_graphics.h>

// The colour of each favorite status, as the Favorites table writes the
// status and the Pictures tiles mark it (and frame an outdated picture):
// failed red, done blank orange, skipped as excluded grey, done green, in
// work blue, outdated gold, waiting and has picture light grey.
juce::Colour statusColour (FavoriteStatus status);
