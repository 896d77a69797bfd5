#pragma once

#include <juce_events/juce_events.h>

// The longest the message thread went without serving a 2 ms timer, what a
// user feels as a stall, and how many such gaps were over 50 ms.
class StallMeter : private juce::Timer
{
public:
    StallMeter()  { startTimer (2); }
    ~StallMeter() override  { stopTimer(); }

    // Counts from now on: a step that just ran on the message thread is not
    // a stall of what follows it.
    void restart()  { last = juce::Time::getMillisecondCounterHiRes(); }

    double longestGapMs = 0;
    int gapsOver50Ms = 0;

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (last > 0)
        {
            longestGapMs = juce::jmax (longestGapMs, now - last);
            gapsOver50Ms += now - last > 50 ? 1 : 0;
        }

        last = now;
    }

    double last = 0;
};
