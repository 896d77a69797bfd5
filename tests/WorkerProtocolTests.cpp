// The messages between the tool and its workers: frames that arrive in any
// pieces, messages that survive the trip whole, and input that is no frame.
#include "WorkerProcess.h"
#include "WorkerProtocol.h"

#include <gtest/gtest.h>

namespace WP = WorkerProtocol;

namespace
{
juce::MemoryBlock framesOf (std::initializer_list<juce::ValueTree> messages)
{
    juce::MemoryBlock bytes;

    for (const auto& message : messages)
        bytes.append (WP::encodeFrame (message).getData(), WP::encodeFrame (message).getSize());

    return bytes;
}
}

// However the bytes are cut up on their way, the messages come out whole and
// in order, each once.
TEST (WorkerProtocol, FramesSurviveAnyCuts)
{
    const auto bytes = framesOf ({ WP::makeLog (7, "first"), WP::makeStep (7, PluginStep::creatingEditor),
                                   WP::makeFinished (7, juce::String ("Plugin has no editor")) });

    for (const size_t piece : { (size_t) 1, (size_t) 3, (size_t) 17, bytes.getSize() })
    {
        SCOPED_TRACE (piece);
        WP::FrameDecoder decoder (WP::maxFrameBytesFromWorker);
        std::vector<juce::ValueTree> received;

        for (size_t offset = 0; offset < bytes.getSize(); offset += piece)
        {
            decoder.append (static_cast<const char*> (bytes.getData()) + offset, juce::jmin (piece, bytes.getSize() - offset));

            while (auto message = decoder.next())
                received.push_back (*message);
        }

        ASSERT_EQ (received.size(), 3u);
        EXPECT_EQ (WP::readLog (received[0]), juce::String ("first"));
        EXPECT_EQ (WP::readStep (received[1]), PluginStep::creatingEditor);
        EXPECT_EQ (WP::readFinished (received[2]), std::optional<juce::String> ("Plugin has no editor"));
        EXPECT_EQ (WP::getToken (received[2]), 7u);
        EXPECT_FALSE (decoder.isBroken());
    }
}

// A length beyond the limit, or a body without a tree (no type), ends the
// stream: the decoder gives nothing more, whatever follows.
TEST (WorkerProtocol, WhatIsNoFrameBreaksTheStream)
{
    const struct { const char* name; std::string bytes; } cases[] = {
        { "too long",   std::string ("\xff\xff\xff\x7f", 4) + "x" },
        { "no tree",    std::string ("\x01\0\0\0\0", 5) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WP::FrameDecoder decoder (WP::maxFrameBytesFromWorker);
        decoder.append (c.bytes.data(), c.bytes.size());
        const auto good = framesOf ({ WP::makeLog (1, "after") });
        decoder.append (good.getData(), good.getSize());

        EXPECT_FALSE (decoder.next().has_value());
        EXPECT_TRUE (decoder.isBroken());
        EXPECT_FALSE (decoder.next().has_value());
    }
}

// A job and a picture arrive as they were sent; a message of one kind is
// never read as another.
TEST (WorkerProtocol, JobsAndPicturesRoundTrip)
{
    const juce::MemoryBlock state ("\0\x01state\xff", 8);
    const auto job = WP::readJob (WP::makeJob (3, { "/p/A.vst3", "A", true, state }));
    ASSERT_TRUE (job.has_value());
    EXPECT_EQ (job->pluginPath, "/p/A.vst3");
    EXPECT_EQ (job->pluginName, "A");
    EXPECT_TRUE (job->lookupByName);
    EXPECT_EQ (job->pluginState, state);

    juce::Image picture (juce::Image::RGB, 600, 300, true);
    picture.setPixelAt (0, 0, juce::Colours::red);
    picture.setPixelAt (599, 299, juce::Colours::blue);
    const auto received = WP::readPicture (WP::makePicture (3, picture));
    ASSERT_TRUE (received.has_value() && received->isValid());
    EXPECT_EQ (received->getBounds(), picture.getBounds());
    EXPECT_EQ (received->getPixelAt (0, 0), juce::Colours::red);
    EXPECT_EQ (received->getPixelAt (599, 299), juce::Colours::blue);
    EXPECT_EQ (received->getPixelAt (300, 150), juce::Colours::black);

    // A preset without a saved state (found by the sanitizers: copying the
    // empty block handed memcpy a null pointer, and the worker died).
    const auto stateless = WP::readJob (WP::makeJob (4, { "/p/B.vst3", {}, false, {} }));
    ASSERT_TRUE (stateless.has_value());
    EXPECT_TRUE (stateless->pluginState.isEmpty());

    const auto nothing = WP::readPicture (WP::makePicture (3, {}));
    ASSERT_TRUE (nothing.has_value());
    EXPECT_FALSE (nothing->isValid());

    EXPECT_EQ (WP::readFinished (WP::makeFinished (3, std::nullopt)), std::optional<std::optional<juce::String>> (std::optional<juce::String>()));
    EXPECT_FALSE (WP::readJob (WP::makeLog (3, "x")).has_value());
    EXPECT_FALSE (WP::readFinished (WP::makeStep (3, PluginStep::beingCreated)).has_value());
    EXPECT_FALSE (WP::readStep (WP::makeLog (3, "x")).has_value());
}

// Only the worker's own command line starts a worker (and gets past the
// single-instance check).
TEST (WorkerProcess, WorkerArguments)
{
    const struct { juce::StringArray arguments; bool isWorker; } cases[] = {
        { { "--verrin-worker", "3", "1234" },        true },
        { { "--verrin-worker", "3" },                false },
        { { "--verrin-worker", "3", "1234", "x" },   false },
        { { "--verrin-worker", "-3", "1234" },       false },
        { { "--verrin-worker", "3", "" },            false },
        { { "--verrin-worker", "0", "1234" },        false },
        { { "--other", "3", "1234" },                false },
        { {},                                        false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseWorkerArguments (c.arguments).has_value(), c.isWorker) << c.arguments.joinIntoString (" ");

    const auto parsed = parseWorkerArguments ({ "--verrin-worker", "3", "1234" });
    EXPECT_EQ (parsed->socketFd, 3);
    EXPECT_EQ (parsed->parentPid, 1234);
}

TEST (WorkerProcess, InProcessModeIsChosenByOptionOrVariable)
{
    EXPECT_FALSE (shouldRunPluginsInProcess ({}, {}));
    EXPECT_FALSE (shouldRunPluginsInProcess ({ "--other" }, "0"));
    EXPECT_TRUE (shouldRunPluginsInProcess ({ "--in-process" }, {}));
    EXPECT_TRUE (shouldRunPluginsInProcess ({}, "1"));
}
