#pragma once

#include "worker/PluginJob.h"
#include "capture/ThumbnailPicture.h"
#include "files/Expected.h"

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
// Worker to tool: "step" (a step begins), "alive" (the worker's sign of life),
// "log" (a line for the log), "picture" (the thumbnail, before the plug-in is
// torn down), "finished" (the plug-in is torn down; with the failure, if any).
//
// A worker runs plug-in code, which can write anything into its connection,
// so the tool reads nothing from it that it has not checked: a frame's bytes
// are walked before JUCE's reader sees them (isSafeTreeData), and a message is
// read only when it is exactly one that a worker sends (readWorkerMessage).
namespace WorkerProtocol
{
    // Frames a worker may send: the largest real message is a thumbnail's
    // ARGB pixels with a few properties, or a log line (cut to maxTextBytes
    // when it is made); the rest is room for the properties, many times what
    // they take.
    inline constexpr juce::uint32 maxFrameBytesFromWorker =
        (juce::uint32) (ThumbnailPicture::thumbnailWidth * ThumbnailPicture::thumbnailHeight * 4) + 64u * 1024u;

    // Frames the tool sends: a job carries a plug-in's saved state, which
    // rarely passes a few MB, and the plug-in cache's entries that its
    // look-up can consult, at most the whole cache (about 400 bytes an entry).
    inline constexpr juce::uint32 maxFrameBytesToWorker = 256u * 1024u * 1024u;

    // Log and failure text is cut to this many bytes (on a character
    // boundary): where it is made, so that a real message always fits its
    // frame, and where it is read.
    inline constexpr int maxTextBytes = 4096;

    juce::MemoryBlock encodeFrame (const juce::ValueTree& message);

    // Collects bytes as they arrive and hands out whole messages in order.
    class FrameDecoder
    {
    public:
        // The limit is the direction's (maxFrameBytesFromWorker,
        // maxFrameBytesToWorker); the default is the worker's side's.
        explicit FrameDecoder (juce::uint32 maxFrameBytes = maxFrameBytesToWorker);

        void append (const void* data, size_t size);

        // The next whole message, or nothing until more bytes arrive. After a
        // frame over the limit, or one whose bytes are not one safe tree
        // (isSafeTreeData), isBroken() is true and nothing more is given.
        std::optional<juce::ValueTree> next();
        bool isBroken() const noexcept { return broken; }

        // The bytes appended and not yet handed out in a message.
        size_t getBufferedBytes() const noexcept { return pending.getSize() - readPosition; }

    private:
        const juce::uint32 maxFrameBytes;
        juce::MemoryBlock pending;
        size_t readPosition = 0;
        bool broken = false;
    };

    // True only when the bytes are one tree as juce::ValueTree::writeToStream
    // writes it, with the names this protocol uses, well-formed UTF-8 text,
    // and every count, size and nesting level within the bytes that remain
    // and within small fixed limits. JUCE's reader trusts all of these: it
    // recurses once per level, loops and reserves as counts say and allocates
    // any declared size, so only such bytes may reach it.
    bool isSafeTreeData (const void* data, size_t size);

    juce::uint64 getToken (const juce::ValueTree& message);

    juce::ValueTree makeJob (juce::uint64 token, const PresetJob& job);
    std::optional<PresetJob> readJob (const juce::ValueTree& message);

    juce::ValueTree makeStep (juce::uint64 token, PluginStep step);
    juce::ValueTree makeAlive (juce::uint64 token);

    // The text is made well-formed UTF-8 (a byte that is no part of a whole
    // character becomes U+FFFD) and cut to maxTextBytes: a plug-in's name or
    // message in another encoding must not make its worker's frame broken.
    juce::ValueTree makeLog (juce::uint64 token, const juce::String& line);

    // The picture's pixels travel as they are (ARGB); a null image stays null.
    juce::ValueTree makePicture (juce::uint64 token, const juce::Image& picture);

    // A failure's reason is sent as makeLog sends a line.
    juce::ValueTree makeFinished (juce::uint64 token, const StepResult& result);

    // A message from a worker, read strictly: nothing when it is not exactly
    // one of the messages a worker sends (an unknown type, a property missing,
    // unknown or of the wrong kind, a step out of range, a picture that is
    // neither empty nor exactly thumbnailWidth x thumbnailHeight with all its
    // pixels, text that is not well-formed UTF-8). Text over maxTextBytes is
    // cut, not refused.
    struct WorkerMessage
    {
        enum class Kind { step, alive, log, picture, finished };
        Kind kind = Kind::alive;
        juce::uint64 token = 0;
        PluginStep step = PluginStep::startingWorker;   // step
        juce::String text;                              // log
        juce::Image picture;                            // picture (null: nothing captured)
        StepResult result = StepResult::done();         // finished
    };

    std::optional<WorkerMessage> readWorkerMessage (const juce::ValueTree& message);
}
