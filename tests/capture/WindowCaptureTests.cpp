#include "ProcessingQueueTestHelpers.h"
#include "capture/ThumbnailGenerator.h"
#include "capture/WindowCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

using juce::Colour;
using juce::Image;
using juce::Rectangle;

namespace
{
const Colour topLeftColour (220, 40, 40);
const Colour topRightColour (40, 200, 60);
const Colour bottomLeftColour (30, 60, 230);
const Colour bottomRightColour (240, 240, 240);
const Colour childColour (255, 255, 0);

Colour expectedPatternColour (Rectangle<int> size, int x, int y)
{
    const auto centre = size.getCentre();

    if (y < centre.y)
        return x < centre.x ? topLeftColour : topRightColour;

    return x < centre.x ? bottomLeftColour : bottomRightColour;
}

enum class Pixels { onScreen, keptWhole };

// A borderless (override-redirect) JUCE window painting four quadrants.
class PatternWindow : public juce::Component
{
public:
    explicit PatternWindow (Rectangle<int> area, bool opaque = true, Pixels pixels = Pixels::onScreen)
    {
        setOpaque (opaque);
        setBounds (area);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);

        if (pixels == Pixels::keptWhole)
        {
            EXPECT_TRUE (WindowCapture::keepWholeWindow (*this)) << "this X server has no Composite extension";
        }

        setVisible (true);
        EXPECT_TRUE (testing_support::pumpUntil ([this] { return paints > 0; })) << "the window never painted";
        settle();
    }

    void paint (juce::Graphics& g) override
    {
        const auto size = getLocalBounds();
        const auto centre = size.getCentre();

        g.setColour (topLeftColour);     g.fillRect (0, 0, centre.x, centre.y);
        g.setColour (topRightColour);    g.fillRect (centre.x, 0, size.getWidth() - centre.x, centre.y);
        g.setColour (bottomLeftColour);  g.fillRect (0, centre.y, centre.x, size.getHeight() - centre.y);
        g.setColour (bottomRightColour); g.fillRect (centre.x, centre.y, size.getWidth() - centre.x, size.getHeight() - centre.y);
        ++paints;
    }

    WindowCapture::WindowNumber number() const
    {
        return (WindowCapture::WindowNumber) (juce::pointer_sized_uint) getPeer()->getNativeHandle();
    }

    // Lets JUCE's connection hand its drawing to the server.
    static void settle() { testing_support::pumpFor (300); }

    int paints = 0;
};

// A second connection to the server, as a plug-in uses for its editor.
struct XConnection
{
    XConnection()  { EXPECT_NE (display, nullptr); }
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
        attributes.colormap = XCreateColormap (display, parent, visual.visual, AllocNone);
        attributes.border_pixel = 0;
        attributes.background_pixel = 0xff000000u | (unsigned long) (colour.getARGB() & 0xffffffu);

        const auto child = XCreateWindow (display, parent, area.getX(), area.getY(),
                                          (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), 0,
                                          depth, InputOutput, visual.visual,
                                          CWColormap | CWBorderPixel | CWBackPixel, &attributes);
        XMapWindow (display, child);
        XSync (display, False);
        return child;
    }

    Display* display = XOpenDisplay (nullptr);
};

void expectPattern (const Image& picture, Rectangle<int> size)
{
    ASSERT_TRUE (picture.isValid());
    ASSERT_EQ (picture.getBounds(), size);

    const auto centre = size.getCentre();
    const std::pair<int, int> points[] = {
        { 0, 0 }, { size.getRight() - 1, 0 }, { 0, size.getBottom() - 1 }, { size.getRight() - 1, size.getBottom() - 1 },
        { centre.x - 1, centre.y - 1 }, { centre.x, centre.y - 1 }, { centre.x - 1, centre.y }, { centre.x, centre.y },
        { size.getWidth() / 4, size.getHeight() / 4 },
    };

    for (auto [x, y] : points)
        EXPECT_EQ (picture.getPixelAt (x, y), expectedPatternColour (size, x, y)) << "at " << x << "," << y;
}

// A window as the capture's reasons name it.
juce::String windowName (juce::uint64 number)
{
    return "window 0x" + juce::String::toHexString (number);
}

// A borderless window of one colour.
struct FlatWindow : juce::Component
{
    explicit FlatWindow (Rectangle<int> area)
    {
        setOpaque (true);
        setBounds (area);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override  { g.fillAll (bottomRightColour); }
};

// A capture's picture, or a null image when it gave none.
Image pictureOf (const Expected<Image>& captured)
{
    return captured ? *captured : Image();
}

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

    ASSERT_GE (lowerIndex, 0);
    ASSERT_GE (upperIndex, 0);
    EXPECT_LT (upperIndex, lowerIndex);
    EXPECT_EQ (windows[(size_t) lowerIndex].bounds, lower.getScreenBounds());
    EXPECT_EQ (windows[(size_t) upperIndex].bounds, upper.getScreenBounds());

    // Restacked and hidden by another client, as a window manager would
    // (JUCE's toFront only asks a window manager, and Xvfb runs none).
    XRaiseWindow (x.display, (Window) lower.number());
    XSync (x.display, False);
    windows = WindowCapture::getOnScreenWindows();
    EXPECT_LT (indexOf (windows, lower.number()), indexOf (windows, upper.number()));

    XUnmapWindow (x.display, (Window) upper.number());
    XSync (x.display, False);
    EXPECT_EQ (indexOf (WindowCapture::getOnScreenWindows(), upper.number()), -1);
}

TEST (WindowCapture, CapturesAWindowByNumberAndByArea)
{
    PatternWindow window ({ 120, 90, 400, 300 });
    const Rectangle<int> size (400, 300);

    const auto byWindow = pictureOf (WindowCapture::captureWindow (window.number()));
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
    // ones get a depth of 32, whose own pixels leave a 24-bit child out. Kept
    // whole, the server composes every child into the window's storage.
    for (const auto& [opaque, pixels] : { std::pair (true, Pixels::onScreen), std::pair (false, Pixels::onScreen),
                                          std::pair (true, Pixels::keptWhole), std::pair (false, Pixels::keptWhole) })
    {
        SCOPED_TRACE (opaque ? "opaque window" : "translucent window");
        SCOPED_TRACE (pixels == Pixels::keptWhole ? "kept whole" : "on screen only");
        PatternWindow window ({ 150, 120, 400, 300 }, opaque, pixels);
        const auto parent = (Window) window.number();
        const Rectangle<int> childArea (50, 40, 120, 80);
        const auto child = x.createChild (parent, childArea, childColour, 24);
        PatternWindow::settle();

        if (! opaque && x.getDepth (parent) == 24)
            GTEST_SKIP() << "no 32-bit visual on this server";

        const Image pictures[] = { pictureOf (WindowCapture::captureWindow (window.number())),
                                   WindowCapture::captureArea (window.getScreenBounds()),
                                   pictureOf (ThumbnailGenerator::captureWindowAt (window.number(), window.getScreenBounds())) };

        for (const auto& picture : pictures)
        {
            ASSERT_EQ (picture.getBounds(), Rectangle<int> (400, 300));
            EXPECT_EQ (picture.getPixelAt (childArea.getX(), childArea.getY()), childColour);
            EXPECT_EQ (picture.getPixelAt (childArea.getCentreX(), childArea.getCentreY()), childColour);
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
    const auto insideUnmapped = x.createChild (unmapped, { 2, 2, 5, 5 }, childColour, 24);
    XSync (x.display, False);

    const struct { WindowCapture::WindowNumber number; juce::String reason; } refusals[] = {
        { 0,                                              "no window id" },
        { (WindowCapture::WindowNumber) gone,             windowName (gone) + " does not exist" },
        { (WindowCapture::WindowNumber) unmapped,         windowName (unmapped) + " is not mapped" },
        { 0x1ffffff0u,                                    "window 0x1ffffff0 does not exist" },
        { (WindowCapture::WindowNumber) insideUnmapped,   windowName (insideUnmapped) + " is inside a window that is not mapped" },
    };

    for (const auto& refusal : refusals)
    {
        const auto captured = WindowCapture::captureWindow (refusal.number);
        EXPECT_FALSE (captured);
        EXPECT_EQ (captured.getReason(), refusal.reason);
    }

    EXPECT_FALSE (WindowCapture::captureArea ({ -500, -500, 100, 100 }).isValid());
    EXPECT_FALSE (WindowCapture::captureArea ({ 5000, 100, 10, 10 }).isValid());
    EXPECT_FALSE (WindowCapture::captureArea ({ 100, 100, 0, 10 }).isValid());

    // The process survived every refusal and still captures.
    expectPattern (pictureOf (WindowCapture::captureWindow (window.number())), { 200, 150 });
    XDestroyWindow (x.display, unmapped);
}

// Beyond the screen's edges the server holds no pixels of a window, unless
// they are kept: then the window comes whole, else there is no picture and a
// reason, never a cut picture.
TEST (WindowCapture, AWindowOffTheScreenIsWholeWhenKeptElseNoPicture)
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;

    struct Case { const char* name; Rectangle<int> area; const char* reason; };

    const Case cases[] = {
        { "over the right edge", { screen.getRight() - 100, 200, 300, 200 },
          "Editor window is partly off the screen: 1820,200 size: 300x200" },
        { "above the top edge", { 300, -50, 300, 200 },
          "Editor window is partly off the screen: 300,-50 size: 300x200" },
        { "larger than the screen", { 0, 0, screen.getWidth() + 80, 600 },
          "Editor is larger than the screen: 2000x600 on 1920x1080" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (const auto pixels : { Pixels::keptWhole, Pixels::onScreen })
        {
            const bool kept = pixels == Pixels::keptWhole;
            SCOPED_TRACE (kept ? "kept whole" : "on screen only");
            PatternWindow window (c.area, true, pixels);
            const auto size = c.area.withZeroOrigin();

            const auto byNumber = WindowCapture::captureWindow (window.number());
            const auto atBounds = ThumbnailGenerator::captureWindowAt (window.number(), window.getScreenBounds());

            if (kept)
            {
                expectPattern (pictureOf (byNumber), size);
                expectPattern (pictureOf (atBounds), size);
            }
            else
            {
                EXPECT_FALSE (byNumber);
                EXPECT_FALSE (atBounds);
                EXPECT_EQ (atBounds.getReason(), c.reason);
            }
        }
    }
}

// Another program's window of the same size over the editor's (a helper
// that a plug-in started, say) is passed by: the editor's own window is
// captured by its number, whatever the screen shows there.
TEST (WindowCapture, TheEditorsOwnWindowIsCapturedUnderAnotherOfItsSize)
{
    PatternWindow editor ({ 300, 200, 400, 300 }, true, Pixels::keptWhole);
    const FlatWindow other (editor.getScreenBounds());
    PatternWindow::settle();

    ASSERT_EQ (WindowCapture::captureArea (editor.getScreenBounds()).getPixelAt (10, 10), bottomRightColour)
        << "the other window does not cover the editor's";

    const auto picture = pictureOf (ThumbnailGenerator::captureWindowAt (editor.number(), editor.getScreenBounds()));
    EXPECT_TRUE (haveSamePixels (picture, pictureOf (WindowCapture::captureWindow (editor.number()))));
    EXPECT_EQ (picture.getPixelAt (10, 10), topLeftColour);
    EXPECT_EQ (picture.getPixelAt (390, 10), topRightColour);
}

// Every editor goes to the same corner: with several at once, the screen at
// one editor's place may show another's. An editor's own window that cannot
// be captured fails its preset with the reason; the window at its place
// never passes for it.
TEST (WindowCapture, AnotherWindowAtTheEditorsPlaceNeverStandsInForIt)
{
    XConnection x;
    const Rectangle<int> place (300, 200, 400, 300);

    // Unmapped by another client, as a plug-in or a window manager may.
    PatternWindow editor (place, true, Pixels::keptWhole);
    XUnmapWindow (x.display, (Window) editor.number());

    WindowCapture::WindowNumber gone = 0;
    {
        const PatternWindow closed (place, true, Pixels::keptWhole);
        gone = closed.number();
    }

    const FlatWindow other (place);
    PatternWindow::settle();
    WindowCapture::pushWindowChanges();
    XSync (x.display, False);

    ASSERT_EQ (WindowCapture::captureArea (place).getPixelAt (10, 10), bottomRightColour)
        << "the other window is not at the editor's place";

    const struct { const char* name; WindowCapture::WindowNumber number; juce::String reason; } cases[] = {
        { "no window id",         0,               "no window id" },
        { "a window that closed", gone,            windowName (gone) + " does not exist" },
        { "an unmapped window",   editor.number(), windowName (editor.number()) + " is not mapped" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto captured = ThumbnailGenerator::captureWindowAt (c.number, place);
        EXPECT_FALSE (captured);
        EXPECT_EQ (captured.getReason(), "Could not capture the editor's own window: " + c.reason);
    }
}

// JUCE holds a window's new size on its own connection; once pushed, the
// server has it, and the window list and a capture see it at once.
TEST (WindowCapture, PushedWindowChangesAreSeenAtOnce)
{
    PatternWindow window ({ 300, 200, 200, 100 });
    window.setSize (400, 300);

    EXPECT_TRUE (WindowCapture::pushWindowChanges());

    const auto windows = WindowCapture::getOnScreenWindows();
    const auto index = indexOf (windows, window.number());
    ASSERT_GE (index, 0);
    EXPECT_EQ (windows[(size_t) index].bounds, Rectangle<int> (300, 200, 400, 300));
    EXPECT_EQ (pictureOf (WindowCapture::captureWindow (window.number())).getBounds(), Rectangle<int> (400, 300));
}

//==============================================================================
// Whole runs on X servers of their own, each in a child process: a screen
// smaller than some editors, the same without the Composite extension, and
// the same screen at display scale 2, as every Retina Mac has.
namespace
{
// Set in the child process that runs the effects list on another X server.
const char* const runChildVariable = "VERRIN_CAPTURE_RUN_CHILD";

// Starts a program found on PATH, with this process's environment and extra
// variables ("NAME=value", which win), its output discarded, and one of our
// descriptors as its descriptor 3 when given. 0 when it could not start.
pid_t startProgram (const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
                    int descriptor3 = -1)
{
    std::vector<std::string> environment (extraEnvironment);

    for (auto** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string text (*variable);
        const auto name = text.substr (0, text.find ('=') + 1);

        if (std::none_of (extraEnvironment.begin(), extraEnvironment.end(),
                          [&name] (const std::string& set) { return set.rfind (name, 0) == 0; }))
            environment.push_back (text);
    }

    std::vector<char*> argv, envp;

    for (const auto& argument : arguments)  argv.push_back (const_cast<char*> (argument.c_str()));
    for (auto& variable : environment)      envp.push_back (variable.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    if (descriptor3 >= 0)
        posix_spawn_file_actions_adddup2 (&actions, descriptor3, 3);

    pid_t child = 0;
    const auto spawned = posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? child : 0;
}

void stopProgram (pid_t child)
{
    if (child <= 0)
        return;

    kill (child, SIGTERM);
    waitpid (child, nullptr, 0);
}

// An Xvfb of its own with one screen of the given size in pixels, its root
// window's _NET_WORKAREA set as a window manager sets it, and, for a display
// scale other than 1, xsettingsd serving Gdk/WindowScalingFactor: JUCE on
// Linux takes that scale only where the work area is set.
class OwnXServer
{
public:
    OwnXServer (int width, int height, int scale, bool composite, const juce::File& settingsFile)
    {
        int pipeEnds[2];

        if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return;

        std::vector<std::string> arguments { "Xvfb", "-displayfd", "3", "-screen", "0",
                                             std::to_string (width) + "x" + std::to_string (height) + "x24",
                                             "-nolisten", "tcp", "-noreset" };
        if (! composite)
            arguments.insert (arguments.end(), { "-extension", "Composite" });

        server = startProgram (arguments, {}, pipeEnds[1]);
        close (pipeEnds[1]);
        name = ":" + readDisplayNumber (pipeEnds[0]);
        close (pipeEnds[0]);

        if (server == 0 || name == ":" || ! setWorkArea (width, height))
            return;

        if (scale != 1)
        {
            settingsFile.replaceWithText ("Gdk/WindowScalingFactor " + juce::String (scale) + "\n");
            settings = startProgram ({ "xsettingsd", "-c", settingsFile.getFullPathName().toStdString() },
                                     { "DISPLAY=" + name });
        }

        ready = scale == 1 || waitForSettings();
    }

    ~OwnXServer()
    {
        stopProgram (settings);
        stopProgram (server);
    }

    bool isReady() const                  { return ready; }
    std::string displayVariable() const   { return "DISPLAY=" + name; }

private:
    // Xvfb writes its display number once it takes connections.
    static std::string readDisplayNumber (int descriptor)
    {
        std::string number;
        pollfd readable { descriptor, POLLIN, 0 };
        char c = 0;

        while (poll (&readable, 1, 10000) > 0 && read (descriptor, &c, 1) == 1 && c != '\n')
            number += c;

        return number;
    }

    bool setWorkArea (int width, int height) const
    {
        auto* display = XOpenDisplay (name.c_str());

        if (display == nullptr)
            return false;

        const long area[] = { 0, 0, width, height };
        XChangeProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_WORKAREA", False),
                         XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (area), 4);
        XCloseDisplay (display);
        return true;
    }

    // xsettingsd serves the settings once it owns the screen's settings selection.
    bool waitForSettings() const
    {
        auto* display = XOpenDisplay (name.c_str());

        if (display == nullptr)
            return false;

        const auto selection = XInternAtom (display, "_XSETTINGS_S0", False);
        bool owned = false;

        for (int attempt = 0; attempt < 500 && ! owned; ++attempt)
        {
            owned = XGetSelectionOwner (display, selection) != None;

            if (! owned)
                usleep (10000);
        }

        XCloseDisplay (display);
        return owned;
    }

    pid_t server = 0, settings = 0;
    std::string name;
    bool ready = false;
};

juce::File runReportFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("run-report.txt");
}

// The child's report: "display <area> scale <s>", then "result <preset> <path>"
// or "result <preset> FAILED <reason>" per preset, then "log <line>" per log line.
void writeRunReport (const queue_testing::Recorder& recorder)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    juce::StringArray report;
    report.add ("display " + display->totalArea.toString() + " scale " + juce::String (display->scale));

    for (const auto& result : recorder.results)
        report.add ("result " + result.presetName + " "
                    + (result.madeThumbnail() ? result.thumbnailPath : "FAILED " + result.errorMessage));

    for (const auto& line : recorder.log)
        report.add ("log " + line);

    runReportFile().replaceWithText (report.joinIntoString ("\n"));
}

// The mean difference per channel of two pictures of one size.
double meanDifference (const Image& a, const Image& b)
{
    double sum = 0;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs ((int) p.getRed() - (int) q.getRed()) + std::abs ((int) p.getGreen() - (int) q.getGreen())
                 + std::abs ((int) p.getBlue() - (int) q.getBlue());
        }
    }

    return sum / (3.0 * a.getWidth() * a.getHeight());
}
}

// Runs only in the child process of the test below, on its X server.
TEST (WindowCaptureRunChild, RunsTheEffectsList)
{
    if (std::getenv (runChildVariable) == nullptr)
        GTEST_SKIP() << "runs in the child process of the runs on other screens";

    // JUCE applies a display's scale only in a standalone application, as the
    // tool is and a test program is not; the displays are read again as the
    // tool reads them.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).refresh();

    FavoritesParser fx;
    HostPlugins plugins;
    ProcessingQueue queue { testing_support::inProcessRunner(), plugins };
    queue_testing::Recorder recorder { queue };
    ASSERT_TRUE (fx.loadFavoritesFile (getVerrinHostDirectory().getChildFile ("FXFavorites.xml")));

    queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);
    ASSERT_TRUE (testing_support::pumpUntil ([&recorder] { return recorder.completions > 0; }, 60000));
    writeRunReport (recorder);
}

TEST (WindowCaptureRuns, WholeEditorsOrAReasonOnSmallAndScaledScreens)
{
    using namespace queue_testing;
    using fixture::Behaviour;

    struct Preset { const char* name; fixture::EditorSize size; fixture::Colours colours; const char* windowBounds; };

    // Window places in logical units on a screen of 640 x 480 of them.
    const Preset presets[] = {
        { "AtTheCorner", { 400, 200 },  { Colour (0xffd02020), Colour (0xff20c040) }, "Window bounds: 50,50 size: 400x200" },
        { "MovedToFit",  { 600, 300 },  { Colour (0xff2040e0), Colour (0xfff0e030) }, "Window bounds: 40,50 size: 600x300" },
        { "TooLarge",    { 1000, 500 }, { Colour (0xff808080), Colour (0xffc020c0) }, "Window bounds: 0,0 size: 1000x500" },
    };

    struct Server { const char* name; int width, height, scale; bool composite; };

    const Server servers[] = {
        { "640 x 480",                   640,  480, 1, true },
        { "640 x 480 without Composite", 640,  480, 1, false },
        { "1280 x 960 at scale 2",       1280, 960, 2, true },
    };

    std::map<juce::String, Image> firstThumbnails;

    for (const auto& server : servers)
    {
        SCOPED_TRACE (server.name);
        testing_support::TempHome home;
        std::vector<Favorite> favorites;

        for (const auto& preset : presets)
            favorites.push_back ({ writeFixturePreset (home.home().getChildFile ("Presets").getChildFile (juce::String (preset.name) + ".xml"),
                                                       Behaviour::patternEffect, preset.colours, preset.size) });

        writeFavorites ("FXFavorites.xml", favorites);

        OwnXServer x (server.width, server.height, server.scale, server.composite, home.home().getChildFile ("xsettingsd.conf"));
        ASSERT_TRUE (x.isReady()) << "could not start Xvfb or xsettingsd";

        const auto status = testing_support::runTestsInChildProcess ("WindowCaptureRunChild.RunsTheEffectsList",
                                                                     { std::string (runChildVariable) + "=1", x.displayVariable() });
        ASSERT_TRUE (status.has_value() && WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "the child run failed";

        const auto report = juce::StringArray::fromLines (runReportFile().loadFileAsString());
        ASSERT_GE (report.size(), 1);
        EXPECT_EQ (report[0], "display 0 0 640 480 scale " + juce::String (server.scale));
        EXPECT_TRUE (containsInOrder (report, { "log " + juce::String (presets[0].windowBounds),
                                                "log " + juce::String (presets[1].windowBounds),
                                                "log " + juce::String (presets[2].windowBounds) }));

        for (const auto& preset : presets)
        {
            SCOPED_TRACE (preset.name);
            const auto whole = server.composite || juce::String (preset.name) != "TooLarge";
            const auto thumbnail = thumbnailFolder().getChildFile (juce::String (preset.name) + ".jpg");

            if (! whole)
            {
                EXPECT_TRUE (report.contains ("result TooLarge FAILED Editor is larger than the screen: 1000x500 on 640x480"))
                    << report.joinIntoString ("\n");
                EXPECT_FALSE (thumbnail.exists());
                continue;
            }

            EXPECT_TRUE (report.contains ("result " + juce::String (preset.name) + " " + thumbnail.getFullPathName()))
                << report.joinIntoString ("\n");
            expectPatternThumbnail (thumbnail, preset.colours);

            // The same editor at another scale makes the same thumbnail.
            const auto picture = loadJpeg (thumbnail);
            auto& first = firstThumbnails[preset.name];

            if (! first.isValid())
            {
                first = picture;
            }
            else if (picture.isValid())
            {
                EXPECT_LT (meanDifference (picture, first), 1.0);
            }
        }
    }
}
