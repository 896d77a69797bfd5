#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Whether the tool has a display to open the plug-ins' editors on and
// capture them from; called before anything else of the GUI is touched, so
// that a start without one ends with a reason instead of a crash. The error
// line to log when it has none, which says to use a virtual display such as
// xvfb-run; nothing when it has one.
//
// On X11 the display is the one DISPLAY names, opened as JUCE opens it
// (JUCE would fall back to ":0.0" when DISPLAY is not set; the tool does not,
// nor do its workers). On macOS there always is one.
std::optional<juce::String> findDisplayProblem();
