#include "plugin/SettleRule.h"

SettleRule::Verdict SettleRule::next (const Frame& frame)
{
    ++ticks;

    if (ticksToSkip > 0)
        --ticksToSkip;
    else if (frame.captured && ! frame.blank)
        stillRun = frame.sameAsPrevious ? stillRun + 1 : 1;
    else
        stillRun = 0;

    if (stillRun >= stillFrames)
        return Verdict::heldStill;

    if (ticks >= EditorWaits::settlingTicks && ticksToSkip == 0)
        return Verdict::limitReached;

    return Verdict::keepWatching;
}

void SettleRule::windowFitted()
{
    stillRun = 0;
    ticksToSkip = EditorWaits::redrawTicks;
}
