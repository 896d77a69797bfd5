/*
 * Puts a record of a thumbnail's origin into a JPEG as a comment segment and finds it again.
 * addPictureRecord formats the record, finds its place and splices it in; reading walks the header
 * segments and tries to parse each comment until one yields a record. Both ways depend on the same
 * field order and layout number, and each length found in the bytes is checked against the size
 * before it is followed.
 */
#include "capture/PictureRecord.h"
#include "files/HostTextFile.h"
#include "files/JsonLine.h"

namespace
{
// Name, layout and field count must match exactly on reading, so changing one makes the records in
// existing pictures unreadable.
const juce::String recordName ("Verrin thumbnail record");
constexpr int recordLayout = 1;
constexpr int fieldCount = 9;

constexpr juce::uint8 markerStart = 0xFF;
constexpr juce::uint8 startOfImage = 0xD8;
constexpr juce::uint8 endOfImage = 0xD9;
constexpr juce::uint8 startOfScan = 0xDA;
constexpr juce::uint8 comment = 0xFE;
constexpr size_t maxSegmentLength = 0xFFFF; // the length field counts itself

bool isApplicationSegment (juce::uint8 marker)  { return marker >= 0xE0 && marker <= 0xEF; }

// Markers that stand alone, without a length: the restart markers and TEM.
bool standsAlone (juce::uint8 marker)  { return (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01; }

std::optional<juce::int64> parseCount (const juce::var& field)
{
    // Checks the type first, because a var would convert a text or a fraction to a number without
    // complaint. Zero is accepted.
    if (! (field.isInt() || field.isInt64()) || (juce::int64) field < 0)
        return std::nullopt;

    return (juce::int64) field;
}

std::optional<PictureRecord> parseFields (const juce::Array<juce::var>& fields)
{
    if (fields.size() != fieldCount || fields[0].toString() != recordName || ! fields[0].isString()
        || ! fields[1].isInt() || (int) fields[1] != recordLayout
        || ! fields[5].isString() || ! fields[7].isString())
        return std::nullopt;

    const auto presetPath = parsePathField (fields[2]);
    const auto size = parseCount (fields[3]), modified = parseCount (fields[4]);
    const auto pluginModified = parseCount (fields[6]), made = parseCount (fields[8]);

    if (! presetPath || ! size || ! modified || ! pluginModified || ! made)
        return std::nullopt;

    // The order here must match the array in formatPictureRecord.
    return PictureRecord { *presetPath, { *size, *modified }, fields[5].toString(), *pluginModified,
                           fields[7].toString(), *made };
}

// How a walk through a JPEG's header segments ended.
struct HeaderWalk
{
    std::optional<PictureRecord> record;
    bool cutShort = false;   // the bytes ended inside the header
};

std::optional<PictureRecord> recordInSegment (const juce::uint8* text, size_t size)
{
    // String::fromUTF8 expects valid UTF-8, which bytes from a file need not be.
    if (! isUtf8Text (text, size))
        return std::nullopt;

    return parsePictureRecord (juce::String::fromUTF8 ((const char*) text, (int) size));
}

HeaderWalk walkHeader (const juce::uint8* bytes, size_t size)
{
    if (size < 2 || bytes[0] != markerStart || bytes[1] != startOfImage)
        return { std::nullopt, size < 2 };

    for (size_t at = 2;;)
    {
        if (at + 2 > size)
            return { std::nullopt, true };

        // Broken rather than cut short, so readPictureRecord does not read further.
        if (bytes[at] != markerStart)
            return {};

        const auto marker = bytes[at + 1];

        if (marker == markerStart || standsAlone (marker))
        {
            // After a fill byte, moves on by one so that the second 0xFF is tried as a marker's
            // start.
            at += marker == markerStart ? 1 : 2; // fill bytes, then the marker
            continue;
        }

        if (marker == startOfScan || marker == endOfImage)
            return {};

        if (at + 4 > size)
            return { std::nullopt, true };

        // High byte first: 0x01 0x2C is 300, which leaves 298 bytes of content and puts the next
        // marker 302 bytes on.
        const size_t length = ((size_t) bytes[at + 2] << 8) | bytes[at + 3];

        // A length below 2 does not cover its own field, and length - 2 below would wrap round.
        if (length < 2)
            return {};

        if (at + 2 + length > size)
            return { std::nullopt, true };

        // A comment without a record does not end the walk; a later one may hold it.
        if (marker == comment)
            if (auto record = recordInSegment (bytes + at + 4, length - 2))
                return { std::move (record), false };

        at += 2 + length;
    }
}

// Where the record's segment goes: after the start marker and the
// application segments right behind it; nothing for bytes that are no JPEG.
std::optional<size_t> findCommentPlace (const juce::uint8* bytes, size_t size)
{
    if (size < 4 || bytes[0] != markerStart || bytes[1] != startOfImage)
        return std::nullopt;

    size_t at = 2;

    while (at + 4 <= size && bytes[at] == markerStart && isApplicationSegment (bytes[at + 1]))
    {
        const size_t length = ((size_t) bytes[at + 2] << 8) | bytes[at + 3];

        if (length < 2 || at + 2 + length > size)
            return std::nullopt;

        // With one application segment of length 16, the place is 2 + 2 + 16 = 20.
        at += 2 + length;
    }

    return at;
}

juce::MemoryBlock readHead (const juce::File& picture, size_t limit)
{
    auto head = readRegularFileHead (picture, (juce::int64) limit);
    // A failed read becomes an empty block, in which the walk finds no record.
    return head ? std::move (*head) : juce::MemoryBlock();
}
}

bool PictureRecord::operator== (const PictureRecord& other) const noexcept
{
    return presetPath == other.presetPath && preset == other.preset && pluginFile == other.pluginFile
        && pluginModified == other.pluginModified && pluginVersion == other.pluginVersion && made == other.made;
}

juce::String formatPictureRecord (const PictureRecord& record)
{
    return formatJsonLine ({ recordName, recordLayout, record.presetPath, record.preset.size, record.preset.modified,
                             record.pluginFile, record.pluginModified, record.pluginVersion, record.made });
}

std::optional<PictureRecord> parsePictureRecord (const juce::String& text)
{
    const auto fields = parseJsonLine (text);
    return fields ? parseFields (*fields) : std::nullopt;
}

std::optional<juce::MemoryBlock> addPictureRecord (const void* jpeg, size_t size, const PictureRecord& record)
{
    const auto* bytes = static_cast<const juce::uint8*> (jpeg);
    const auto place = findCommentPlace (bytes, size);
    const auto text = formatPictureRecord (record);
    const auto textSize = text.getNumBytesAsUTF8();

    // Counted in UTF-8 bytes, plus 2 for the length field, so the text may take 65533 bytes at
    // most.
    if (! place || textSize + 2 > maxSegmentLength)
        return std::nullopt;

    // A text of 300 bytes has length 302, written as 0x01 0x2E.
    const juce::uint8 header[] { markerStart, comment, (juce::uint8) ((textSize + 2) >> 8), (juce::uint8) (textSize + 2) };
    juce::MemoryOutputStream out;
    out.write (bytes, *place);
    out.write (header, sizeof (header));
    out.write (text.toRawUTF8(), textSize);
    out.write (bytes + *place, size - *place);
    return out.getMemoryBlock();
}

std::optional<PictureRecord> findPictureRecord (const void* data, size_t size)
{
    return walkHeader (static_cast<const juce::uint8*> (data), size).record;
}

std::optional<PictureRecord> readPictureRecord (const juce::File& picture)
{
    constexpr size_t firstRead = 4096, longestHeader = 256 * 1024;
    auto head = readHead (picture, firstRead);
    auto walk = walkHeader (static_cast<const juce::uint8*> (head.getData()), head.getSize());

    // Only a full first block can have more behind it; a shorter one was the whole file. The
    // second read starts again from the beginning, as does the walk.
    if (walk.cutShort && head.getSize() == firstRead)
    {
        head = readHead (picture, longestHeader);
        walk = walkHeader (static_cast<const juce::uint8*> (head.getData()), head.getSize());
    }

    return walk.record;
}
