#include "capture/ScreenRecordingAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_MAC
 #include <CoreGraphics/CoreGraphics.h>
#elif JUCE_LINUX
 #include "capture/WindowCapture.h"
#endif

namespace ScreenRecordingAccess
{
#if JUCE_MAC
bool isGranted()  { return CGPreflightScreenCaptureAccess(); }
void request()    { CGRequestScreenCaptureAccess(); }

#elif JUCE_LINUX
// X11 asks for no permission: the screen can be read when one pixel of it can.
bool isGranted()  { return WindowCapture::captureArea ({ 0, 0, 1, 1 }).isValid(); }

// X11 has no permission to ask for.
void request() {}

#else
bool isGranted()  { return true; }
void request()    {}
#endif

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
