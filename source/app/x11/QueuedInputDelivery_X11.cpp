#include "app/QueuedInputDelivery.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <X11/Xlib.h>

namespace
{
// Short enough that a click left in the queue goes unnoticed, long enough to
// cost nothing: the check reads a counter and makes no request.
constexpr int checkIntervalMs = 20;
}

struct QueuedInputDelivery::Watch : juce::Timer
{
    Watch()           { startTimer (checkIntervalMs); }
    ~Watch() override { stopTimer(); }

    void timerCallback() override
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

        // JUCE's socket handler drains the whole queue, as when the socket is readable.
        if (display != nullptr && XEventsQueued (display, QueuedAlready) > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
    }
};

QueuedInputDelivery::QueuedInputDelivery() : watch (std::make_unique<Watch>()) {}
QueuedInputDelivery::~QueuedInputDelivery() = default;
