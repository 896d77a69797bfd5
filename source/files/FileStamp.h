#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What tells that a file changed without reading it: its size in bytes and
// its modification time in milliseconds since 1970.
struct FileStamp
{
    juce::int64 size = 0;
    juce::int64 modified = 0;

    bool operator== (const FileStamp& other) const noexcept  { return size == other.size && modified == other.modified; }
    bool operator!= (const FileStamp& other) const noexcept  { return ! operator== (other); }
};

// The stamp of whatever the path names, from one stat call, symbolic links
// followed; nothing when nothing is there (or it cannot be reached). Its time
// keeps the milliseconds, which JUCE's File::getLastModificationTime drops on
// Linux, so that two saves within one second still differ.
std::optional<FileStamp> stampOf (const juce::File& file);

// The stamp of a plug-in: for a bundle (a folder), the newest modification
// time of the bundle and of the module binary inside it, with the module's
// size, since an update may replace the bundle whole or only the module in
// it; for a plain file, stampOf. Nothing when the plug-in is not there.
std::optional<FileStamp> stampOfPlugin (const juce::File& plugin);
