#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// One pending call of onWake at most, at the earliest time asked for, on the
// message thread. Times are milliseconds on the clock now() reads.
class WakeUp : private juce::Timer
{
public:
    // The high-resolution millisecond counter the times are on.
    static double now();

    std::function<void()> onWake;

    // Calls onWake at time, unless a call at that time or earlier is pending.
    void at (double time);

    void cancel();

private:
    void timerCallback() override;
    double wakeTime = 0;
};
