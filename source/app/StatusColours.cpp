/*
 * Gives each favorite status one fixed colour, shared by the tiles' marks, their legend and the
 * outdated frame.
 */
#include "app/StatusColours.h"

juce::Colour statusColour (FavoriteStatus status)
{
    switch (status)
    {
        case FavoriteStatus::failed:    return juce::Colours::indianred;
        case FavoriteStatus::doneBlank: return juce::Colours::orange;
        case FavoriteStatus::excluded:  return juce::Colours::grey;
        case FavoriteStatus::done:      return juce::Colours::lightgreen;
        case FavoriteStatus::inWork:    return juce::Colours::skyblue;
        case FavoriteStatus::outdated:  return juce::Colours::gold;
        case FavoriteStatus::waiting:
        case FavoriteStatus::hasPicture: break;
    }

    // Kept outside the switch, which has no default, so a compiler can warn of an unlisted status.
    return juce::Colours::lightgrey;
}
