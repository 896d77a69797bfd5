/*
 * Captures real X11 windows and checks the pictures pixel by pixel. Test windows paint a known
 * pattern of four coloured quadrants through JUCE's own connection to the server, while a second
 * connection restacks, hides or embeds windows as another program would. Changes on either
 * connection reach the server with a delay, so a test settles, syncs or pushes them before it
 * lists or captures windows. The checks then compare picture pixels with the colours worked out
 * from the same quadrant split.
 */
#include "ThumbnailGenerator.h"
#include "WindowCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using juce::Colour;
using juce::Image;
using juce::Rectangle;

namespace
{
// Each quadrant and the child has its own colour, so a shifted, mirrored or childless picture
// gives a wrong pixel. Comparisons are exact.
const Colour topLeftColour (220, 40, 40);
const Colour topRightColour (40, 200, 60);
const Colour bottomLeftColour (30, 60, 230);
const Colour bottomRightColour (240, 240, 240);
const Colour childColour (255, 255, 0);

// Splits at the same centre as PatternWindow::paint, and the centre pixel itself counts as right
// and bottom. For 400x300 the centre is (200, 150), so column 199 is left and column 200 is right.
// Coordinates are relative to the picture, so size must start at 0, 0.
Colour expectedPatternColour (Rectangle<int> size, int x, int y)
{
    const auto centre = size.getCentre();

    if (y < centre.y)
        return x < centre.x ? topLeftColour : topRightColour;

    return x < centre.x ? bottomLeftColour : bottomRightColour;
}

// A borderless (override-redirect) JUCE window painting four quadrants.
class PatternWindow : public juce::Component
{
public:
    // Returns only after the first paint and a settling wait, so a test can capture straight away.
    // A window that never paints records a failure, but construction still goes on.
    explicit PatternWindow (Rectangle<int> area, bool opaque = true)
    {
        // Set before addToDesktop, which chooses the native window's transparency from it.
        setOpaque (opaque);
        setBounds (area);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
        EXPECT_TRUE (testing_support::pumpUntil ([this] { return paints > 0; })) << "the window never painted";
        settle();
    }

    void paint (juce::Graphics& g) override
    {
        const auto size = getLocalBounds();
        // With an odd size the halves differ by a pixel; the right and bottom fills take what is
        // left, so no gap stays unpainted.
        const auto centre = size.getCentre();

        g.setColour (topLeftColour);     g.fillRect (0, 0, centre.x, centre.y);
        g.setColour (topRightColour);    g.fillRect (centre.x, 0, size.getWidth() - centre.x, centre.y);
        g.setColour (bottomLeftColour);  g.fillRect (0, centre.y, centre.x, size.getHeight() - centre.y);
        g.setColour (bottomRightColour); g.fillRect (centre.x, centre.y, size.getWidth() - centre.x, size.getHeight() - centre.y);
        ++paints;
    }

    // The native handle is the X window id carried in a pointer, hence the cast through a
    // pointer-sized integer. It needs a peer, so the component must be on the desktop.
    WindowCapture::WindowNumber number() const
    {
        return (WindowCapture::WindowNumber) (juce::pointer_sized_uint) getPeer()->getNativeHandle();
    }

    // Lets JUCE's connection hand its drawing to the server.
    static void settle() { testing_support::pumpFor (300); }

    // Counted by paint and polled by the constructor.
    int paints = 0;
};

// A second connection to the server, as a plug-in uses for its editor.
struct XConnection
{
    XConnection()  { EXPECT_NE (display, nullptr); }
    // Closing the connection also frees what was made on it, including the colormaps and any
    // children still left from createChild.
    ~XConnection() { XCloseDisplay (display); }

    int getDepth (Window window) const
    {
        XWindowAttributes attributes;
        XGetWindowAttributes (display, window, &attributes);
        return attributes.depth;
    }

    // A child window filled with one colour by the server, in the given depth.
    Window createChild (Window parent, Rectangle<int> area, Colour colour, int depth) const
    {
        XVisualInfo visual;
        EXPECT_TRUE (XMatchVisualInfo (display, DefaultScreen (display), depth, TrueColor, &visual));

        XSetWindowAttributes attributes {};
        // A window whose depth differs from its parent's needs its own colormap and border pixel;
        // with the inherited defaults the server refuses to create it.
        attributes.colormap = XCreateColormap (display, parent, visual.visual, AllocNone);
        attributes.border_pixel = 0;
        // Sets the top byte so the child is opaque in a 32-bit visual too; yellow (255, 255, 0)
        // becomes 0xffffff00. This relies on the visual storing pixels as red, green, blue from
        // high to low.
        attributes.background_pixel = 0xff000000u | (unsigned long) (colour.getARGB() & 0xffffffu);

        const auto child = XCreateWindow (display, parent, area.getX(), area.getY(),
                                          (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), 0,
                                          depth, InputOutput, visual.visual,
                                          CWColormap | CWBorderPixel | CWBackPixel, &attributes);
        // The server paints the background itself, so the child needs no event loop. The sync
        // makes sure it is mapped before another connection looks at it.
        XMapWindow (display, child);
        XSync (display, False);
        return child;
    }

    // Initialised before the constructor body runs, so the check there sees the result. A null
    // name means the server given by DISPLAY.
    Display* display = XOpenDisplay (nullptr);
};

// The ASSERTs leave only this helper, and the calling test carries on after a failure.
void expectPattern (const Image& picture, Rectangle<int> size)
{
    ASSERT_TRUE (picture.isValid());
    ASSERT_EQ (picture.getBounds(), size);

    const auto centre = size.getCentre();
    // The corners show that the picture is complete, and the four pixels around the centre catch a
    // shift of a single pixel.
    const std::pair<int, int> points[] = {
        { 0, 0 }, { size.getRight() - 1, 0 }, { 0, size.getBottom() - 1 }, { size.getRight() - 1, size.getBottom() - 1 },
        { centre.x - 1, centre.y - 1 }, { centre.x, centre.y - 1 }, { centre.x - 1, centre.y }, { centre.x, centre.y },
        { size.getWidth() / 4, size.getHeight() / 4 },
    };

    for (auto [x, y] : points)
        EXPECT_EQ (picture.getPixelAt (x, y), expectedPatternColour (size, x, y)) << "at " << x << "," << y;
}

// Two invalid images have equal, empty bounds and so count as the same; callers must check
// validity separately.
bool haveSamePixels (const Image& a, const Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

// The position in the list is the stacking order, so a smaller index means nearer the top; -1
// means not listed.
int indexOf (const std::vector<WindowCapture::OnScreenWindow>& windows, WindowCapture::WindowNumber number)
{
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i].number == number)
            return (int) i;

    return -1;
}
}

//==============================================================================
TEST (WindowCapture, ListsOnScreenWindowsTopmostFirst)
{
    XConnection x;
    PatternWindow lower ({ 100, 100, 300, 200 });
    PatternWindow upper ({ 200, 150, 320, 240 });

    auto windows = WindowCapture::getOnScreenWindows();
    const auto lowerIndex = indexOf (windows, lower.number());
    const auto upperIndex = indexOf (windows, upper.number());

    // These must stop the test, since an index of -1 would be used as a subscript below.
    ASSERT_GE (lowerIndex, 0);
    ASSERT_GE (upperIndex, 0);
    EXPECT_LT (upperIndex, lowerIndex);
    EXPECT_EQ (windows[(size_t) lowerIndex].bounds, lower.getScreenBounds());
    EXPECT_EQ (windows[(size_t) upperIndex].bounds, upper.getScreenBounds());

    // Restacked and hidden by another client, as a window manager would
    // (JUCE's toFront only asks a window manager, and Xvfb runs none).
    XRaiseWindow (x.display, (Window) lower.number());
    // Xlib buffers requests; without the sync the list could be read before the server has
    // restacked.
    XSync (x.display, False);
    windows = WindowCapture::getOnScreenWindows();
    EXPECT_LT (indexOf (windows, lower.number()), indexOf (windows, upper.number()));

    // An unmapped window still exists, but it must leave the list.
    XUnmapWindow (x.display, (Window) upper.number());
    XSync (x.display, False);
    EXPECT_EQ (indexOf (WindowCapture::getOnScreenWindows(), upper.number()), -1);
}

TEST (WindowCapture, CapturesAWindowByNumberAndByArea)
{
    PatternWindow window ({ 120, 90, 400, 300 });
    const Rectangle<int> size (400, 300);

    const auto byWindow = WindowCapture::captureWindow (window.number());
    const auto byArea = WindowCapture::captureArea (window.getScreenBounds());

    expectPattern (byWindow, size);
    expectPattern (byArea, size);
    EXPECT_TRUE (haveSamePixels (byWindow, byArea));
    EXPECT_EQ (byWindow.getFormat(), Image::ARGB);
}

TEST (WindowCapture, AnEmbeddedChildWindowIsInThePicture)
{
    XConnection x;

    // Opaque JUCE windows share the screen's depth with the child; translucent
    // ones get a depth of 32, whose own pixels leave a 24-bit child out.
    for (const bool opaque : { true, false })
    {
        SCOPED_TRACE (opaque ? "opaque window" : "translucent window");
        PatternWindow window ({ 150, 120, 400, 300 }, opaque);
        const auto parent = (Window) window.number();
        const Rectangle<int> childArea (50, 40, 120, 80);
        const auto child = x.createChild (parent, childArea, childColour, 24);
        PatternWindow::settle();

        // The translucent pass would only repeat the opaque one here, which has already run by
        // now.
        if (! opaque && x.getDepth (parent) == 24)
            GTEST_SKIP() << "no 32-bit visual on this server";

        // All three ways of capturing must include the child: by window, by area, and through the
        // thumbnail lookup.
        const Image pictures[] = { WindowCapture::captureWindow (window.number()),
                                   WindowCapture::captureArea (window.getScreenBounds()),
                                   ThumbnailGenerator::captureWindowAt (window.getScreenBounds()) };

        for (const auto& picture : pictures)
        {
            ASSERT_EQ (picture.getBounds(), Rectangle<int> (400, 300));
            EXPECT_EQ (picture.getPixelAt (childArea.getX(), childArea.getY()), childColour);
            EXPECT_EQ (picture.getPixelAt (childArea.getCentreX(), childArea.getCentreY()), childColour);
            // Right and bottom are exclusive: (170, 120) is the first pixel diagonally outside the
            // child, where the parent's top left quadrant shows again.
            EXPECT_EQ (picture.getPixelAt (childArea.getRight(), childArea.getBottom()), topLeftColour);
            EXPECT_EQ (picture.getPixelAt (300, 250), bottomRightColour);
        }

        XDestroyWindow (x.display, child);
        XSync (x.display, False);
    }
}

TEST (WindowCapture, NoPictureWithoutAWindowOrScreenThere)
{
    XConnection x;
    PatternWindow window ({ 60, 60, 200, 150 });

    const auto gone = x.createChild ((Window) window.number(), { 10, 10, 20, 20 }, childColour, 24);
    XDestroyWindow (x.display, gone);
    const auto unmapped = x.createChild ((Window) window.number(), { 10, 10, 20, 20 }, childColour, 24);
    XUnmapWindow (x.display, unmapped);
    XSync (x.display, False);

    // By default Xlib ends the process on an error such as a bad window id, so a refusal has to
    // come back as an invalid image instead.
    EXPECT_FALSE (WindowCapture::captureWindow (0).isValid());
    EXPECT_FALSE (WindowCapture::captureWindow ((WindowCapture::WindowNumber) gone).isValid());
    EXPECT_FALSE (WindowCapture::captureWindow ((WindowCapture::WindowNumber) unmapped).isValid());
    EXPECT_FALSE (WindowCapture::captureWindow (0x1ffffff0u).isValid());

    EXPECT_FALSE (WindowCapture::captureArea ({ -500, -500, 100, 100 }).isValid());
    // Assumes a screen no more than 5000 pixels wide.
    EXPECT_FALSE (WindowCapture::captureArea ({ 5000, 100, 10, 10 }).isValid());
    EXPECT_FALSE (WindowCapture::captureArea ({ 100, 100, 0, 10 }).isValid());

    // The process survived every refusal and still captures.
    expectPattern (WindowCapture::captureWindow (window.number()), { 200, 150 });
    XDestroyWindow (x.display, unmapped);
}

TEST (WindowCapture, AWindowPartlyOffScreenFallsBackToTheArea)
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    // Columns 0 to 99 of the window are on the screen and 100 to 299 lie beyond its right edge.
    PatternWindow window ({ screen.getRight() - 100, 200, 300, 200 });

    // The server has no pixels of the window beyond the screen's edge.
    EXPECT_FALSE (WindowCapture::captureWindow (window.number()).isValid());

    const auto picture = ThumbnailGenerator::captureWindowAt (window.getScreenBounds());
    // The fallback keeps the full requested size and leaves the part beyond the screen
    // transparent, so column 99 has a colour and column 100 has none.
    ASSERT_EQ (picture.getBounds(), Rectangle<int> (300, 200));
    EXPECT_EQ (picture.getPixelAt (10, 10), topLeftColour);
    EXPECT_EQ (picture.getPixelAt (99, 150), bottomLeftColour);
    EXPECT_EQ (picture.getPixelAt (100, 10).getAlpha(), 0);
    EXPECT_EQ (picture.getPixelAt (299, 199).getAlpha(), 0);
}

TEST (WindowCapture, WindowLookupWithinFourElseTheArea)
{
    PatternWindow window ({ 300, 200, 400, 300 });
    const auto bounds = window.getScreenBounds();
    const auto ownPicture = WindowCapture::captureWindow (window.number());

    struct Case { int dx, dy; bool byWindow; };

    // Four pixels off on either axis still finds the window; five does not.
    const Case cases[] = { { 0, 0, true }, { 4, 0, true }, { 0, -4, true }, { 5, 0, false }, { 0, -5, false } };

    for (const auto& c : cases)
    {
        const auto requested = bounds.translated (c.dx, c.dy);
        const auto picture = ThumbnailGenerator::captureWindowAt (requested);

        // A lookup that matches gives the window's own picture, not shifted by the offset;
        // otherwise the picture is of exactly the requested area.
        EXPECT_TRUE (haveSamePixels (picture, c.byWindow ? ownPicture : WindowCapture::captureArea (requested)))
            << c.dx << "," << c.dy;

        // Just left of the window's middle: its own left half, or the right half
        // of a window shifted under the requested area.
        const auto colour = picture.getPixelAt (196, 10);
        // The split is at column 200. Shifted by 5, picture column 196 shows window column 201,
        // the right half; shifted by 4 it would show column 200, also right, so seeing the left
        // colour proves the window itself was captured. This also rules out two invalid images
        // comparing as equal.
        EXPECT_EQ (colour, (c.byWindow || c.dx <= 3) ? topLeftColour : topRightColour) << c.dx << "," << c.dy;
    }
}

// JUCE holds a window's new size on its own connection; once pushed, the
// server has it, and the window list and a capture see it at once.
TEST (WindowCapture, PushedWindowChangesAreSeenAtOnce)
{
    PatternWindow window ({ 300, 200, 200, 100 });
    window.setSize (400, 300);

    // Takes the place of a settling wait: nothing else here gives the new size time to reach the
    // server.
    EXPECT_TRUE (WindowCapture::pushWindowChanges());

    const auto windows = WindowCapture::getOnScreenWindows();
    const auto index = indexOf (windows, window.number());
    ASSERT_GE (index, 0);
    EXPECT_EQ (windows[(size_t) index].bounds, Rectangle<int> (300, 200, 400, 300));
    // Only the size is checked, as nothing has waited for a repaint at the new size.
    EXPECT_EQ (WindowCapture::captureWindow (window.number()).getBounds(), Rectangle<int> (400, 300));
}
