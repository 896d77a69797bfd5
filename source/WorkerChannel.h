#pragma once

#include "WorkerProtocol.h"

#include <juce_events/juce_events.h>

#include <functional>

// One end of the connection between the tool and a worker process: a stream
// socket that carries WorkerProtocol frames both ways. A thread of its own
// reads, so a message arrives however busy or stuck the other side is; each
// message, and the end of the connection, is delivered on the message thread.
// Created, used and destroyed on the message thread.
class WorkerChannel
{
public:
    // Takes over the socket and starts reading.
    explicit WorkerChannel (int socketFd);

    // Stops reading and closes the socket; nothing is delivered afterwards.
    ~WorkerChannel();

    // Writes a whole frame; false when the other side is gone.
    bool send (const juce::ValueTree& message);

    // Each whole message, in order.
    std::function<void (const juce::ValueTree&)> onMessage;

    // The other side closed the connection (or sent what is no frame); called
    // once, after every message that came before.
    std::function<void()> onClosed;

private:
    class Reader;

    void deliver (const juce::ValueTree& message);
    void deliverClosed();

    const int fd;
    std::unique_ptr<Reader> reader;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WorkerChannel)
    JUCE_DECLARE_NON_COPYABLE (WorkerChannel)
};
