/*
 * Works out where an editor's window opens, whether the editor is ready and why a capture gave no
 * picture. Placement and the on-screen check are arithmetic on the rectangles passed in;
 * getEditorWindowPosition, captureWindowAt and getDisplayScaleAt read JUCE's current displays for
 * them. A capture is tried first, and the geometry is consulted only to explain a refusal. Nothing
 * is kept between calls, so the caller counts its captures and hands the count to
 * getBlankRetryDelay.
 */
#include "capture/ThumbnailGenerator.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ThumbnailGenerator
{
namespace
{
constexpr int windowOffset = 50;
constexpr int minimumEditorSide = 50;
constexpr int minimumWindowSide = 150;

// Logical areas of all displays, the primary one first.
juce::Array<juce::Rectangle<int>> getDisplayAreas()
{
    juce::Array<juce::Rectangle<int>> areas;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        if (display.isMain)
            areas.insert (0, display.totalArea);
        else
            areas.add (display.totalArea);
    }

    return areas;
}

// From the offset corner, back towards the area's start only as far as the
// far edge needs.
int placeAlong (int start, int end, int length)
{
    // The outer jmax has the last word, so an oversized window keeps its left or top edge in the
    // area. In an area from 0 to 1000, a length of 300 gives 50, 980 gives 20, and 1200 gives 0
    // instead of -200.
    return juce::jmax (start, juce::jmin (start + windowOffset, end - length));
}
}

bool isEditorInitialised (int editorWidth, int editorHeight, juce::Rectangle<int> windowScreenBounds)
{
    // Both sides must pass within the same test: an editor reporting 400 x 30 counts only if its
    // window reaches 150 x 150.
    return (editorWidth >= minimumEditorSide && editorHeight >= minimumEditorSide)
        || (windowScreenBounds.getWidth() >= minimumWindowSide && windowScreenBounds.getHeight() >= minimumWindowSide);
}

juce::String getInitialisationFailureMessage (int editorWidth, int editorHeight)
{
    return "Plugin editor failed to initialize (size: " + describeSize (editorWidth, editorHeight) + ")";
}

juce::String describeSize (int width, int height)
{
    return juce::String (width) + "x" + juce::String (height);
}

juce::String describeBounds (juce::Rectangle<int> bounds)
{
    return juce::String (bounds.getX()) + "," + juce::String (bounds.getY()) + " size: "
           + describeSize (bounds.getWidth(), bounds.getHeight());
}

juce::Point<int> placeEditorWindow (int width, int height, std::optional<juce::Rectangle<int>> userArea)
{
    if (! userArea.has_value())
        return { windowOffset, windowOffset };

    return { placeAlong (userArea->getX(), userArea->getRight(), width),
             placeAlong (userArea->getY(), userArea->getBottom(), height) };
}

juce::Point<int> getEditorWindowPosition (int width, int height)
{
    std::optional<juce::Rectangle<int>> userArea;

    if (const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = primary->userArea;

    return placeEditorWindow (width, height, userArea);
}

StepResult checkWindowOnScreen (juce::Rectangle<int> windowBounds,
                                const juce::Array<juce::Rectangle<int>>& displayAreas)
{
    juce::RectangleList<int> screen;

    for (const auto& area : displayAreas)
        screen.add (area);

    // Testing against the union lets a window straddle two adjoining displays. The empty list is
    // handled first because an empty region contains no window, and getFirst below needs an entry.
    if (displayAreas.isEmpty() || screen.containsRectangle (windowBounds))
        return StepResult::done();

    auto display = displayAreas.getFirst();

    for (const auto& area : displayAreas)
        if (area.contains (windowBounds.getCentre()))
            display = area;

    // Size is judged before place, since no move could bring an oversized window wholly onto that
    // display.
    if (windowBounds.getWidth() > display.getWidth() || windowBounds.getHeight() > display.getHeight())
        return StepResult::failure ("Editor is larger than the screen: "
                                    + describeSize (windowBounds.getWidth(), windowBounds.getHeight())
                                    + " on " + describeSize (display.getWidth(), display.getHeight()));

    return StepResult::failure ("Editor window is partly off the screen: " + describeBounds (windowBounds));
}

Expected<juce::Image> captureWindowAt (WindowCapture::WindowNumber number, juce::Rectangle<int> screenBounds)
{
    auto picture = WindowCapture::captureWindow (number);

    // Returning before the bounds are checked lets a window with kept pixels succeed even beyond
    // the screen's edge.
    if (picture)
        return picture;

    // A window beyond the screen's edges whose pixels are not kept: where it
    // is says more than the window system's refusal.
    if (const auto onScreen = checkWindowOnScreen (screenBounds, getDisplayAreas()); ! onScreen)
        return Expected<juce::Image>::failure (onScreen.getReason());

    return Expected<juce::Image>::failure ("Could not capture the editor's own window: " + picture.getReason());
}

double getDisplayScaleAt (juce::Rectangle<int> screenBounds)
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (screenBounds.getCentre()))
        return display->scale;

    return 1.0;
}

std::optional<int> getBlankRetryDelay (bool pictureLooksBlank, int capturesMade)
{
    // With blankRetries at 3, a blank picture after capture 1, 2 or 3 returns 500; after capture 4
    // it is kept.
    if (! pictureLooksBlank || juce::jmax (1, capturesMade) > blankRetries)
        return std::nullopt;

    return blankRetryDelayMs;
}
}
