// The tool's end of a worker's connection with a peer that does not behave:
// one that floods it with frames.
#include "TestSupport.h"
#include "worker/WorkerChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace WP = WorkerProtocol;

// However fast the peer writes, no more than maxWaitingMessages of its
// messages wait for the message thread: the reading stops, the socket fills
// and the peer waits. Once the message thread takes them, every message
// arrives, in order.
TEST (WorkerChannel, ReadingPausesWhileMessagesWaitForTheMessageThread)
{
    constexpr int frames = 2000;
    int ends[2];
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);

    std::vector<juce::uint64> tokens;
    WorkerChannel channel (ends[0], WP::maxFrameBytesFromWorker);
    channel.onMessage = [&tokens] (const juce::ValueTree& message) { tokens.push_back (WP::getToken (message)); };

    // Frames of 4 KB: together far more than the socket's buffers hold.
    std::atomic<int> written { 0 };
    std::thread flood ([&written, peer = ends[1]]
    {
        const juce::String text = juce::String::repeatedString ("x", WP::maxTextBytes);

        for (int i = 0; i < frames; ++i)
        {
            const auto frame = WP::encodeFrame (WP::makeLog ((juce::uint64) i, text));

            if (::send (peer, frame.getData(), frame.getSize(), MSG_NOSIGNAL) != (ssize_t) frame.getSize())
                return;

            ++written;
        }
    });

    // No message is taken for a while.
    juce::Thread::sleep (1500);
    EXPECT_LT (written.load(), frames);
    EXPECT_TRUE (tokens.empty());

    const bool allArrived = testing_support::pumpUntil ([&tokens] { return tokens.size() == (size_t) frames; }, 60000);
    ::close (ends[1]);
    flood.join();

    ASSERT_TRUE (allArrived) << tokens.size();

    for (int i = 0; i < frames; ++i)
        ASSERT_EQ (tokens[(size_t) i], (juce::uint64) i);
}
