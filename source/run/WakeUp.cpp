#include "run/WakeUp.h"

#include <cmath>

double WakeUp::now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void WakeUp::at (double time)
{
    if (isTimerRunning() && wakeTime <= time)
        return;

    wakeTime = time;
    startTimer (juce::jmax (1, (int) std::ceil (time - now())));
}

void WakeUp::cancel()
{
    stopTimer();
}

// JUCE's timer thread counts a timer's interval from its own last pass, which
// may lie up to 100 ms back, so a wake-up can come early; one that does waits
// out the rest.
void WakeUp::timerCallback()
{
    if (const auto left = wakeTime - now(); left > 0)
    {
        startTimer (juce::jmax (1, (int) std::ceil (left)));
        return;
    }

    stopTimer();

    if (onWake != nullptr)
        onWake();
}
