/*
 * Carries messages over a socket with a thread that reads and, once sendInBackground is used, a
 * second that writes. The reader decodes frames, shows each message to the arrival hook and posts
 * it to the message thread, where deliver() hands it to the owner; the end of the connection takes
 * the same path after them. A shared count of undelivered calls holds the reader back. Shutting
 * the socket down frees a blocked thread, so it comes before the threads are joined, and the
 * descriptor is closed last.
 */
#include "worker/WorkerChannel.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#if JUCE_MAC
 // macOS has no MSG_NOSIGNAL; the socket option below does its work.
 #define MSG_NOSIGNAL 0
#endif

namespace
{
bool writeWhole (int fd, const juce::MemoryBlock& frame)
{
    const auto* bytes = static_cast<const char*> (frame.getData());
    size_t written = 0;

    // One call may take only part of the frame: if 60 of 100 bytes go, the next call offers the
    // other 40.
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

// The messages posted to the message thread and not yet delivered; shared
// with the posted calls, which may outlive the reader.
struct Backlog
{
    std::atomic<int> waiting { 0 };
    juce::WaitableEvent delivered;

    void add()  { ++waiting; }
    void take() { --waiting; delivered.signal(); }
};
}

//==============================================================================
class WorkerChannel::Reader : public juce::Thread
{
public:
    Reader (int socketFd, juce::uint32 maxFrameBytes, ArrivalHook hook, juce::WeakReference<WorkerChannel> channel)
        : juce::Thread ("Worker channel"), fd (socketFd), decoder (maxFrameBytes),
          onArrival (std::move (hook)), owner (std::move (channel))
    {
        startThread();
    }

    ~Reader() override
    {
        // Wakes the blocked read, or the wait for the backlog; the thread then ends at once.
        signalThreadShouldExit();
        ::shutdown (fd, SHUT_RDWR);
        // The message thread is busy in this destructor and delivers nothing, so no take() would
        // wake a reader that waits for the backlog.
        backlog->delivered.signal();
        stopThread (-1);
    }

    void run() override
    {
        char buffer[65536];

        while (! threadShouldExit() && ! decoder.isBroken())
        {
            waitForBacklog();
            const auto count = ::read (fd, buffer, sizeof (buffer));

            if (count < 0 && errno == EINTR)
                continue;

            // Zero is the end of the stream and a negative count an error; both are reported as
            // closed, not as broken.
            if (count <= 0)
                break;

            decoder.append (buffer, (size_t) count);
            passOnMessages();
        }

        const bool broken = decoder.isBroken();
        post ([broken] (WorkerChannel& channel) { channel.deliverEnd (broken); });
    }

private:
    void waitForBacklog()
    {
        // Checked before each read, not before each post: with 63 waiting, a read that completes
        // 10 frames brings the count to 73.
        while (backlog->waiting.load() >= maxWaitingMessages && ! threadShouldExit())
            backlog->delivered.wait (100);
    }

    void passOnMessages()
    {
        while (auto message = decoder.next())
            if (onArrival == nullptr || onArrival (*message))
                post ([message = std::move (*message)] (WorkerChannel& channel) { channel.deliver (message); });
    }

    // The channel is destroyed on the message thread, where the call runs,
    // so the weak reference is checked where it cannot change.
    void post (std::function<void (WorkerChannel&)> call)
    {
        // Counted before the call is posted, since the message thread may run it, and take() with
        // it, before callAsync returns.
        backlog->add();
        juce::MessageManager::callAsync ([channel = owner, call = std::move (call), backlog = backlog]
        {
            // Taken off even when the channel is gone, and before the handler runs, so a slow
            // handler does not keep its own place in the backlog.
            backlog->take();

            if (auto* target = channel.get())
                call (*target);
        });
    }

    const int fd;
    WorkerProtocol::FrameDecoder decoder;
    const ArrivalHook onArrival;
    const juce::WeakReference<WorkerChannel> owner;
    const std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();
};

//==============================================================================
// Writes the frames handed to sendInBackground, in order, until the channel
// goes or the peer is gone.
class WorkerChannel::Writer : public juce::Thread
{
public:
    explicit Writer (int socketFd) : juce::Thread ("Worker channel writer"), fd (socketFd)
    {
        startThread();
    }

    ~Writer() override
    {
        {
            // Without the lock the flag could be set between the writer's check and its sleep; the
            // wake-up would be lost and stopThread (-1) would wait forever.
            const std::lock_guard<std::mutex> guard (lock);
            signalThreadShouldExit();
        }

        wake.notify_all();
        stopThread (-1);
    }

    void add (juce::MemoryBlock frame)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            frames.push_back (std::move (frame));
        }

        wake.notify_all();
    }

    void run() override
    {
        while (auto frame = takeNext())
            if (! writeWhole (fd, *frame))
                return;
    }

private:
    std::optional<juce::MemoryBlock> takeNext()
    {
        std::unique_lock<std::mutex> guard (lock);
        wake.wait (guard, [this] { return threadShouldExit() || ! frames.empty(); });

        // Checked before the queue, so frames still waiting when the channel goes are dropped.
        if (threadShouldExit())
            return std::nullopt;

        // Only the move happens under the lock; the frame is written after it is released, so
        // add() does not wait for the socket.
        auto frame = std::move (frames.front());
        frames.pop_front();
        return frame;
    }

    const int fd;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<juce::MemoryBlock> frames;
};

//==============================================================================
WorkerChannel::WorkerChannel (int socketFd, juce::uint32 maxIncomingFrameBytes, ArrivalHook onArrival)
    : fd (socketFd)
{
   #if JUCE_MAC
    const int on = 1;
    setsockopt (fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof (on));
   #endif

    // Reading starts here, but messages are posted, so an owner on the message thread can still
    // set its callbacks once the constructor returns.
    reader = std::make_unique<Reader> (fd, maxIncomingFrameBytes, std::move (onArrival),
                                       juce::WeakReference<WorkerChannel> (this));
}

// A writer blocked on a full socket is woken by the shutdown the reader does.
WorkerChannel::~WorkerChannel()
{
    // Cleared first, so that calls already posted find no channel when they run.
    masterReference.clear();
    reader.reset();
    writer.reset();
    ::close (fd);
}

bool WorkerChannel::send (const juce::ValueTree& message)
{
    // Shares no lock with the writer's thread, so frames sent both ways at the same time could mix
    // on the socket.
    return writeWhole (fd, WorkerProtocol::encodeFrame (message));
}

bool WorkerChannel::sendInBackground (const juce::ValueTree& message, juce::uint32 maxBytes)
{
    auto frame = WorkerProtocol::encodeFrame (message);

    // The limit leaves out four bytes of the frame: with maxBytes 100, a frame of 104 bytes passes
    // and one of 105 does not.
    if (frame.getSize() - sizeof (juce::uint32) > maxBytes)
        return false;

    if (writer == nullptr)
        writer = std::make_unique<Writer> (fd);

    writer->add (std::move (frame));
    return true;
}

void WorkerChannel::deliver (const juce::ValueTree& message)
{
    if (onMessage != nullptr)
        onMessage (message);
}

void WorkerChannel::deliverEnd (bool broken)
{
    // Without an onBroken, a broken connection is reported through onClosed.
    if (const auto& call = broken && onBroken != nullptr ? onBroken : onClosed; call != nullptr)
        call();
}
