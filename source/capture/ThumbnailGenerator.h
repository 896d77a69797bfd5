#pragma once

#include "capture/WindowCapture.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

// How the editor's window is placed and captured: where it goes, whether it
// is ready, why a capture failed, and when a blank picture is captured again.
// The picture work after the capture is ThumbnailPicture's. The preset's
// capture step (PresetRunner) calls these and reports what they return.
namespace ThumbnailGenerator
{
    // An editor under 50 pixels in a side has not finished initialising,
    // unless its window on screen is at least 150 x 150.
    bool isEditorInitialised (int editorWidth, int editorHeight, juce::Rectangle<int> windowScreenBounds);
    juce::String getInitialisationFailureMessage (int editorWidth, int editorHeight);

    // A size as the log and the failure messages write it: "<width>x<height>".
    juce::String describeSize (int width, int height);

    // A window's place and size as the log writes them: "<x>,<y> size: <width>x<height>".
    juce::String describeBounds (juce::Rectangle<int> bounds);

    // Where the editor's window of this size goes: 50 pixels right of and
    // below the top-left corner of the user area; where the window would reach
    // past the area's right or bottom edge from there, moved left or up just
    // enough to end at that edge, but never past the area's left or top edge
    // (a window larger than the area starts there and reaches past the other
    // edge). Without a user area (no display), (50, 50).
    juce::Point<int> placeEditorWindow (int width, int height, std::optional<juce::Rectangle<int>> userArea);

    // Where the editor's window of this size goes so that it covers no part
    // of keepClear (the tool's own window), in the user area of the display
    // that shows keepClear: placeEditorWindow's place when the window there
    // keeps clear of it (always, with no keepClear or no user area); else, 10 pixels from
    // keepClear's right, left, bottom or top edge (the first that fits), with
    // the other coordinate as placeEditorWindow gives it, wholly in the area.
    // Where no such place fits in the area: when covered windows are kept
    // (WindowCapture::keepsCoveredWindows, so also a window reaching past the
    // screen's edge is captured whole), beside keepClear on its side with
    // more room, past the area's edge as far as it must; else (only what the
    // screen shows can be captured) the place in the area that covers the
    // least of keepClear.
    juce::Point<int> placeEditorWindowClearOf (int width, int height, std::optional<juce::Rectangle<int>> userArea,
                                               juce::Rectangle<int> keepClear, bool coveredWindowsKept);

    // placeEditorWindowClearOf with the displays as they are now (the
    // primary one's user area when keepClear is empty or on no display) and
    // the window capture's own word on covered windows.
    juce::Point<int> getEditorWindowPosition (int width, int height, juce::Rectangle<int> keepClear);

    // Whether the screen shows all of a window at these bounds, given every
    // display's whole area (the screen is their union; the first is the
    // primary display): done when the window lies wholly on the screen (or
    // no display is known); else a failure with "Editor is larger than the
    // screen: <W>x<H> on <SW>x<SH>" when it is wider or taller than the
    // display that holds its centre (the primary display when none does), or
    // "Editor window is partly off the screen: <X>,<Y> size: <W>x<H>". All in
    // logical units.
    StepResult checkWindowOnScreen (juce::Rectangle<int> windowBounds,
                                    const juce::Array<juce::Rectangle<int>>& displayAreas);

    // The whole window, which lies at these screen bounds, captured alone by
    // its own number (never a cut picture), or why there is no picture:
    // checkWindowOnScreen's reason, with the displays as they are now, when
    // the window does not lie wholly on the screen, else "Could not capture
    // the editor's own window: " and the window capture's reason. Never the
    // screen's area at those bounds: editors may cover each other, so with
    // several at once that area may show another one (and at any time
    // another program's window of the same size), whose picture would pass
    // for this editor's.
    Expected<juce::Image> captureWindowAt (WindowCapture::WindowNumber number, juce::Rectangle<int> screenBounds);

    // Scale of the display holding the centre of the bounds (the nearest
    // display when none does), or 1 without displays.
    double getDisplayScaleAt (juce::Rectangle<int> screenBounds);

    // An editor may still be drawing when the settling wait ends (a toolkit
    // that paints from its own timers, or one that starts late): a blank
    // picture is captured again a few times before it is kept.
    inline constexpr int blankRetries = 3;
    inline constexpr int blankRetryDelayMs = 500;

    // Whether to capture again, given whether the picture just captured looks
    // blank and how many captures of this editor were made so far, that one
    // included (1 after the first). Returns the wait in milliseconds before the
    // next capture (blankRetryDelayMs), or std::nullopt to keep this picture:
    // it is not blank, or blankRetries captures followed the first already
    // (so at most 1 + blankRetries captures, blankRetries x blankRetryDelayMs
    // of extra waiting). A count below 1 is taken as 1.
    std::optional<int> getBlankRetryDelay (bool pictureLooksBlank, int capturesMade);
}
