#include "capture/WindowCapture.h"

#if JUCE_MAC

#include <CoreGraphics/CoreGraphics.h>

namespace WindowCapture
{
namespace
{
// Takes ownership of the picture and releases it on every path.
juce::Image toImage (CGImageRef picture)
{
    if (picture == nullptr)
        return {};

    const auto width  = (int) CGImageGetWidth (picture);
    const auto height = (int) CGImageGetHeight (picture);
    juce::Image image;

    if (width > 0 && height > 0)
    {
        image = juce::Image (juce::Image::ARGB, width, height, true);
        bool drawn = false;

        {
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            auto colourSpace = CGColorSpaceCreateDeviceRGB();
            auto context = CGBitmapContextCreate (pixels.data, (size_t) width, (size_t) height, 8, (size_t) pixels.lineStride,
                                                  colourSpace, kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);

            if (context != nullptr)
            {
                CGContextDrawImage (context, CGRectMake (0, 0, width, height), picture);
                CGContextRelease (context);
                drawn = true;
            }

            CGColorSpaceRelease (colourSpace);
        }

        // Without a context nothing was drawn, and the cleared image would
        // pass for a black picture of the window.
        if (! drawn)
            image = {};
    }

    CGImageRelease (picture);
    return image;
}
}

std::vector<OnScreenWindow> getOnScreenWindows()
{
    std::vector<OnScreenWindow> windows;
    auto list = CGWindowListCopyWindowInfo (kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                            kCGNullWindowID);

    if (list == nullptr)
        return windows;

    for (CFIndex i = 0; i < CFArrayGetCount (list); ++i)
    {
        auto info = (CFDictionaryRef) CFArrayGetValueAtIndex (list, i);
        auto boundsInfo = (CFDictionaryRef) CFDictionaryGetValue (info, kCGWindowBounds);
        auto numberInfo = (CFNumberRef) CFDictionaryGetValue (info, kCGWindowNumber);
        CGRect bounds;
        int number = 0;

        if (boundsInfo == nullptr || ! CGRectMakeWithDictionaryRepresentation (boundsInfo, &bounds))
            continue;

        if (numberInfo != nullptr)
            CFNumberGetValue (numberInfo, kCFNumberIntType, &number);

        windows.push_back ({ { (int) bounds.origin.x, (int) bounds.origin.y, (int) bounds.size.width, (int) bounds.size.height },
                             (WindowNumber) number });
    }

    CFRelease (list);
    return windows;
}

WindowNumber getWindowNumber (juce::Component& topLevelWindow)
{
    auto* peer = topLevelWindow.getPeer();
    auto* view = peer != nullptr ? (NSView*) peer->getNativeHandle() : nil;
    return view != nil && [view window] != nil ? (WindowNumber) [[view window] windowNumber] : 0;
}

// The window server keeps each window's own backing store, all of the
// window, also where it lies beyond every display.
bool keepWholeWindow (juce::Component&)
{
    return true;
}

// A window captured by its number is taken whole while others cover it, though
// not while it is minimised or off the screen, which the tool never does to an editor.
bool keepsCoveredWindows()
{
    return true;
}

// From the window's backing store, so all of it wherever it is; at nominal
// resolution: one pixel per point, whatever the display's scale.
Expected<juce::Image> captureWindow (WindowNumber number)
{
    if (number == 0)
        return Expected<juce::Image>::failure ("no window id");

    auto picture = toImage (CGWindowListCreateImage (CGRectNull, kCGWindowListOptionIncludingWindow, (CGWindowID) number,
                                                     kCGWindowImageBoundsIgnoreFraming | kCGWindowImageNominalResolution));

    if (! picture.isValid())
        return Expected<juce::Image>::failure ("the window server gave no picture of window " + juce::String (number));

    return picture;
}

// The window server takes changes as they are made; the capture follows at once.
bool pushWindowChanges()
{
    return false;
}

// In the display's own pixels: on a display of scale 2, twice the area's size.
juce::Image captureArea (juce::Rectangle<int> area)
{
    return toImage (CGWindowListCreateImage (CGRectMake (area.getX(), area.getY(), area.getWidth(), area.getHeight()),
                                             kCGWindowListOptionOnScreenOnly, kCGNullWindowID, kCGWindowImageDefault));
}
}

#endif
