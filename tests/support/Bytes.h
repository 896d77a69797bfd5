#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>

// Files and texts as bytes, for tests that check what was written byte for
// byte. Needs JUCE's core only, so the fuzz targets share it too.
namespace testing_support
{
// A file's bytes as they are; none when it is missing.
inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Text as UTF-8 bytes.
inline juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The bytes as a string, to compare with literal bytes.
inline std::string stringOf (const juce::MemoryBlock& bytes)
{
    return bytes.isEmpty() ? std::string() : std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

// MemoryBlock's own comparison hands memcmp the null data of an empty block.
inline bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

// Unlike File::replaceWithData, also writes an empty file (instead of deleting it).
inline bool writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.deleteFile();
    return file.create() && file.appendData (bytes.getData(), bytes.getSize());
}
}
