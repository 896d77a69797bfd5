/*
 * Tells whether the screen can be read, by the system's permission check on macOS and by a trial
 * read of one root-window pixel on X11; other platforms count as granted.
 */
#include "ScreenRecordingAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_MAC
 #include <CoreGraphics/CoreGraphics.h>
#elif JUCE_LINUX
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

namespace ScreenRecordingAccess
{
#if JUCE_MAC
bool isGranted()  { return CGPreflightScreenCaptureAccess(); }
void request()    { CGRequestScreenCaptureAccess(); }

#elif JUCE_LINUX
static int ignoreXError (Display*, XErrorEvent*) { return 0; }

bool isGranted()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    // A failed read-back raises an X error; keep it from ending the process.
    XSync (display, False);
    // The handler is process-wide, so it is replaced just for the read; the XSync on either side
    // makes pending errors arrive under the handler meant for them.
    auto* previous = XSetErrorHandler (ignoreXError);
    auto* image = XGetImage (display, DefaultRootWindow (display), 0, 0, 1, 1, AllPlanes, ZPixmap);
    XSync (display, False);
    XSetErrorHandler (previous);

    const bool readable = image != nullptr;

    if (image != nullptr)
        XDestroyImage (image);

    XCloseDisplay (display);
    return readable;
}

// X11 has no permission to ask for.
void request() {}

#else
bool isGranted()  { return true; }
void request()    {}
#endif

// True means access was missing at the check, even if requestAccess then obtains it; the message
// box is asynchronous, so this returns before it is dismissed.
bool checkAtStartup (const std::function<bool()>& preflight, const std::function<void()>& requestAccess)
{
    if (preflight())
        return false;

    requestAccess();
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                            warningTitle, warningMessage, "OK", nullptr);
    return true;
}
}
