#pragma once

#include "PluginStep.h"
#include "PresetRunner.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>

// The messages between the tool and a worker process, and how they travel.
// Each message is a juce::ValueTree whose type says what it is; it travels as
// a frame: its length (4 bytes, little-endian), then the tree as
// juce::ValueTree::writeToStream writes it. Every message carries the token of
// the preset it belongs to, so the tool can drop what an earlier preset sent.
//
// Tool to worker: "job" (the preset's plug-in work).
// Worker to tool: "step" (a step begins), "log" (a line for the log),
// "picture" (the thumbnail, before the plug-in is torn down), "finished"
// (the plug-in is torn down; with the failure, if any).
namespace WorkerProtocol
{
    // The largest frame either side accepts: a thumbnail is under 1 MB, a
    // plug-in state rarely over a few MB.
    inline constexpr juce::uint32 maxFrameBytesToWorker = 256u * 1024u * 1024u;
    inline constexpr juce::uint32 maxFrameBytesFromWorker = 1024u * 1024u;

    juce::MemoryBlock encodeFrame (const juce::ValueTree& message);

    // Collects bytes as they arrive and hands out whole messages in order.
    class FrameDecoder
    {
    public:
        explicit FrameDecoder (juce::uint32 maxFrameBytes) : maxBytes (maxFrameBytes) {}

        void append (const void* data, size_t size);

        // The next whole message, or nothing until more bytes arrive. After a
        // frame that is too long or does not hold a tree, isBroken() is true
        // and nothing more is given.
        std::optional<juce::ValueTree> next();
        bool isBroken() const noexcept { return broken; }

    private:
        juce::uint32 maxBytes;
        juce::MemoryBlock pending;
        size_t readPosition = 0;
        bool broken = false;
    };

    juce::uint64 getToken (const juce::ValueTree& message);

    juce::ValueTree makeJob (juce::uint64 token, const PresetJob& job);
    std::optional<PresetJob> readJob (const juce::ValueTree& message);

    juce::ValueTree makeAlive (juce::uint64 token);
    bool isAlive (const juce::ValueTree& message);

    juce::ValueTree makeStep (juce::uint64 token, PluginStep step);
    std::optional<PluginStep> readStep (const juce::ValueTree& message);

    juce::ValueTree makeLog (juce::uint64 token, const juce::String& line);
    std::optional<juce::String> readLog (const juce::ValueTree& message);

    // The picture's pixels travel as they are (ARGB); a null image stays null.
    juce::ValueTree makePicture (juce::uint64 token, const juce::Image& picture);
    std::optional<juce::Image> readPicture (const juce::ValueTree& message);

    juce::ValueTree makeFinished (juce::uint64 token, const std::optional<juce::String>& failure);

    struct WorkerMessage
    {
        enum class Kind { step, alive, log, picture, finished };
        Kind kind = Kind::alive;
        juce::uint64 token = 0;
        PluginStep step = PluginStep::startingWorker;
        juce::String text;
        juce::Image picture;
        std::optional<juce::String> failure;
    };
    std::optional<WorkerMessage> readWorkerMessage (const juce::ValueTree& message);

    // The failure a "finished" message carries: nothing inside when the
    // preset succeeded; nothing at all when the message is no "finished".
    std::optional<std::optional<juce::String>> readFinished (const juce::ValueTree& message);
}
