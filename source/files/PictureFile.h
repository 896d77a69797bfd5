#pragma once

#include "files/Expected.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// Reading the pictures that favorites name. Any program may have written
// them, so a picture's bytes are outside bytes: its header is read here first,
// and the size it claims bounded, before JUCE's reader (mended, see
// patches/juce-image-decoders.patch) allocates and decodes anything.

// Far beyond a thumbnail or a screenshot; a file or a claimed size past these
// is refused unread.
constexpr juce::int64 maxPictureFileBytes = 64 * 1024 * 1024;
constexpr juce::int64 maxPicturePixels = 4096 * 4096;

// What a picture's header says: its format ("JPEG", "PNG" or "GIF") and the
// size of the picture that its reader would allocate (a GIF's first frame,
// a JPEG's frame).
struct PictureHeader
{
    juce::String format;
    juce::int64 width = 0, height = 0;
};

// The header of a JPEG, PNG or GIF picture, read as far as JUCE's reader
// reads before it allocates the picture. The failure says why there is none:
// "the file is empty", "not a JPEG, PNG or GIF picture", "the PNG header is
// damaged", "the GIF header is damaged", "the JPEG header is damaged".
Expected<PictureHeader> readPictureHeader (const void* data, size_t size);

// The picture the bytes hold, decoded only when its header claims at most
// maxPicturePixels ("it claims W x H pixels, more than 16777216"); otherwise
// readPictureHeader's failure, or "the JPEG data is damaged" (or PNG, GIF)
// when the reader could not decode it.
Expected<juce::Image> decodePicture (const void* data, size_t size);

// decodePicture of a file's bytes: only a regular file of at most
// maxPictureFileBytes is read (readRegularFile, whose failure it gives:
// "it is a pipe", ...), without blocking on anything else.
Expected<juce::Image> readPicture (const juce::File& file);
