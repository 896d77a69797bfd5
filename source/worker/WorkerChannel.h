#pragma once

#include "worker/WorkerProtocol.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

// One end of the connection between the tool and a worker process: a stream
// socket that carries WorkerProtocol frames both ways. A thread of its own
// reads, so a message arrives however busy or stuck the other side is; each
// message, and the end of the connection, is delivered on the message thread.
// Created, used and destroyed on the message thread.
//
// The other side is not trusted: a frame longer than this end accepts, or one
// that holds no well-formed message, ends the connection (onBroken), and the
// reading pauses while maxWaitingMessages of its messages wait for the
// message thread, so a flood of frames fills neither memory nor the queue.
class WorkerChannel
{
public:
    // Called on the reading thread for each whole message as it arrives,
    // before it is posted; false keeps it from the message thread.
    using ArrivalHook = std::function<bool (const juce::ValueTree&)>;

    static constexpr int maxWaitingMessages = 64;

    // Takes over the socket and starts reading.
    WorkerChannel (int socketFd, juce::uint32 maxIncomingFrameBytes, ArrivalHook onArrival = {});

    // Stops reading and closes the socket; nothing is delivered afterwards.
    ~WorkerChannel();

    // Writes a whole frame before it returns; false when the other side is
    // gone. For the worker, whose frames must be on their way before it calls
    // the plug-in again.
    bool send (const juce::ValueTree& message);

    // Hands a frame to a thread of the channel that writes it, so the caller
    // never waits for a peer that does not read; false when the frame is
    // longer than maxBytes (nothing is sent then).
    bool sendInBackground (const juce::ValueTree& message, juce::uint32 maxBytes);

    // Each whole message, in order.
    std::function<void (const juce::ValueTree&)> onMessage;

    // The other side closed the connection; called once, after every message
    // that came before.
    std::function<void()> onClosed;

    // The other side sent what is no frame, or no message: reading stops;
    // called once, after every message that came before, instead of onClosed.
    std::function<void()> onBroken;

private:
    class Reader;
    class Writer;

    void deliver (const juce::ValueTree& message);
    void deliverEnd (bool broken);

    const int fd;
    std::unique_ptr<Reader> reader;
    std::unique_ptr<Writer> writer;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WorkerChannel)
    JUCE_DECLARE_NON_COPYABLE (WorkerChannel)
};
