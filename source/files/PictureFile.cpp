#include "files/PictureFile.h"

#include "files/HostTextFile.h"

#include <cstring>

namespace
{
Expected<PictureHeader> noHeader (const juce::String& why)
{
    return Expected<PictureHeader>::failure (why);
}

juce::int64 bigEndian16 (const juce::uint8* p)    { return (p[0] << 8) | p[1]; }
juce::int64 littleEndian16 (const juce::uint8* p) { return p[0] | (p[1] << 8); }

juce::int64 bigEndian32 (const juce::uint8* p)
{
    return ((juce::int64) p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// libpng takes the first chunk only when it is IHDR, and JUCE allocates the
// size it gives.
Expected<PictureHeader> readPngHeader (const juce::uint8* bytes, size_t size)
{
    if (size < 24 || std::memcmp (bytes + 12, "IHDR", 4) != 0)
        return noHeader ("the PNG header is damaged");

    return PictureHeader { "PNG", bigEndian32 (bytes + 16), bigEndian32 (bytes + 20) };
}

// Where the data sub-blocks that start at pos end (after the empty one), or
// size when they run past the end. JUCE reads a graphic control extension's
// first block, and then blocks up to an empty one, so that extension skips
// one block more when its first is empty.
size_t skipGifExtension (const juce::uint8* bytes, size_t size, size_t pos)
{
    if (pos >= size)
        return size;

    const auto isGraphicControl = bytes[pos++] == 0xf9;

    if (isGraphicControl)
    {
        if (pos >= size)
            return pos;

        pos += 1 + bytes[pos];
    }

    while (pos < size)
    {
        const auto length = bytes[pos++];

        if (length == 0)
            break;

        pos += length;
    }

    return juce::jmin (pos, size);
}

// JUCE's reader allocates the first frame's size, not the screen's, after
// the palette and any extensions; bytes that start nothing it knows are
// passed over one by one, as it does.
Expected<PictureHeader> readGifHeader (const juce::uint8* bytes, size_t size)
{
    if (size < 13)
        return noHeader ("the GIF header is damaged");

    auto pos = (size_t) 13;

    if ((bytes[10] & 0x80) != 0)
        pos += 3 * (size_t) (2 << (bytes[10] & 7));

    while (pos < size && bytes[pos] != ';')
    {
        const auto introducer = bytes[pos++];

        if (introducer == '!')
            pos = skipGifExtension (bytes, size, pos);
        else if (introducer == ',')
            return size - pos < 9 ? noHeader ("the GIF header is damaged")
                                  : PictureHeader { "GIF", littleEndian16 (bytes + pos + 4), littleEndian16 (bytes + pos + 6) };
    }

    return noHeader ("the GIF header is damaged");
}

bool isJpegFrameMarker (juce::uint8 marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// libjpeg reads markers up to the first frame: bytes before a marker's 0xff
// are passed over, markers without a length (restarts, TEM) skipped, the
// others skipped by their length; the frame marker gives the size.
Expected<PictureHeader> readJpegHeader (const juce::uint8* bytes, size_t size)
{
    for (size_t pos = 2; pos < size;)
    {
        if (bytes[pos++] != 0xff)
            continue;

        while (pos < size && bytes[pos] == 0xff)
            ++pos;

        if (pos >= size)
            break;

        const auto marker = bytes[pos++];

        if (marker == 0 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;

        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda || size - pos < 2)
            break;

        if (isJpegFrameMarker (marker))
            return size - pos < 7 ? noHeader ("the JPEG header is damaged")
                                  : PictureHeader { "JPEG", bigEndian16 (bytes + pos + 5), bigEndian16 (bytes + pos + 3) };

        pos += (size_t) bigEndian16 (bytes + pos);
    }

    return noHeader ("the JPEG header is damaged");
}

std::unique_ptr<juce::ImageFileFormat> readerFor (const juce::String& format)
{
    if (format == "PNG")
        return std::make_unique<juce::PNGImageFormat>();

    if (format == "GIF")
        return std::make_unique<juce::GIFImageFormat>();

    return std::make_unique<juce::JPEGImageFormat>();
}
}

Expected<PictureHeader> readPictureHeader (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (size == 0)
        return noHeader ("the file is empty");

    if (size >= 8 && std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8) == 0)
        return readPngHeader (bytes, size);

    if (size >= 6 && (std::memcmp (bytes, "GIF87a", 6) == 0 || std::memcmp (bytes, "GIF89a", 6) == 0))
        return readGifHeader (bytes, size);

    if (size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return readJpegHeader (bytes, size);

    return noHeader ("not a JPEG, PNG or GIF picture");
}

Expected<juce::Image> decodePicture (const void* data, size_t size)
{
    const auto header = readPictureHeader (data, size);

    if (! header)
        return Expected<juce::Image>::failure (header.getReason());

    if (header->width > maxPicturePixels || header->height > maxPicturePixels
         || header->width * header->height > maxPicturePixels)
        return Expected<juce::Image>::failure ("it claims " + juce::String (header->width) + " x " + juce::String (header->height)
                                               + " pixels, more than " + juce::String (maxPicturePixels));

    juce::MemoryInputStream stream (data, size, false);
    auto picture = readerFor (header->format)->decodeImage (stream);

    if (! picture.isValid())
        return Expected<juce::Image>::failure ("the " + header->format + " data is damaged");

    return picture;
}

Expected<juce::Image> readPicture (const juce::File& file)
{
    const auto bytes = readRegularFile (file, maxPictureFileBytes);

    if (! bytes)
        return Expected<juce::Image>::failure (bytes.getReason());

    return decodePicture (bytes->getData(), bytes->getSize());
}
