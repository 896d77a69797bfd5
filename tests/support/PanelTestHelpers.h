#pragma once

#include "app/MainComponent.h"
#include "PanelProbe.h"
#include "ProcessingQueueTestHelpers.h"
#include "Runners.h"

#include <memory>

// Driving the control panel as a user does: a click only on an enabled
// button, and every wait for the state that the next step acts on, never for
// a time (a busy machine may take long, so the waits are long and end as soon
// as the state is there).
namespace queue_testing
{
// The files in the log folder, sorted.
inline juce::Array<juce::File> logFilesOnDisk()
{
    auto files = getLogFolder().findChildFiles (juce::File::findFiles, false);
    files.sort();
    return files;
}

// The messages of the panel's log without their "[H:MM:SS] " stamps; fails on
// a line without one, or on a log that does not end with a whole line.
inline juce::StringArray logMessages (const MainComponent& panel)
{
    const auto text = PanelProbe::logDisplay (panel).getText();
    EXPECT_TRUE (text.endsWithChar ('\n'));
    return logMessagesOf (text);
}

inline ::testing::AssertionResult click (juce::Button& button)
{
    if (! button.isEnabled())
        return ::testing::AssertionFailure() << button.getButtonText() << " is not enabled";

    button.triggerClick();
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult scanThroughThePanel (MainComponent& panel)
{
    if (auto clicked = click (PanelProbe::scanButton (panel)); ! clicked)
        return clicked;

    if (! testing_support::pumpUntil ([&panel] { return PanelProbe::statusLabel (panel).getText() == "Scan complete"; }, 20000))
        return ::testing::AssertionFailure() << "the scan did not complete:\n" << PanelProbe::logDisplay (panel).getText();

    return ::testing::AssertionSuccess();
}

// A click as the mouse gives it, on the component at a place of its own.
inline void clickAt (juce::Component& component, juce::Point<int> place)
{
    const auto at = place.toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), at, {},
                                  juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, &component, &component,
                                  now, at, now, 1, false);
    component.mouseUp (event);
}

inline bool pumpUntilComplete (MainComponent& panel, int timeoutMs)
{
    return testing_support::pumpUntil ([&panel] { return PanelProbe::statusLabel (panel).getText().startsWith ("Complete!"); }, timeoutMs);
}

// Scans, generates and waits for the run to complete; the run must have
// started.
inline ::testing::AssertionResult runThroughThePanel (MainComponent& panel)
{
    if (auto scanned = scanThroughThePanel (panel); ! scanned)
        return scanned;

    if (auto clicked = click (PanelProbe::generateButton (panel)); ! clicked)
        return clicked;

    if (! testing_support::pumpUntil ([&panel] { return PanelProbe::session (panel).getQueue()->isProcessing()
                                                        || PanelProbe::statusLabel (panel).getText().startsWith ("Complete!"); }, 20000))
        return ::testing::AssertionFailure() << "Generate started no run:\n" << PanelProbe::logDisplay (panel).getText();

    if (! pumpUntilComplete (panel, 60000))
        return ::testing::AssertionFailure() << "the run did not complete:\n" << PanelProbe::logDisplay (panel).getText();

    return ::testing::AssertionSuccess();
}

// A panel over a private host folder, its session's queue's reports recorded. Built by
// makePanel, so that host files written first (an exclude list, a record)
// are read at its start.
class PanelTest : public ::testing::Test
{
protected:
    MainComponent& makePanel()
    {
        panel = std::make_unique<MainComponent> (testing_support::inProcessRunner());
        recorder = std::make_unique<Recorder> (*PanelProbe::session (*panel).getQueue());
        return *panel;
    }

    void scan()                             { ASSERT_TRUE (scanThroughThePanel (*panel)); }
    void click (juce::Button& button)       { ASSERT_TRUE (queue_testing::click (button)); }
    bool pumpUntilComplete (int timeoutMs)  { return queue_testing::pumpUntilComplete (*panel, timeoutMs); }

    testing_support::TempHome home;
    std::unique_ptr<MainComponent> panel;
    std::unique_ptr<Recorder> recorder;
};
}
