#pragma once

#include "files/FileStamp.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// What a thumbnail shows, kept inside its own JPEG as a comment segment: the
// preset file it was made from, with its stamp when the run read it; the
// plug-in's file (or bundle), with its modification time and the version its
// cache entry gives; and when the picture was made. Inside the picture the
// record is written in the same atomic write as the picture, so a kill can
// never leave one without the other, and a picture that is copied, moved or
// backed up keeps it.
//
// A picture's bytes come from disk and may be anything: another program's
// JPEG, a picture edited since, or bytes made to break a reader.
struct PictureRecord
{
    juce::String presetPath;
    FileStamp preset;
    juce::String pluginFile;      // empty when the run could not tell which file the plug-in is
    juce::int64 pluginModified = 0;
    juce::String pluginVersion;   // empty when the cache gave none
    juce::int64 made = 0;         // milliseconds since 1970

    bool operator== (const PictureRecord& other) const noexcept;
};

// The record as the comment segment's text: one flat JSON array (JsonLine)
// whose first two fields name it and its layout.
juce::String formatPictureRecord (const PictureRecord& record);

// The record of a comment segment's text; nothing for any other text, or a
// record whose preset path is not absolute or whose numbers are negative.
std::optional<PictureRecord> parsePictureRecord (const juce::String& text);

// The JPEG's bytes with the record as a comment segment after its start
// marker and the application segments that follow it (JFIF asks for its
// segment first); nothing when the bytes do not start as a JPEG does, or the
// record is longer than a segment may be (64 KB).
std::optional<juce::MemoryBlock> addPictureRecord (const void* jpeg, size_t size, const PictureRecord& record);

// The record in the segments of a JPEG's header, before its picture data:
// the first comment segment that holds one; nothing when none does, or the
// bytes are no JPEG, or they end inside the header.
std::optional<PictureRecord> findPictureRecord (const void* data, size_t size);

// findPictureRecord of a picture file, reading its header only: the first
// 4 KB, where the tool's record always is, or up to 256 KB when the header
// goes on past them (another program's segments). Nothing for a file that
// cannot be read, or is no regular file (a pipe is never opened to wait on).
std::optional<PictureRecord> readPictureRecord (const juce::File& picture);
