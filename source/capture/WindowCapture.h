#pragma once

#include "files/Expected.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace juce { class Component; }

// The platform's screen capture: which windows are on screen, and the pixels
// of one of them or of an area of the screen. Coordinates are global screen
// coordinates with the origin at the top left of the primary display, in the
// same logical units as juce::Component::getScreenBounds. Pictures come back
// in the display's own pixels (logical units times the display's scale),
// except a macOS window capture, which has one pixel per logical unit. A
// window capture that gives no picture says why; an area capture gives a
// null image (nothing on screen there, or the window system refused).
namespace WindowCapture
{
    // The platform's number for a window: the X11 window id, or the
    // CoreGraphics window number. 0 names no window.
    using WindowNumber = juce::uint32;

    struct OnScreenWindow
    {
        juce::Rectangle<int> bounds;   // truncated towards zero where the platform gives fractions
        WindowNumber number = 0;
    };

    // The windows on screen, topmost first. On X11 these are the mapped
    // top-level windows (direct children of the root); override-redirect
    // windows such as borderless JUCE windows are among them, and windows
    // managed by a window manager appear as their frames.
    std::vector<OnScreenWindow> getOnScreenWindows();

    // The number of a JUCE window's native window, or 0 when it has none.
    WindowNumber getWindowNumber (juce::Component& topLevelWindow);

    // Asks the window system to keep the whole of a top-level window's
    // pixels, those beyond the screen's edges included, for captureWindow.
    // Call it once the window is on the desktop (it has its native window)
    // and before it is first shown, so that its first paint is kept too. True
    // when the pixels are kept: on X11 through the Composite extension's
    // off-screen storage of the window (CompositeRedirectAutomatic; the
    // server still shows the window as before), on macOS always (the window
    // server keeps every window's own backing store). False where only the
    // part on the screen can be captured (an X server without Composite).
    bool keepWholeWindow (juce::Component& topLevelWindow);

    // True when every window's pixels can be kept (keepWholeWindow), so that
    // windows may cover each other and each still be captured whole: several
    // editors can then be on screen at once.
    bool keepsCoveredWindows();

    // The window alone, including what its child windows draw, as an ARGB
    // image of the whole window, or why there is no picture, in the window
    // system's terms ("no window id", "window 0x1e00007 is not mapped", ...).
    // A window whose pixels are kept (keepWholeWindow) is captured whole
    // wherever it is; any other window only when it lies wholly on the
    // screen, never a cut picture.
    Expected<juce::Image> captureWindow (WindowNumber number);

    // Sends the window server what JUCE has asked of its windows so far (a
    // new size or place, paints) and returns once the server has carried it
    // out, so that the window list and the captures see the windows as JUCE
    // last set them. Returns true when a resized window still needs a moment
    // before a capture shows it: on X11 a window's new area is drawn only
    // when the event loops of its owners (JUCE, and any plug-in drawing in a
    // window of its own inside it) have seen the change. False where the
    // capture may follow at once.
    bool pushWindowChanges();

    // Everything the screen shows in the area, as an ARGB image covering the
    // whole area; parts beyond the screen stay transparent black, and an area
    // wholly off screen gives no picture.
    juce::Image captureArea (juce::Rectangle<int> area);
}
