#pragma once

#include <memory>

// Keeps the tool's window answering input at once on X11.
//
// JUCE reads X events when its connection's socket turns readable. Any round
// trip the message thread makes outside that moment (a pointer query, a
// geometry query, a sync after painting) reads the events that arrived
// meanwhile into Xlib's own queue, where no wait on the socket sees them: a
// click then waits until some later event wakes the loop, which on a quiet
// screen may be never. While one of these lives, events left in that queue
// reach JUCE's own handler within a few milliseconds. On macOS it does
// nothing; the system's run loop has no such gap.
class QueuedInputDelivery
{
public:
    QueuedInputDelivery();
    ~QueuedInputDelivery();

private:
    struct Watch;
    std::unique_ptr<Watch> watch;
};
