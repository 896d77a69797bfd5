#pragma once

#include "files/Expected.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// Shared by the fuzz targets: a private scratch folder that is also HOME (so
// the host folder below it is private), and invariant checks that end the
// run with a message libFuzzer keeps beside the crashing input.
namespace fuzz
{
juce::File scratchFolder();

// Replaces the file of this name in the scratch folder with the bytes.
juce::File writeFile (const juce::String& name, const uint8_t* data, size_t size);

// The bytes as text, the way the host's files are read (decodeHostText):
// decodeHostText's failure for bytes that juce::String must never be given.
Expected<juce::String> toText (const uint8_t* data, size_t size);

// The bytes as a process's arguments: split at NULs, as the system hands
// them over; those that are not text are left out.
juce::StringArray argumentsOf (const uint8_t* data, size_t size);

[[noreturn]] void fail (const juce::String& what);

inline void check (bool condition, const juce::String& what)
{
    if (! condition)
        fail (what);
}

// True when the text ends in ".mxmlf" or ".mxmli", letter case ignored,
// worked out without the unit's own helper.
bool namesMixFile (const juce::String& path);
}
