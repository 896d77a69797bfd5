/*
 * Works out where an editor's window goes, whether the editor is ready, and how its picture is
 * obtained or its absence explained. The placement and on-screen rules are plain geometry on the
 * rectangles passed in; getEditorWindowPosition, captureWindowAt and getDisplayScaleAt read the
 * current displays from juce::Desktop and feed them to those rules. Nothing is remembered between
 * calls, so the caller has to count its captures for getBlankRetryDelay.
 */
#include "capture/ThumbnailGenerator.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace ThumbnailGenerator
{
namespace
{
constexpr int windowOffset = 50;
constexpr int gapToKeepClear = 10;
constexpr int minimumEditorSide = 50;
constexpr int minimumWindowSide = 150;

// Logical areas of all displays, the primary one first.
juce::Array<juce::Rectangle<int>> getDisplayAreas()
{
    juce::Array<juce::Rectangle<int>> areas;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        // The order matters to checkWindowOnScreen, which falls back to the first area when no
        // display holds the window's centre.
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
    // The start wins over the far edge because jmax is applied last. In an area from 0 to 1000, a
    // length of 400 gives 50, 980 gives 20, and 1100 gives -100, which is raised to 0.
    return juce::jmax (start, juce::jmin (start + windowOffset, end - length));
}
}

bool isEditorInitialised (int editorWidth, int editorHeight, juce::Rectangle<int> windowScreenBounds)
{
    // Both sides must reach the minimum within one of the two pairs: a 600 x 40 editor fails the
    // first test and passes only through its window's size.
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

namespace
{
// The places beside keepClear, in the order they are tried: right, left,
// below, above; each with the other coordinate of the usual place.
std::array<juce::Point<int>, 4> placesBeside (juce::Rectangle<int> keepClear, juce::Point<int> usual, int width, int height)
{
    // The left and above places subtract the window's own size as well, so that its far edge ends
    // 10 pixels before keepClear. With keepClear from x 500 to 900 and a width of 300, right is
    // 910 and left is 190.
    return { { { keepClear.getRight() + gapToKeepClear, usual.y },
               { keepClear.getX() - gapToKeepClear - width, usual.y },
               { usual.x, keepClear.getBottom() + gapToKeepClear },
               { usual.x, keepClear.getY() - gapToKeepClear - height } } };
}

int overlapOf (juce::Rectangle<int> window, juce::Rectangle<int> keepClear)
{
    // Rectangles that do not meet have an empty intersection, so the result is then 0.
    const auto common = window.getIntersection (keepClear);
    return common.getWidth() * common.getHeight();
}

juce::Point<int> besidePastTheEdge (juce::Rectangle<int> area, juce::Rectangle<int> keepClear, juce::Point<int> usual, int width)
{
    // Equal room goes to the right. In an area from 0 to 1000 with keepClear from 300 to 900, the
    // right has 100 and the left 300, so a window 500 wide goes to x = -210, past the left edge.
    const bool rightHasMoreRoom = area.getRight() - keepClear.getRight() >= keepClear.getX() - area.getX();
    return { rightHasMoreRoom ? keepClear.getRight() + gapToKeepClear : keepClear.getX() - gapToKeepClear - width, usual.y };
}

juce::Point<int> leastCovering (juce::Rectangle<int> area, juce::Rectangle<int> keepClear, juce::Point<int> usual,
                                int width, int height)
{
    // Starting from the usual place and replacing it only on a strictly smaller overlap means that
    // ties keep the earlier candidate.
    auto best = usual;

    for (auto place : placesBeside (keepClear, usual, width, height))
    {
        // constrainedWithin also shrinks a window larger than the area, so only its position is
        // taken; the overlap below is measured with the full size.
        place = juce::Rectangle<int> (place.x, place.y, width, height).constrainedWithin (area).getPosition();

        if (overlapOf ({ place.x, place.y, width, height }, keepClear) < overlapOf ({ best.x, best.y, width, height }, keepClear))
            best = place;
    }

    return best;
}
}

juce::Point<int> placeEditorWindowClearOf (int width, int height, std::optional<juce::Rectangle<int>> userArea,
                                           juce::Rectangle<int> keepClear, bool coveredWindowsKept)
{
    const auto usual = placeEditorWindow (width, height, userArea);
    const auto windowAt = [width, height] (juce::Point<int> place) { return juce::Rectangle<int> (place.x, place.y, width, height); };

    // Past this test userArea holds a value, which the dereference below relies on, and the usual
    // place is known to cover part of keepClear.
    if (keepClear.isEmpty() || ! userArea.has_value() || ! windowAt (usual).intersects (keepClear))
        return usual;

    const auto area = *userArea;

    for (const auto place : placesBeside (keepClear, usual, width, height))
        if (area.contains (windowAt (place)))
            return place;

    // A place past the area's edge is acceptable only when the window's pixels are kept; otherwise
    // covering a little of keepClear is preferred to losing part of the picture.
    return coveredWindowsKept ? besidePastTheEdge (area, keepClear, usual, width)
                              : leastCovering (area, keepClear, usual, width, height);
}

juce::Point<int> getEditorWindowPosition (int width, int height, juce::Rectangle<int> keepClear)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // The pointer is null when no display is known. userArea then stays empty and the window goes
    // to the fixed offset.
    const auto* display = displays.getPrimaryDisplay();

    if (! keepClear.isEmpty())
        if (const auto* showing = displays.getDisplayForRect (keepClear))
            display = showing;

    std::optional<juce::Rectangle<int>> userArea;

    if (display != nullptr)
        userArea = display->userArea;

    return placeEditorWindowClearOf (width, height, userArea, keepClear, WindowCapture::keepsCoveredWindows());
}

StepResult checkWindowOnScreen (juce::Rectangle<int> windowBounds,
                                const juce::Array<juce::Rectangle<int>>& displayAreas)
{
    // The union is tested rather than each display, so a window from x 900 to 1100 across two
    // adjoining displays, each 1000 wide, still counts as wholly on the screen.
    juce::RectangleList<int> screen;

    for (const auto& area : displayAreas)
        screen.add (area);

    if (displayAreas.isEmpty() || screen.containsRectangle (windowBounds))
        return StepResult::done();

    auto display = displayAreas.getFirst();

    for (const auto& area : displayAreas)
        if (area.contains (windowBounds.getCentre()))
            display = area;

    // Size is checked first because a window too large for its display cannot be moved wholly onto
    // it. One side is enough: 2000 x 500 fails on 1920 x 1080.
    if (windowBounds.getWidth() > display.getWidth() || windowBounds.getHeight() > display.getHeight())
        return StepResult::failure ("Editor is larger than the screen: "
                                    + describeSize (windowBounds.getWidth(), windowBounds.getHeight())
                                    + " on " + describeSize (display.getWidth(), display.getHeight()));

    return StepResult::failure ("Editor window is partly off the screen: " + describeBounds (windowBounds));
}

Expected<juce::Image> captureWindowAt (WindowCapture::WindowNumber number, juce::Rectangle<int> screenBounds)
{
    // The bounds play no part in the capture itself; they serve only to explain a failure.
    auto picture = WindowCapture::captureWindow (number);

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
    // The count includes the capture just made: blank pictures after captures 1, 2 and 3 each ask
    // for another, and the fourth is kept even when blank.
    if (! pictureLooksBlank || juce::jmax (1, capturesMade) > blankRetries)
        return std::nullopt;

    return blankRetryDelayMs;
}
}
