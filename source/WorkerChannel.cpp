#include "WorkerChannel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#if JUCE_MAC
 // macOS has no MSG_NOSIGNAL; the socket option below does its work.
 #define MSG_NOSIGNAL 0
#endif

class WorkerChannel::Reader : public juce::Thread
{
public:
    Reader (int socketFd, juce::WeakReference<WorkerChannel> channel)
        : juce::Thread ("Worker channel"), fd (socketFd), owner (std::move (channel))
    {
        startThread();
    }

    ~Reader() override
    {
        // Wakes the blocked read; the thread then ends at once.
        signalThreadShouldExit();
        ::shutdown (fd, SHUT_RDWR);
        stopThread (-1);
    }

    void run() override
    {
        WorkerProtocol::FrameDecoder decoder;
        char buffer[65536];

        while (! threadShouldExit())
        {
            const auto count = ::read (fd, buffer, sizeof (buffer));

            if (count < 0 && errno == EINTR)
                continue;

            if (count <= 0)
                break;

            decoder.append (buffer, (size_t) count);

            while (auto message = decoder.next())
                post ([message = std::move (*message)] (WorkerChannel& channel) { channel.deliver (message); });

            if (decoder.isBroken())
                break;
        }

        post ([] (WorkerChannel& channel) { channel.deliverClosed(); });
    }

private:
    // The channel is destroyed on the message thread, where the call runs,
    // so the weak reference is checked where it cannot change.
    void post (std::function<void (WorkerChannel&)> call)
    {
        juce::MessageManager::callAsync ([channel = owner, call = std::move (call)]
        {
            if (auto* target = channel.get())
                call (*target);
        });
    }

    const int fd;
    const juce::WeakReference<WorkerChannel> owner;
};

WorkerChannel::WorkerChannel (int socketFd)
    : fd (socketFd)
{
   #if JUCE_MAC
    const int on = 1;
    setsockopt (fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof (on));
   #endif

    reader = std::make_unique<Reader> (fd, juce::WeakReference<WorkerChannel> (this));
}

WorkerChannel::~WorkerChannel()
{
    masterReference.clear();
    reader.reset();
    ::close (fd);
}

bool WorkerChannel::send (const juce::ValueTree& message)
{
    const auto frame = WorkerProtocol::encodeFrame (message);
    const auto* bytes = static_cast<const char*> (frame.getData());
    size_t written = 0;

    while (written < frame.getSize())
    {
        // MSG_NOSIGNAL: a closed peer is a false return, not a SIGPIPE.
        const auto count = ::send (fd, bytes + written, frame.getSize() - written, MSG_NOSIGNAL);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return false;

        written += (size_t) count;
    }

    return true;
}

void WorkerChannel::deliver (const juce::ValueTree& message)
{
    if (onMessage != nullptr)
        onMessage (message);
}

void WorkerChannel::deliverClosed()
{
    if (onClosed != nullptr)
        onClosed();
}
