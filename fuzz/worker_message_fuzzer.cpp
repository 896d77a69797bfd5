// Bytes from a worker's connection, which a plug-in in the worker can write,
// read as the tool reads them: the frame decoder with the worker's limit, then
// the strict reader of each message. Whatever the bytes, nothing crashes or
// allocates past the limits, the messages do not depend on how the bytes
// arrive, every tree handed out is exactly what JUCE's writer makes of it,
// and a message that is read holds only what a worker may send.
#include "FuzzSupport.h"
#include "files/HostTextFile.h"
#include "worker/WorkerProtocol.h"

#include <cstring>
#include <vector>

namespace WP = WorkerProtocol;

namespace
{
struct Decoded
{
    std::vector<juce::ValueTree> trees;
    bool broken = false;
};

// The trees handed out for the bytes when they arrive in two pieces, cut at
// `cut`.
Decoded decode (const uint8_t* data, size_t size, size_t cut)
{
    WP::FrameDecoder decoder (WP::maxFrameBytesFromWorker);
    Decoded result;

    for (const auto& [start, length] : { std::pair (size_t (0), cut), std::pair (cut, size - cut) })
    {
        decoder.append (data + start, length);

        while (auto tree = decoder.next())
            result.trees.push_back (std::move (*tree));
    }

    result.broken = decoder.isBroken();
    fuzz::check (! result.broken || ! decoder.next().has_value(), "a broken stream gave another message");
    return result;
}

void checkText (const juce::String& text)
{
    fuzz::check (text.getNumBytesAsUTF8() <= (size_t) WP::maxTextBytes, "text over the limit was read");
    fuzz::check (isUtf8Text (text.toRawUTF8(), text.getNumBytesAsUTF8()), "text that is no UTF-8 was read");
}

void checkMessage (const WP::WorkerMessage& message)
{
    const auto& picture = message.picture;
    fuzz::check (! picture.isValid() || (picture.getWidth() == ThumbnailPicture::thumbnailWidth
                                         && picture.getHeight() == ThumbnailPicture::thumbnailHeight),
                 "a picture of another size was read");
    fuzz::check ((int) message.step >= 0 && message.step <= PluginStep::beingTornDown, "a step out of range was read");
    checkText (message.text);

    if (! message.result)
        checkText (message.result.getReason());
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto whole = decode (data, size, size);
    const auto inPieces = decode (data, size, size / 2);
    fuzz::check (whole.trees.size() == inPieces.trees.size() && whole.broken == inPieces.broken,
                 "the messages depend on how the bytes arrive");

    size_t offset = 0;

    for (const auto& tree : whole.trees)
    {
        const auto frame = WP::encodeFrame (tree);
        fuzz::check (frame.getSize() <= size - offset && std::memcmp (data + offset, frame.getData(), frame.getSize()) == 0,
                     "a tree was read from bytes that JUCE's writer does not make of it");
        offset += frame.getSize();

        if (const auto message = WP::readWorkerMessage (tree))
            checkMessage (*message);
    }

    return 0;
}
