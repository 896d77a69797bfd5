#include "worker/WorkerProtocol.h"

#include "files/HostTextFile.h"

#include <cstring>
#include <limits>

namespace
{
const juce::Identifier jobType ("job"), stepType ("step"), aliveType ("alive"), logType ("log"),
                       pictureType ("picture"), finishedType ("finished");
const juce::Identifier tokenId ("token"), pluginPathId ("pluginPath"), pluginNameId ("pluginName"),
                       lookupByNameId ("lookupByName"), stateId ("state"), stepId ("step"), textId ("text"),
                       widthId ("width"), heightId ("height"), pixelsId ("pixels"), failureId ("failure"),
                       cachedPluginsId ("cachedPlugins"), keepClearXId ("keepClearX"), keepClearYId ("keepClearY"),
                       keepClearWidthId ("keepClearWidth"), keepClearHeightId ("keepClearHeight");

// Every name a message's type or property may have. JUCE keeps each name it
// reads in its global pool of identifiers for at least 30 s, so frames with
// names of their own would grow the tool's memory by whatever a worker sends.
const juce::Identifier* const protocolNames[] = {
    &jobType, &stepType, &aliveType, &logType, &pictureType, &finishedType,
    &tokenId, &pluginPathId, &pluginNameId, &lookupByNameId, &stateId, &textId,
    &widthId, &heightId, &pixelsId, &failureId, &cachedPluginsId,
    &keepClearXId, &keepClearYId, &keepClearWidthId, &keepClearHeightId
};

// (The walk keeps the names a tree's properties have used as bits.)
static_assert (std::size (protocolNames) <= 32);

constexpr size_t pictureBytes = (size_t) ThumbnailPicture::thumbnailWidth
                                * (size_t) ThumbnailPicture::thumbnailHeight * sizeof (juce::uint32);

juce::ValueTree makeMessage (const juce::Identifier& type, juce::uint64 token)
{
    juce::ValueTree message (type);
    message.setProperty (tokenId, (juce::int64) token, nullptr);
    return message;
}

const juce::MemoryBlock* getBlock (const juce::ValueTree& message, const juce::Identifier& id)
{
    return message.getProperty (id).getBinaryData();
}

juce::uint32 readLength (const char* bytes)
{
    juce::uint32 length = 0;
    std::memcpy (&length, bytes, sizeof (length));
    return juce::ByteOrder::swapIfBigEndian (length);
}

//==============================================================================
// The walk over a tree's bytes. It reads them as JUCE's readers do
// (ValueTree::readFromStream, var::readFromStream, InputStream's
// readCompressedInt and readString), and accepts only what JUCE's writers
// write, within these limits. A frame of a few MB could otherwise nest deeply
// enough to overflow the reading thread's stack, and a few bytes could declare
// counts or sizes that keep JUCE's reader looping or allocating for minutes.

// Levels of trees and arrays inside each other (a message has one).
constexpr int maxNestingDepth = 4;

// Properties, children or array elements of one tree or array (a job has 6).
constexpr size_t maxCountPerLevel = 32;

// Trees, properties and array elements of a whole frame: each is an
// allocation in JUCE's reader beyond the frame's own bytes.
constexpr size_t maxItemsPerFrame = 256;

// The smallest a written property takes (a one-letter name, a void value) and
// the smallest a written tree takes (a one-letter type, no properties, no
// children): a count that the remaining bytes cannot hold is refused before
// JUCE's reader reserves room for it.
constexpr size_t minPropertyBytes = 3, minTreeBytes = 4;

// The markers that juce::var writes before each kind of value.
enum VarMarker : juce::uint8
{
    intMarker = 1, boolTrueMarker = 2, boolFalseMarker = 3, doubleMarker = 4,
    stringMarker = 5, int64Marker = 6, arrayMarker = 7, binaryMarker = 8, undefinedMarker = 9
};

class TreeWalk
{
public:
    TreeWalk (const void* data, size_t size)
        : bytes (static_cast<const juce::uint8*> (data)), remaining (size) {}

    bool walkWholeTree() { return walkTree (1) && remaining == 0; }

private:
    const juce::uint8* bytes;
    size_t remaining;
    size_t itemsLeft = maxItemsPerFrame - 1;

    bool skip (size_t count)
    {
        if (count > remaining)
            return false;

        bytes += count;
        remaining -= count;
        return true;
    }

    // OutputStream::writeCompressedInt: a byte holding the sign and the count
    // of value bytes that follow (little-endian, as few as the value needs).
    // A count or a size is never negative and fits an int.
    std::optional<size_t> readCompressedCount()
    {
        if (remaining == 0)
            return std::nullopt;

        const size_t length = bytes[0];

        if (length > 4 || length >= remaining || (length > 0 && bytes[length] == 0)
            || (length == 4 && bytes[4] > 0x7f))
            return std::nullopt;

        size_t value = 0;

        for (size_t i = length; i > 0; --i)
            value = (value << 8) | bytes[i];

        skip (length + 1);
        return value;
    }

    // A count of items, each of which takes at least minBytesEach of the
    // bytes that remain.
    std::optional<size_t> readItemCount (size_t minBytesEach)
    {
        const auto count = readCompressedCount();

        if (! count || *count > maxCountPerLevel || *count > itemsLeft || *count > remaining / minBytesEach)
            return std::nullopt;

        itemsLeft -= *count;
        return count;
    }

    // OutputStream::writeString of a type or a property name: its bytes and
    // a NUL. Only the names this protocol uses: the number of the name in
    // protocolNames.
    std::optional<size_t> readName()
    {
        const auto* end = static_cast<const juce::uint8*> (std::memchr (bytes, 0, remaining));

        if (end == nullptr)
            return std::nullopt;

        const auto length = (size_t) (end - bytes);

        for (size_t i = 0; i < std::size (protocolNames); ++i)
        {
            const auto& text = protocolNames[i]->toString();

            if ((size_t) text.getNumBytesAsUTF8() == length && std::memcmp (text.toRawUTF8(), bytes, length) == 0)
            {
                skip (length + 1);
                return i;
            }
        }

        return std::nullopt;
    }

    bool walkTree (int depth)
    {
        if (depth > maxNestingDepth || ! readName())
            return false;

        const auto properties = readItemCount (minPropertyBytes);

        if (! properties)
            return false;

        // JUCE writes each property once; its reader would keep the last.
        juce::uint32 namesSeen = 0;

        for (size_t i = 0; i < *properties; ++i)
        {
            const auto nameIndex = readName();

            if (! nameIndex || (namesSeen & (1u << *nameIndex)) != 0 || ! walkValue (depth))
                return false;

            namesSeen |= 1u << *nameIndex;
        }

        const auto children = readItemCount (minTreeBytes);

        if (! children)
            return false;

        for (size_t i = 0; i < *children; ++i)
            if (! walkTree (depth + 1))
                return false;

        return true;
    }

    // var::writeToStream: the size of what follows (nothing for a void
    // value), then a marker and the value. JUCE's reader believes the marker
    // over the size, so the two must agree.
    bool walkValue (int depth)
    {
        const auto size = readCompressedCount();

        if (! size || *size > remaining)
            return false;

        if (*size == 0)
            return true;

        const auto marker = bytes[0];
        const auto valueSize = *size - 1;
        skip (1);

        switch (marker)
        {
            case intMarker:        return valueSize == 4 && skip (4);
            case int64Marker:
            case doubleMarker:     return valueSize == 8 && skip (8);
            case boolTrueMarker:
            case boolFalseMarker:
            case undefinedMarker:  return valueSize == 0;
            case stringMarker:     return isStringValue (valueSize) && skip (valueSize);
            case binaryMarker:     return skip (valueSize);
            case arrayMarker:      return walkArray (valueSize, depth + 1);
            default:               return false;
        }
    }

    // The text's bytes and a NUL.
    bool isStringValue (size_t size) const
    {
        return size > 0 && bytes[size - 1] == 0 && isUtf8Text (bytes, size - 1);
    }

    // The count of elements, then each element, filling the size exactly.
    bool walkArray (size_t size, int depth)
    {
        if (depth > maxNestingDepth)
            return false;

        const auto remainingAfter = remaining - size;
        const auto elements = readItemCount (1);

        if (! elements)
            return false;

        for (size_t i = 0; i < *elements; ++i)
            if (! walkValue (depth))
                return false;

        return remaining == remainingAfter;
    }
};

//==============================================================================
// The bytes of a valid sequence at the start of the bytes (one character), or
// 0 when they start with no whole character.
size_t characterLength (const char* bytes, size_t size)
{
    for (size_t length = 1; length <= juce::jmin ((size_t) 4, size); ++length)
        if (isUtf8Text (bytes, length))
            return length;

    return 0;
}

// At most maxTextBytes of the text, cut where a character begins.
juce::String cutText (const char* bytes, size_t size)
{
    auto length = juce::jmin (size, (size_t) WorkerProtocol::maxTextBytes);

    if (length < size)
        while (length > 0 && (bytes[length] & 0xc0) == 0x80)
            --length;

    return juce::String::fromUTF8 (bytes, (int) length);
}

// A juce::String can hold bytes that are no UTF-8 (lone surrogates from UTF-16,
// text copied from another encoding), which the tool's reader refuses.
juce::String toSendableText (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();

    if (isUtf8Text (bytes, size))
        return cutText (bytes, size);

    juce::MemoryOutputStream repaired;

    for (size_t i = 0; i < size && repaired.getDataSize() <= (size_t) WorkerProtocol::maxTextBytes;)
    {
        const auto length = characterLength (bytes + i, size - i);
        repaired.write (length > 0 ? bytes + i : "\xef\xbf\xbd", length > 0 ? length : 3);
        i += juce::jmax (length, (size_t) 1);
    }

    return cutText (static_cast<const char*> (repaired.getData()), repaired.getDataSize());
}

// Text from a worker: well-formed UTF-8, cut to maxTextBytes.
Expected<juce::String> readText (const juce::var& value)
{
    if (! value.isString())
        return Expected<juce::String>::failure ("not a string");

    const auto text = value.toString();

    if (! isUtf8Text (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return Expected<juce::String>::failure ("not well-formed UTF-8");

    return cutText (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
using WorkerMessage = WorkerProtocol::WorkerMessage;

std::optional<WorkerMessage::Kind> getKind (const juce::ValueTree& message)
{
    using Kind = WorkerMessage::Kind;
    const std::pair<const juce::Identifier*, Kind> kinds[] = {
        { &stepType, Kind::step }, { &aliveType, Kind::alive }, { &logType, Kind::log },
        { &pictureType, Kind::picture }, { &finishedType, Kind::finished }
    };

    for (const auto& [type, kind] : kinds)
        if (message.hasType (*type))
            return kind;

    return std::nullopt;
}

bool readStepInto (const juce::ValueTree& message, WorkerMessage& result)
{
    const auto& step = message[stepId];

    if (message.getNumProperties() != 2 || ! step.isInt()
        || (int) step < 0 || (int) step > (int) PluginStep::beingTornDown)
        return false;

    result.step = (PluginStep) (int) step;
    return true;
}

bool readLogInto (const juce::ValueTree& message, WorkerMessage& result)
{
    const auto text = readText (message[textId]);

    if (message.getNumProperties() != 2 || ! text)
        return false;

    result.text = *text;
    return true;
}

bool readFinishedInto (const juce::ValueTree& message, WorkerMessage& result)
{
    if (message.getNumProperties() == 1)
        return true;

    const auto failure = readText (message[failureId]);

    if (message.getNumProperties() != 2 || ! failure)
        return false;

    result.result = StepResult::failure (*failure);
    return true;
}

juce::Image imageFromPixels (const juce::MemoryBlock& block, int width, int height)
{
    juce::Image picture (juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
    const auto rowBytes = (size_t) width * sizeof (juce::uint32);

    for (int y = 0; y < height; ++y)
        std::memcpy (pixels.getLinePointer (y), static_cast<const char*> (block.getData()) + (size_t) y * rowBytes, rowBytes);

    return picture;
}

// A picture is either nothing (the capture gave none) or a whole thumbnail:
// a picture of any other size could reach the JPEG encoder, which ends the
// process on a width over 65,500.
bool readPictureInto (const juce::ValueTree& message, WorkerMessage& result)
{
    if (message.getNumProperties() == 1)
        return true;

    const auto& width = message[widthId];
    const auto& height = message[heightId];
    const auto* block = getBlock (message, pixelsId);

    if (message.getNumProperties() != 4 || ! width.isInt() || ! height.isInt()
        || (int) width != ThumbnailPicture::thumbnailWidth || (int) height != ThumbnailPicture::thumbnailHeight
        || block == nullptr || block->getSize() != pictureBytes)
        return false;

    result.picture = imageFromPixels (*block, ThumbnailPicture::thumbnailWidth, ThumbnailPicture::thumbnailHeight);
    return true;
}

bool readBodyInto (const juce::ValueTree& message, WorkerMessage& result)
{
    switch (result.kind)
    {
        case WorkerMessage::Kind::step:      return readStepInto (message, result);
        case WorkerMessage::Kind::alive:     return message.getNumProperties() == 1;
        case WorkerMessage::Kind::log:       return readLogInto (message, result);
        case WorkerMessage::Kind::picture:   return readPictureInto (message, result);
        case WorkerMessage::Kind::finished:  return readFinishedInto (message, result);
    }

    return false;
}
}

namespace WorkerProtocol
{
juce::MemoryBlock encodeFrame (const juce::ValueTree& message)
{
    juce::MemoryOutputStream body;
    message.writeToStream (body);

    juce::MemoryBlock frame;
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) body.getDataSize());
    frame.append (&length, sizeof (length));
    frame.append (body.getData(), body.getDataSize());
    return frame;
}

FrameDecoder::FrameDecoder (juce::uint32 maxBytes)
    : maxFrameBytes (maxBytes)
{
}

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
    const auto available = getBufferedBytes();

    if (broken || available < sizeof (juce::uint32))
        return std::nullopt;

    const auto* start = static_cast<const char*> (pending.getData()) + readPosition;
    const auto length = readLength (start);

    // A length over the limit breaks the stream at once, before its bytes
    // are waited for (or buffered).
    if (length > maxFrameBytes)
    {
        broken = true;
        return std::nullopt;
    }

    if (available - sizeof (juce::uint32) < length)
        return std::nullopt;

    const auto* body = start + sizeof (juce::uint32);
    readPosition += sizeof (juce::uint32) + length;

    if (! isSafeTreeData (body, length))
    {
        broken = true;
        return std::nullopt;
    }

    return juce::ValueTree::readFromData (body, length);
}

bool isSafeTreeData (const void* data, size_t size)
{
    return TreeWalk (data, size).walkWholeTree();
}

juce::uint64 getToken (const juce::ValueTree& message)
{
    return (juce::uint64) (juce::int64) message.getProperty (tokenId);
}

juce::ValueTree makeJob (juce::uint64 token, const PresetJob& job)
{
    auto message = makeMessage (jobType, token);
    message.setProperty (pluginPathId, job.pluginPath, nullptr);
    message.setProperty (pluginNameId, job.pluginName, nullptr);
    message.setProperty (lookupByNameId, job.lookupByName, nullptr);
    message.setProperty (stateId, job.pluginState, nullptr);
    message.setProperty (cachedPluginsId, job.cachedPlugins, nullptr);
    message.setProperty (keepClearXId, job.keepClear.x, nullptr);
    message.setProperty (keepClearYId, job.keepClear.y, nullptr);
    message.setProperty (keepClearWidthId, job.keepClear.width, nullptr);
    message.setProperty (keepClearHeightId, job.keepClear.height, nullptr);
    return message;
}

std::optional<PresetJob> readJob (const juce::ValueTree& message)
{
    if (! message.hasType (jobType))
        return std::nullopt;

    PresetJob job;
    job.pluginPath = message[pluginPathId].toString();
    job.pluginName = message[pluginNameId].toString();
    job.lookupByName = (bool) message[lookupByNameId];
    job.cachedPlugins = message[cachedPluginsId].toString();
    job.keepClear = { (int) message[keepClearXId], (int) message[keepClearYId],
                      (int) message[keepClearWidthId], (int) message[keepClearHeightId] };

    // An empty block holds no data pointer, which copying would hand to memcpy.
    if (const auto* state = getBlock (message, stateId); state != nullptr && ! state->isEmpty())
        job.pluginState = *state;

    return job;
}

juce::ValueTree makeStep (juce::uint64 token, PluginStep step)
{
    auto message = makeMessage (stepType, token);
    message.setProperty (stepId, (int) step, nullptr);
    return message;
}

juce::ValueTree makeAlive (juce::uint64 token)
{
    return makeMessage (aliveType, token);
}

juce::ValueTree makeLog (juce::uint64 token, const juce::String& line)
{
    auto message = makeMessage (logType, token);
    message.setProperty (textId, toSendableText (line), nullptr);
    return message;
}

juce::ValueTree makePicture (juce::uint64 token, const juce::Image& picture)
{
    auto message = makeMessage (pictureType, token);

    if (! picture.isValid())
        return message;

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

juce::ValueTree makeFinished (juce::uint64 token, const StepResult& result)
{
    auto message = makeMessage (finishedType, token);

    if (! result)
        message.setProperty (failureId, toSendableText (result.getReason()), nullptr);

    return message;
}

std::optional<WorkerMessage> readWorkerMessage (const juce::ValueTree& message)
{
    const auto kind = getKind (message);
    const auto& token = message[tokenId];

    if (! kind || ! token.isInt64() || message.getNumChildren() != 0)
        return std::nullopt;

    WorkerMessage result;
    result.kind = *kind;
    result.token = (juce::uint64) (juce::int64) token;

    if (! readBodyInto (message, result))
        return std::nullopt;

    return result;
}
}
