#pragma once

#include "app/MainComponent.h"
#include "ProcessingQueueTestHelpers.h"

namespace queue_testing
{
// The messages of the panel's log without their "[H:MM:SS] " stamps; fails on
// a line without one, or on a log that does not end with a whole line.
inline juce::StringArray logMessages (const MainComponent& panel)
{
    const auto text = panel.logDisplay.getText();
    EXPECT_TRUE (text.endsWithChar ('\n'));
    return logMessagesOf (text);
}
}
