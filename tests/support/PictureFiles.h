#pragma once

#include "Bytes.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// Picture files of every kind a favorite's "image" may name, made where the
// test runs: good pictures, damaged ones, headers that claim an enormous
// size, and things that are no file at all.
namespace picture_files
{
// A picture of a left and a right colour with some noise, so that its
// compressed data is long enough to cut.
inline juce::Image twoColours (int width, int height)
{
    juce::Image picture (juce::Image::RGB, width, height, true);
    juce::Random random (39);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelAt (x, y, (x < width / 2 ? juce::Colour (0xffd02020) : juce::Colour (0xff2040c0))
                                          .withBrightness (0.5f + 0.4f * random.nextFloat()));

    return picture;
}

inline juce::MemoryBlock encoded (juce::ImageFileFormat&& format, const juce::Image& picture)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (picture, out);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock jpeg()  { return encoded (juce::JPEGImageFormat(), twoColours (300, 150)); }
inline juce::MemoryBlock png()   { return encoded (juce::PNGImageFormat(), twoColours (300, 150)); }

// A GIF of one red pixel (LZW codes: clear, 0, end), its frame's size and
// its code size as given.
inline juce::MemoryBlock gif (int frameWidth = 1, int frameHeight = 1, juce::uint8 codeSize = 2)
{
    const juce::uint8 bytes[] = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,
                                  0xff, 0, 0, 0, 0, 0xff,
                                  ',', 0, 0, 0, 0,
                                  (juce::uint8) frameWidth, (juce::uint8) (frameWidth >> 8),
                                  (juce::uint8) frameHeight, (juce::uint8) (frameHeight >> 8), 0,
                                  codeSize, 2, 0x44, 0x01, 0, ';' };
    return { bytes, sizeof (bytes) };
}

// The first part of the bytes.
inline juce::MemoryBlock cut (const juce::MemoryBlock& bytes, size_t keep)
{
    return { bytes.getData(), keep };
}

// The bytes with 16-bit or 32-bit big-endian values put in at offsets.
inline juce::MemoryBlock withBigEndian (juce::MemoryBlock bytes, size_t offset, juce::uint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + (size_t) i] = (char) (value >> (8 * (width - 1 - i)));

    return bytes;
}

// A PNG whose header claims 100000 x 100000 pixels.
inline juce::MemoryBlock enormousPng()
{
    return withBigEndian (withBigEndian (png(), 16, 100000, 4), 20, 100000, 4);
}

// Where a JPEG's frame header starts (its marker), found as a reader finds it.
inline size_t jpegFrameAt (const juce::MemoryBlock& bytes)
{
    for (size_t i = 2; i + 1 < bytes.getSize(); ++i)
        if ((juce::uint8) bytes[i] == 0xff && ((juce::uint8) bytes[i + 1] == 0xc0 || (juce::uint8) bytes[i + 1] == 0xc2))
            return i;

    return 0;
}

// A JPEG whose frame claims 60000 x 60000 pixels.
inline juce::MemoryBlock enormousJpeg()
{
    const auto good = jpeg();
    const auto frame = jpegFrameAt (good);
    return withBigEndian (withBigEndian (good, frame + 5, 60000, 2), frame + 7, 60000, 2);
}

// A JPEG of a sample precision the reader does not take (12 bits): the
// reader's error handler runs.
inline juce::MemoryBlock damagedJpeg()
{
    auto bytes = jpeg();
    bytes[jpegFrameAt (bytes) + 4] = 12;
    return bytes;
}

// The kinds of things a favorite's "image" may name, each made at a path.
struct Kind
{
    const char* name;
    std::function<bool (const juce::File&)> make;
    const char* reason; // why it cannot be read; null for a picture
};

inline std::function<bool (const juce::File&)> bytes (std::function<juce::MemoryBlock()> make)
{
    return [make] (const juce::File& file) { return testing_support::writeBytes (file, make()); };
}

inline bool makePipe (const juce::File& file)  { return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0; }

inline bool linkTo (const juce::File& file, const char* target)
{
    return ::symlink (target, file.getFullPathName().toRawUTF8()) == 0;
}

// A damaged, an odd or a good picture of each kind, and what its reading says.
inline std::vector<Kind> kinds()
{
    return {
        { "good.jpg",          bytes (jpeg),                                        nullptr },
        { "good.png",          bytes (png),                                         nullptr },
        { "good.gif",          bytes ([] { return gif(); }),                        nullptr },
        { "cut.png",           bytes ([] { return cut (png(), png().getSize() / 4); }), "the PNG data is damaged" },
        { "damaged.jpg",       bytes (damagedJpeg),                                 "the JPEG data is damaged" },
        { "damaged.gif",       bytes ([] { return gif (1, 1, 12); }),               "the GIF data is damaged" },
        { "empty-frame.gif",   bytes ([] { return gif (0, 1); }),                   "the GIF data is damaged" },
        { "enormous.png",      bytes (enormousPng),                                 "it claims 100000 x 100000 pixels, more than 16777216" },
        { "enormous.jpg",      bytes (enormousJpeg),                                "it claims 60000 x 60000 pixels, more than 16777216" },
        { "enormous.gif",      bytes ([] { return gif (65535, 65535); }),           "it claims 65535 x 65535 pixels, more than 16777216" },
        { "empty.png",         bytes ([] { return juce::MemoryBlock(); }),          "the file is empty" },
        { "text.jpg",          bytes ([] { return juce::MemoryBlock ("not a picture", 13); }), "not a JPEG, PNG or GIF picture" },
        { "folder.jpg",        [] (const juce::File& f) { return f.createDirectory().wasOk(); }, "it is a folder" },
        { "pipe.jpg",          makePipe,                                            "it is a pipe" },
        { "device.jpg",        [] (const juce::File& f) { return linkTo (f, "/dev/zero"); }, "it is a device" },
        { "link-to-pipe.jpg",  [] (const juce::File& f) { return makePipe (f.getSiblingFile ("pipe-behind-link")) && linkTo (f, "pipe-behind-link"); }, "it is a pipe" },
        { "huge.jpg",          [] (const juce::File& f) { return f.create() && ::truncate (f.getFullPathName().toRawUTF8(), 65 * 1024 * 1024) == 0; }, "it is larger than 64 MB" },
    };
}
}
