#include "capture/WindowCapture.h"

// JUCE's own X connection (juce::XWindowSystem), which holds what it asked
// of its windows until it flushes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace WindowCapture
{
namespace
{
// A connection of our own, opened on first use: JUCE's connection is private
// to its windowing code, and the server answers reads from any client.
Display* getDisplay()
{
    struct Connection
    {
        Display* display = XOpenDisplay (nullptr);
        ~Connection() { if (display != nullptr) XCloseDisplay (display); }
    };

    static Connection connection;
    return connection.display;
}

// While alive, X errors on our connection are ignored instead of reaching
// the default handler, which would end the process; a failed request shows
// in its own result, or in hadError(). Errors of other connections still go
// to the handler that was installed before.
class ScopedErrorTrap
{
public:
    explicit ScopedErrorTrap (Display* d) : display (d)
    {
        XSync (display, False);
        trappedDisplay = display;
        errorSeen = false;
        previousHandler = XSetErrorHandler (ignoreTrappedError);
    }

    // Whether any request sent so far under this trap failed.
    bool hadError() const
    {
        XSync (display, False);
        return errorSeen;
    }

    ~ScopedErrorTrap()
    {
        XSync (display, False);
        XSetErrorHandler (previousHandler);
        trappedDisplay = nullptr;
    }

private:
    static int ignoreTrappedError (Display* source, XErrorEvent* event)
    {
        if (source != trappedDisplay && previousHandler != nullptr)
            return previousHandler (source, event);

        errorSeen = errorSeen || source == trappedDisplay;
        return 0;
    }

    Display* display;
    static inline Display* trappedDisplay = nullptr;
    static inline bool errorSeen = false;
    static inline XErrorHandler previousHandler = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedErrorTrap)
};

// One colour channel of a pixel value, scaled to 8 bits.
struct Channel
{
    explicit Channel (unsigned long mask)
    {
        if (mask == 0)
            return;

        while ((mask & 1) == 0)  { mask >>= 1; ++shift; }
        maximum = (juce::uint32) mask;
    }

    juce::uint8 operator() (unsigned long pixel) const
    {
        if (maximum == 0)
            return 0;

        return (juce::uint8) (((pixel >> shift) & maximum) * 255u / maximum);
    }

    int shift = 0;
    juce::uint32 maximum = 0;
};

juce::Image toImage (XImage& source)
{
    juce::Image image (juce::Image::ARGB, source.width, source.height, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    const Channel red (source.red_mask), green (source.green_mask), blue (source.blue_mask);
    const bool readDirectly = source.bits_per_pixel == 32
                           && source.byte_order == (juce::ByteOrder::isBigEndian() ? MSBFirst : LSBFirst);

    for (int y = 0; y < source.height; ++y)
    {
        auto* row = reinterpret_cast<const juce::uint32*> (source.data + (size_t) y * (size_t) source.bytes_per_line);
        auto* line = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));

        for (int x = 0; x < source.width; ++x)
        {
            const auto value = readDirectly ? (unsigned long) row[x] : XGetPixel (&source, x, y);
            line[x].setARGB (255, red (value), green (value), blue (value));
        }
    }

    return image;
}

// The pixels of a drawable's rectangle, or a null image when the server refuses.
juce::Image grab (Display* display, Drawable drawable, juce::Rectangle<int> area)
{
    auto* xImage = XGetImage (display, drawable, area.getX(), area.getY(),
                              (unsigned int) area.getWidth(), (unsigned int) area.getHeight(),
                              AllPlanes, ZPixmap);

    if (xImage == nullptr)
        return {};

    auto image = toImage (*xImage);
    XDestroyImage (xImage);
    return image;
}

// The screen's area in physical pixels, empty when the server does not say.
juce::Rectangle<int> getRootArea (Display* display)
{
    XWindowAttributes rootAttributes;

    if (XGetWindowAttributes (display, DefaultRootWindow (display), &rootAttributes) == 0)
        return {};

    return { rootAttributes.width, rootAttributes.height };
}

// What the screen shows in a rectangle of physical pixels, cut to the screen.
juce::Image grabScreen (Display* display, juce::Rectangle<int> area)
{
    const auto visible = area.getIntersection (getRootArea (display));

    if (visible.isEmpty())
        return {};

    auto part = grab (display, DefaultRootWindow (display), visible);

    if (visible == area || ! part.isValid())
        return part;

    juce::Image whole (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics (whole).drawImageAt (part, visible.getX() - area.getX(), visible.getY() - area.getY());
    return whole;
}

// Composite's NameWindowPixmap needs version 0.2.
bool hasComposite (Display* display)
{
    static const bool available = [display]
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 2;
        return XCompositeQueryExtension (display, &eventBase, &errorBase) != 0
            && XCompositeQueryVersion (display, &major, &minor) != 0
            && (major > 0 || minor >= 2);
    }();

    return available;
}

// The off-screen storage of a window that the Composite extension redirects:
// all of the window wherever it is, with its children composed in, whatever
// their depth. No picture for a window that nobody redirects.
juce::Image grabRedirectedWindow (Display* display, Window window, const XWindowAttributes& attributes)
{
    if (! hasComposite (display) || attributes.visual == nullptr)
        return {};

    // The storage has the window's border around it.
    const auto pixmap = XCompositeNameWindowPixmap (display, window);
    auto* xImage = XGetImage (display, pixmap, attributes.border_width, attributes.border_width,
                              (unsigned int) attributes.width, (unsigned int) attributes.height, AllPlanes, ZPixmap);
    XFreePixmap (display, pixmap);

    if (xImage == nullptr)
        return {};

    // A pixmap has no visual, so Xlib leaves the colour masks empty.
    xImage->red_mask = attributes.visual->red_mask;
    xImage->green_mask = attributes.visual->green_mask;
    xImage->blue_mask = attributes.visual->blue_mask;

    auto image = toImage (*xImage);
    XDestroyImage (xImage);
    return image;
}

// A window's own pixels hold its children only where they share its depth;
// the content of a child of another depth lives elsewhere and only the
// screen shows it composed.
bool hasViewableChildOfOtherDepth (Display* display, Window window, int depth)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
        return false;

    bool found = false;

    for (unsigned int i = 0; i < numChildren && ! found; ++i)
    {
        XWindowAttributes attributes;

        if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            found = attributes.depth != depth || hasViewableChildOfOtherDepth (display, children[i], depth);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

using Picture = Expected<juce::Image>;

// "window 0x1e00007", as xwininfo and xprop name it.
juce::String describeWindow (Window window)
{
    return "window 0x" + juce::String::toHexString ((juce::uint64) window);
}

// The window as the screen shows it, for a window whose own pixels leave
// out a child of another depth: only where it lies wholly on the screen.
Picture grabWindowFromScreen (Display* display, Window window, const XWindowAttributes& attributes)
{
    int x = 0, y = 0;
    Window child = 0;

    if (XTranslateCoordinates (display, window, attributes.root, 0, 0, &x, &y, &child) == 0)
        return Picture::failure (describeWindow (window) + " is on another screen");

    const juce::Rectangle<int> onScreen (x, y, attributes.width, attributes.height);

    // Beyond the screen's edge the screen has nothing of the window.
    if (! getRootArea (display).contains (onScreen))
        return Picture::failure (describeWindow (window) + " is not wholly on the screen");

    if (auto shown = grabScreen (display, onScreen); shown.isValid())
        return shown;

    return Picture::failure ("the X server gave no pixels of the screen under " + describeWindow (window));
}
}

std::vector<OnScreenWindow> getOnScreenWindows()
{
    std::vector<OnScreenWindow> windows;
    auto* display = getDisplay();

    if (display == nullptr)
        return windows;

    ScopedErrorTrap trap (display);

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;

    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &numChildren) == 0)
        return windows;

    const auto& displays = juce::Desktop::getInstance().getDisplays();

    // The tree lists the root's children from the bottom of the stack up.
    for (auto i = numChildren; i-- > 0;)
    {
        XWindowAttributes attributes;

        if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            windows.push_back ({ displays.physicalToLogical (juce::Rectangle<int> (attributes.x, attributes.y,
                                                                                   attributes.width, attributes.height)),
                                 (WindowNumber) children[i] });
    }

    if (children != nullptr)
        XFree (children);

    return windows;
}

Expected<juce::Image> captureWindow (WindowNumber number)
{
    auto* display = getDisplay();

    if (display == nullptr)
        return Picture::failure ("no connection to the X server");

    if (number == 0)
        return Picture::failure ("no window id");

    ScopedErrorTrap trap (display);

    const auto window = (Window) number;
    XWindowAttributes attributes;

    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return Picture::failure (describeWindow (window) + " does not exist");

    if (attributes.map_state == IsUnmapped)
        return Picture::failure (describeWindow (window) + " is not mapped");

    if (attributes.map_state != IsViewable)
        return Picture::failure (describeWindow (window) + " is inside a window that is not mapped");

    if (auto kept = grabRedirectedWindow (display, window, attributes); kept.isValid())
        return kept;

    if (hasViewableChildOfOtherDepth (display, window, attributes.depth))
        return grabWindowFromScreen (display, window, attributes);

    // The server refuses a window that is not wholly on the screen.
    if (auto own = grab (display, window, { attributes.width, attributes.height }); own.isValid())
        return own;

    return Picture::failure ("the X server gave no pixels of " + describeWindow (window));
}

WindowNumber getWindowNumber (juce::Component& topLevelWindow)
{
    auto* peer = topLevelWindow.getPeer();
    return peer != nullptr ? (WindowNumber) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

bool keepWholeWindow (juce::Component& topLevelWindow)
{
    auto* display = getDisplay();
    auto* peer = topLevelWindow.getPeer();

    if (display == nullptr || peer == nullptr || peer->getNativeHandle() == nullptr || ! hasComposite (display))
        return false;

    // JUCE's connection may not have sent the window's creation yet.
    pushWindowChanges();

    // The redirection lasts while our connection does, which is the process's life.
    ScopedErrorTrap trap (display);
    XCompositeRedirectWindow (display, (Window) (juce::pointer_sized_uint) peer->getNativeHandle(),
                              CompositeRedirectAutomatic);
    return ! trap.hadError();
}

bool keepsCoveredWindows()
{
    auto* display = getDisplay();
    return display != nullptr && hasComposite (display);
}

bool pushWindowChanges()
{
    // JUCE queues window requests on its connection without flushing them;
    // ours would read the windows as they were.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
    {
        if (auto* display = windowSystem->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            XSync (display, False);
        }
    }

    return true;
}

juce::Image captureArea (juce::Rectangle<int> area)
{
    auto* display = getDisplay();

    if (display == nullptr || area.isEmpty())
        return {};

    ScopedErrorTrap trap (display);
    return grabScreen (display, juce::Desktop::getInstance().getDisplays().logicalToPhysical (area));
}
}
