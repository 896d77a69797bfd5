#pragma once

#include <functional>

// Screen Recording permission, which the capture of other windows needs.
// macOS asks the system; on X11 there is nothing to grant, so access means
// that the display's pixels can be read back at all.
namespace ScreenRecordingAccess
{
    bool isGranted();
    void request();

    // One check; when access is missing, one request and then the warning box.
    // Returns whether the warning was shown.
    bool checkAtStartup (const std::function<bool()>& preflight = isGranted,
                         const std::function<void()>& requestAccess = request);

    inline constexpr const char* warningTitle = "Screen Recording Permission Required";
    inline constexpr const char* warningMessage =
        "This app needs Screen Recording permission to capture plugin screenshots.\n\n"
        "Please grant permission in:\n"
        "System Settings -> Privacy & Security -> Screen Recording\n\n"
        "Then restart the app.";
}
