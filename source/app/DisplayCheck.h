#pragma once

#include "files/Expected.h"

// Whether the tool has a display to open the plug-ins' editors on and
// capture them from; called before anything else of the GUI is touched, so
// that a start without one ends with a reason instead of a crash. Done when
// it has one; else a failure whose reason is the error line to log, which
// says to use a virtual display such as xvfb-run.
//
// On X11 the display is the one DISPLAY names, opened as JUCE opens it
// (JUCE would fall back to ":0.0" when DISPLAY is not set; the tool does not,
// nor do its workers). On macOS there always is one.
StepResult checkDisplay();
