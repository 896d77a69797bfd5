#pragma once

#include "files/FileStamp.h"

#include <juce_core/juce_core.h>

#include <optional>

// Reads a host preset file: which plug-in it belongs to and the state to
// restore into it.
class PresetLoader
{
public:
    struct PresetInfo
    {
        juce::String pluginPath;
        juce::String pluginName;
        juce::String presetName;
        juce::MemoryBlock pluginState;
        bool isValid = false;
        bool isWaveShell = false;
        bool lookupByName = false;
        juce::String errorMessage;
        bool hasDamagedState = false; // "memoryBlock" gave no state: the plug-in keeps its default one
        bool fileMissing = false;     // nothing is at the preset's path: its plug-in is looked up by the file's name

        // The preset file's stamp just before it was read, so that a save
        // during the read leaves a picture that a later scan finds outdated;
        // nothing when no file was there.
        std::optional<FileStamp> fileStamp;

        // A Waves shell holds many plug-ins in one file, so its plug-in is
        // found by name, as is one whose preset file named no path.
        bool findsPluginByName() const noexcept  { return lookupByName || isWaveShell; }
    };

    static PresetInfo loadPreset (const juce::File& presetFile);
};

// True when text is exactly what juce::MemoryBlock::toBase64Encoding writes:
// a decimal byte count n, ".", then ((n * 8) + 5) / 6 characters of its alphabet.
bool isMemoryBlockBase64 (juce::StringRef text);

// The part of a "memoryBlock" value to hand to juce::MemoryBlock::fromBase64Encoding.
// The host may write the state behind one leading field or exactly as the
// decoder expects; the leading-field layout wins when both fit.
juce::String memoryBlockTextToDecode (const juce::String& value);

// True when text may be handed to the decoder: it has no "." (and decodes to
// nothing), or the byte count before its first "." is a plain decimal number
// (digits only) that the characters after that "." can hold (n characters hold
// at most n * 6 / 8 bytes). The decoder allocates whatever count it is given, so
// "-1.AAAA", "+4.AAAAAA" or "2147483647.A" would make it allocate more than its
// text can fill, or fail outright.
bool hasDecodableByteCount (const juce::String& text);

// Decodes a "memoryBlock" value; an empty value, one whose text to decode has no
// decodable byte count, or one that does not decode gives an empty block; one
// with fewer characters than its count gives a partial block (never larger
// than its text can hold).
juce::MemoryBlock decodeMemoryBlock (const juce::String& value);

// True when a non-empty "memoryBlock" value decoded to an empty block although it
// does not encode an empty state (as "0." and "VST3.0." do): the saved state is lost.
bool isDamagedState (const juce::String& value, const juce::MemoryBlock& decoded);
