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

    // A redraw still awaited holds the limit back, but only by one redraw:
    // an editor that changes its size again and again is captured then.
    if (ticks >= EditorWaits::settlingTicks
        && (ticksToSkip == 0 || ticks >= EditorWaits::settlingTicks + EditorWaits::redrawTicks))
        return Verdict::limitReached;

    return Verdict::keepWatching;
}

void SettleRule::windowFitted()
{
    stillRun = 0;
    ticksToSkip = EditorWaits::redrawTicks;
}
