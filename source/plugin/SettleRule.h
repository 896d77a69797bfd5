#pragma once

#include "worker/PluginJob.h"

// When the settling wait of an editor on screen ends, judged from one capture
// of its window per timer tick from the first tick after the window was
// shown: once the picture is not blank and the last stillFrames captures are
// identical (it holds still), else on the settlingTicks-th tick, as the fixed
// wait does (the editor still changes, or still looks blank; the blank
// retries of the capture step follow). Pure logic: the caller captures and
// compares.
class SettleRule
{
public:
    // What one tick's capture showed. A capture that failed is neither the
    // same as the one before it nor blank: it breaks a still run.
    struct Frame
    {
        bool captured = false;
        bool sameAsPrevious = false;   // identical, pixel for pixel, to the tick before's capture
        bool blank = false;            // ThumbnailPicture::looksBlank
    };

    enum class Verdict
    {
        keepWatching,
        heldStill,     // the picture is ready now
        limitReached   // the settlingTicks-th tick (or later, after a window fitted late) came first
    };

    // Four captures 50 ms apart, unchanged over 150 ms: editors that draw
    // from their own timers (a spectrum drawn over four or five ticks) change
    // within that, and every editor that does not animate gave the same
    // picture this way as after the whole fixed wait. Fewer frames took
    // half-drawn pictures; they are compared exactly, since a tolerance cut
    // off the last columns of a picture drawn column by column. No minimum
    // wait besides: the first capture comes a tick after the window is
    // shown, so no picture is taken within 150 ms of it, longer than the
    // fastest editors take to draw (10 to 30 ms).
    static constexpr int stillFrames = 4;

    // The judgement after this tick's frame. A tick after the verdict was
    // given starts no new one: the caller stops asking.
    Verdict next (const Frame& frame);

    // The window was fitted to an editor that changed its size: the
    // captures of the next EditorWaits::redrawTicks ticks may show the old
    // size or no new paint yet, so they are not compared, and the run of
    // still frames begins again after them. The limit then waits for them
    // too, so that a window fitted just before it is still captured redrawn,
    // for EditorWaits::redrawTicks ticks past it at most.
    void windowFitted();

    // The ticks judged so far.
    int getTicks() const noexcept  { return ticks; }

private:
    int ticks = 0;
    int stillRun = 0;
    int ticksToSkip = 0;
};
