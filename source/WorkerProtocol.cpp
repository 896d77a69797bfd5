/*
 * Turns the data that tool and worker exchange into juce::ValueTree messages, the messages into
 * length-prefixed frames, and both back again. A sender passes the result of a make function to
 * encodeFrame. On the receiving end FrameDecoder::append collects the bytes, next() cuts them into
 * trees, and the read functions each recognise one message type, giving nothing for the others. A
 * receiver can therefore try them in turn on the same message. The only state is the decoder's:
 * its buffer, its read position and a broken flag that stays set once raised.
 */
#include "WorkerProtocol.h"

#include <cstring>

namespace
{
const juce::Identifier aliveType ("alive"), jobType ("job"), stepType ("step"), logType ("log"), pictureType ("picture"),
                       finishedType ("finished");
// "step" names both a message type and the property inside it. The two never clash, because a
// tree's type and its property names are looked up separately.
const juce::Identifier tokenId ("token"), pluginPathId ("pluginPath"), pluginNameId ("pluginName"),
                       lookupByNameId ("lookupByName"), stateId ("state"), stepId ("step"), textId ("text"),
                       widthId ("width"), heightId ("height"), pixelsId ("pixels"), failureId ("failure");

juce::ValueTree makeMessage (const juce::Identifier& type, juce::uint64 token)
{
    juce::ValueTree message (type);
    message.setProperty (tokenId, (juce::int64) token, nullptr);
    return message;
}

// The pointer refers to the block inside the message's own property, so it may be used only while
// the message keeps that value. It is null when the property is missing or holds something other
// than binary data.
const juce::MemoryBlock* getBlock (const juce::ValueTree& message, const juce::Identifier& id)
{
    return message.getProperty (id).getBinaryData();
}

// The caller must have checked that four bytes are there. They are copied with memcpy because a
// frame can begin at any offset in the buffer, where reading an integer directly could be
// misaligned.
juce::uint32 readLength (const char* bytes)
{
    juce::uint32 length = 0;
    std::memcpy (&length, bytes, sizeof (length));
    return juce::ByteOrder::swapIfBigEndian (length);
}
}

namespace WorkerProtocol
{
juce::MemoryBlock encodeFrame (const juce::ValueTree& message)
{
    // The tree is written to a stream of its own first, since its size must be known before the
    // length can go in front. The length does not count its own four bytes: a tree of 300 bytes
    // makes a frame of 304.
    juce::MemoryOutputStream body;
    message.writeToStream (body);

    juce::MemoryBlock frame;
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) body.getDataSize());
    frame.append (&length, sizeof (length));
    frame.append (body.getData(), body.getDataSize());
    return frame;
}

// Bytes may come in any portions, such as half a frame or three frames at once. Handed-out bytes
// are dropped here rather than in next(), so taking several frames in a row moves no memory.
void FrameDecoder::append (const void* data, size_t size)
{
    // Bytes already handed out go first, so the buffer holds one frame or so.
    if (readPosition > 0)
    {
        pending.removeSection (0, readPosition);
        readPosition = 0;
    }

    pending.append (data, size);
}

std::optional<juce::ValueTree> FrameDecoder::next()
{
    // readPosition never passes the end of the buffer, so this cannot wrap below zero.
    const auto available = pending.getSize() - readPosition;

    if (broken || available < sizeof (juce::uint32))
        return std::nullopt;

    const auto* start = static_cast<const char*> (pending.getData()) + readPosition;
    const auto length = readLength (start);

    // The length is judged before its body has arrived, so an oversized frame is refused at once
    // instead of being collected first. Framing is lost from then on, hence the lasting broken
    // flag.
    if (length > maxBytes)
    {
        broken = true;
        return std::nullopt;
    }

    // At least four bytes are known to be available here, so the subtraction cannot wrap. With a
    // length of 10 and 12 bytes available, 8 < 10 means wait; readPosition has not moved, so the
    // next call reads the same length again.
    if (available - sizeof (juce::uint32) < length)
        return std::nullopt;

    auto message = juce::ValueTree::readFromData (start + sizeof (juce::uint32), length);
    readPosition += sizeof (juce::uint32) + length;

    if (! message.isValid())
    {
        broken = true;
        return std::nullopt;
    }

    return message;
}

juce::uint64 getToken (const juce::ValueTree& message)
{
    // makeMessage stores the token as a signed 64-bit value, and casting back restores the same
    // bits even for tokens that became negative. A message without a token gives 0.
    return (juce::uint64) (juce::int64) message.getProperty (tokenId);
}

juce::ValueTree makeJob (juce::uint64 token, const PresetJob& job)
{
    auto message = makeMessage (jobType, token);
    message.setProperty (pluginPathId, job.pluginPath, nullptr);
    message.setProperty (pluginNameId, job.pluginName, nullptr);
    message.setProperty (lookupByNameId, job.lookupByName, nullptr);
    message.setProperty (stateId, job.pluginState, nullptr);
    return message;
}

std::optional<PresetJob> readJob (const juce::ValueTree& message)
{
    // Only the type decides whether this is a job. A property that is missing leaves an empty
    // string, false or an empty state rather than making the read fail.
    if (! message.hasType (jobType))
        return std::nullopt;

    PresetJob job;
    job.pluginPath = message[pluginPathId].toString();
    job.pluginName = message[pluginNameId].toString();
    job.lookupByName = (bool) message[lookupByNameId];

    // An empty block holds no data pointer, which copying would hand to memcpy.
    if (const auto* state = getBlock (message, stateId); state != nullptr && ! state->isEmpty())
        job.pluginState = *state;

    return job;
}

juce::ValueTree makeAlive (juce::uint64 token)
{
    return makeMessage (aliveType, token);
}

bool isAlive (const juce::ValueTree& message)
{
    return message.hasType (aliveType);
}

juce::ValueTree makeStep (juce::uint64 token, PluginStep step)
{
    auto message = makeMessage (stepType, token);
    message.setProperty (stepId, (int) step, nullptr);
    return message;
}

std::optional<PluginStep> readStep (const juce::ValueTree& message)
{
    // A missing property reads as 0, which is also a number the range check accepts, so the type
    // check is what keeps other messages out.
    const int step = message[stepId];

    // The tool uses the step as an index into StepTimeLimits, whose array ends at beingTornDown,
    // so a number beyond it must not get through. A step added after beingTornDown needs both
    // bounds moved.
    if (! message.hasType (stepType) || step < 0 || step > (int) PluginStep::beingTornDown)
        return std::nullopt;

    return (PluginStep) step;
}

juce::ValueTree makeLog (juce::uint64 token, const juce::String& line)
{
    auto message = makeMessage (logType, token);
    message.setProperty (textId, line, nullptr);
    return message;
}

std::optional<juce::String> readLog (const juce::ValueTree& message)
{
    if (! message.hasType (logType))
        return std::nullopt;

    return message[textId].toString();
}

juce::ValueTree makePicture (juce::uint64 token, const juce::Image& picture)
{
    auto message = makeMessage (pictureType, token);

    // A null image is sent as a message without size or pixels; readPicture then finds a width of
    // 0 and gives a null image back.
    if (! picture.isValid())
        return message;

    // The conversion guarantees four bytes per pixel, which the row size below relies on. Rows are
    // copied one by one because an image may pad its lines in memory; the block has no padding, so
    // 200 by 100 pixels take 80,000 bytes.
    const auto argb = picture.convertedToFormat (juce::Image::ARGB);
    const juce::Image::BitmapData pixels (argb, juce::Image::BitmapData::readOnly);
    juce::MemoryBlock block;

    for (int y = 0; y < argb.getHeight(); ++y)
        block.append (pixels.getLinePointer (y), (size_t) argb.getWidth() * sizeof (juce::uint32));

    message.setProperty (widthId, argb.getWidth(), nullptr);
    message.setProperty (heightId, argb.getHeight(), nullptr);
    message.setProperty (pixelsId, std::move (block), nullptr);
    return message;
}

std::optional<juce::Image> readPicture (const juce::ValueTree& message)
{
    if (! message.hasType (pictureType))
        return std::nullopt;

    const int width = message[widthId];
    const int height = message[heightId];
    const auto* block = getBlock (message, pixelsId);

    // The signs are checked before the casts, as a negative size would turn into a huge one, and
    // the product is formed in size_t so that it does not overflow int. A mismatch gives a null
    // image, not nothing: the message is still a picture.
    if (width <= 0 || height <= 0 || block == nullptr
        || block->getSize() != (size_t) width * (size_t) height * sizeof (juce::uint32))
        return juce::Image();

    // The new image is not cleared, because the loop below overwrites every row.
    juce::Image picture (juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
    const auto rowBytes = (size_t) width * sizeof (juce::uint32);

    for (int y = 0; y < height; ++y)
        std::memcpy (pixels.getLinePointer (y), static_cast<const char*> (block->getData()) + (size_t) y * rowBytes, rowBytes);

    return picture;
}

juce::ValueTree makeFinished (juce::uint64 token, const std::optional<juce::String>& failure)
{
    // The presence of the failure property is the signal, not its text: an empty failure text
    // still reads back as a failure.
    auto message = makeMessage (finishedType, token);

    if (failure)
        message.setProperty (failureId, *failure, nullptr);

    return message;
}

std::optional<std::optional<juce::String>> readFinished (const juce::ValueTree& message)
{
    if (! message.hasType (finishedType))
        return std::nullopt;

    // The inner optional is spelled out because returning std::nullopt here would empty the outer
    // one and say that this is no "finished" message.
    if (! message.hasProperty (failureId))
        return std::optional<juce::String>();

    return std::optional<juce::String> (message[failureId].toString());
}

// Stand-in until the strict reader lands.
std::optional<WorkerMessage> readWorkerMessage (const juce::ValueTree& message)
{
    WorkerMessage m;
    m.token = getToken (message);

    if (const auto step = readStep (message)) { m.kind = WorkerMessage::Kind::step; m.step = *step; }
    else if (isAlive (message)) m.kind = WorkerMessage::Kind::alive;
    else if (const auto line = readLog (message)) { m.kind = WorkerMessage::Kind::log; m.text = *line; }
    else if (const auto picture = readPicture (message)) { m.kind = WorkerMessage::Kind::picture; m.picture = *picture; }
    else if (const auto finished = readFinished (message)) { m.kind = WorkerMessage::Kind::finished; m.failure = *finished; }
    else return std::nullopt;

    return m;
}
}
