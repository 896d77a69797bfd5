#pragma once

#include "app/ExcludedView.h"

// The Excluded tab's widgets, for the tests that click them and read what
// they show.
struct ExcludedViewProbe
{
    static juce::TextButton& allowAgainButton (ExcludedView& view)  { return view.allowAgainButton; }
    static juce::ListBox& list (ExcludedView& view)                 { return view.list; }
};
