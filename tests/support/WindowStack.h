#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The X server's stack of top-level windows, read as one moment: the server
// is grabbed while every window's map state and geometry are read, so no
// window can be mapped, moved or raised between two of the readings.
namespace window_stack
{
struct StackedWindow
{
    unsigned long id = 0;
    juce::Rectangle<int> bounds;   // including the border
    bool viewable = false;         // mapped, with every ancestor mapped
};

// The children of the root window, bottom first; an empty list when no
// display can be opened ($DISPLAY).
std::vector<StackedWindow> sample();

// The viewable windows of a sample, other than the one given, whose area
// meets that window's area (the window not viewable in the sample: none).
std::vector<StackedWindow> viewableMeeting (const std::vector<StackedWindow>& stack, unsigned long window);
}
