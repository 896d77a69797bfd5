#pragma once

#include "app/FavoriteRows.h"

#include <juce_graphics/juce_graphics.h>

// The colour of each favorite status, as the Favorites table writes the
// status and the Pictures tiles mark it: failed red, done blank orange,
// skipped as excluded grey, done green, in work blue, waiting and has
// picture light grey.
juce::Colour statusColour (FavoriteStatus status);
