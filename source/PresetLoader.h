#pragma once

#include <juce_core/juce_core.h>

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

// Decodes a "memoryBlock" value; an empty value, or one that does not decode,
// gives an empty (or partial) block.
juce::MemoryBlock decodeMemoryBlock (const juce::String& value);
