#include "app/QueuedInputDelivery.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct ButtonWindow : juce::Component
{
    ButtonWindow()
    {
        addAndMakeVisible (button);
        button.onClick = [this] { ++clicks; };
        setSize (400, 100);
        button.setBounds (getLocalBounds().removeFromRight (200));
        setOpaque (true);
        addToDesktop (0);
        setTopLeftPosition ({ 100, 100 });
        setVisible (true);
    }

    ~ButtonWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::grey); }
    void mouseEnter (const juce::MouseEvent&) override { pointerInside = true; }

    juce::TextButton button { "Press" };
    bool pointerInside = false;
    int clicks = 0;
};

juce::String windowIdOf (juce::Component& c)
{
    return juce::String ((juce::int64) (juce::pointer_sized_int) c.getWindowHandle());
}

// xdotool syncs before it exits, so once it has, the server has sent us its events.
void runXdotool (const juce::String& window, juce::Point<int> at, const juce::StringArray& action)
{
    juce::StringArray command { "xdotool", "mousemove", "--window", window, juce::String (at.x), juce::String (at.y) };
    command.addArray (action);
    juce::ChildProcess xdotool;
    ASSERT_TRUE (xdotool.start (command));
    ASSERT_TRUE (xdotool.waitForProcessToFinish (10000));
}
}

// The click arrives while the message thread is away; the pointer query that
// follows reads it from the socket into Xlib's queue, so the socket shows
// nothing more and no later event comes.
TEST (QueuedInputDelivery, AClickReadDuringARoundTripIsHandled)
{
    const QueuedInputDelivery delivery;
    ButtonWindow window;
    // The pointer beside the button shows that the window is mapped and takes
    // input, and leaves nothing to repaint whose events could wake the loop.
    runXdotool (windowIdOf (window), { 50, 50 }, {});
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return window.pointerInside; }, 20000));

    runXdotool (windowIdOf (window), window.button.getBounds().getCentre(), { "click", "1" });
    (void) juce::Desktop::getMousePosition();

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return window.clicks == 1; }, 20000));
}
