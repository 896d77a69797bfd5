/*
 * Turns a preset file into the plug-in's path, name and saved state bytes. The file is parsed as
 * XML, and its state text passes through memoryBlockTextToDecode and a byte-count check before
 * JUCE decodes it. Text that cannot be decoded leaves the state empty and sets a flag, but the
 * preset stays valid. Without a file to read, the preset's own name serves for a look-up.
 */
#include "PresetLoader.h"
#include "HostTextFile.h"

#include <cstring>

// Strict check of JUCE's base64 form: a decimal byte count, a dot, then exactly as many characters
// as that count needs.
bool isMemoryBlockBase64 (juce::StringRef text)
{
    auto p = text.text;
    juce::uint64 byteCount = 0;
    int digits = 0;

    // More digits than this cannot match any text that fits in memory.
    for (; p.isDigit(); ++p, ++digits)
    {
        if (digits == 15)
            return false;

        byteCount = byteCount * 10 + (juce::uint64) (*p - '0');
    }

    if (digits == 0 || *p != '.')
        return false;

    ++p;

    static constexpr const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    // Six bits per character, rounded up: 3 bytes need (24 + 5) / 6 = 4 characters, 1 byte needs
    // 2, and 0 bytes none, so "0." passes.
    const auto expectedChars = (byteCount * 8 + 5) / 6;
    juce::uint64 chars = 0;

    for (; ! p.isEmpty(); ++p, ++chars)
    {
        const auto c = *p;

        if (c > 127 || std::strchr (alphabet, (int) c) == nullptr || chars == expectedChars)
            return false;
    }

    return chars == expectedChars;
}

juce::String memoryBlockTextToDecode (const juce::String& value)
{
    // The reading without the leading field is tried first because a text can fit both: "4.3.ABCD"
    // is 4 bytes in 6 characters as a whole, yet 3 bytes in "ABCD" after the first dot, and the
    // latter wins.
    const auto afterFirstDot = value.fromFirstOccurrenceOf (".", false, false);

    if (isMemoryBlockBase64 (afterFirstDot))
        return afterFirstDot;

    if (isMemoryBlockBase64 (value))
        return value;

    return value.containsChar ('.') ? afterFirstDot : value;
}

// Looser than isMemoryBlockBase64: surplus or foreign characters pass, but a count larger than the
// text can hold does not. This matters because JUCE sizes the block from the count before it reads
// the characters.
bool hasDecodableByteCount (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    if (dot < 0)
        return true;

    if (dot == 0)
        return false;

    // Whole bytes only: the 5 characters of "4.ABCDE" hold 30 / 8 = 3 bytes, so a count of 4 is
    // refused.
    const auto capacity = (juce::uint64) (text.length() - dot - 1) * 6 / 8;
    juce::uint64 byteCount = 0;
    auto p = text.getCharPointer();

    // Stops as soon as the count passes what the text can hold, so it never overflows.
    for (int i = 0; i < dot; ++i, ++p)
    {
        const auto c = *p;

        if (c < '0' || c > '9')
            return false;

        byteCount = byteCount * 10 + (juce::uint64) (c - '0');

        if (byteCount > capacity)
            return false;
    }

    return true;
}

juce::MemoryBlock decodeMemoryBlock (const juce::String& value)
{
    juce::MemoryBlock block;
    const auto text = memoryBlockTextToDecode (value);

    if (value.isNotEmpty() && hasDecodableByteCount (text))
        block.fromBase64Encoding (text);

    return block;
}

// An empty result alone proves no damage: a missing value and a well-formed "0." both decode to
// nothing.
bool isDamagedState (const juce::String& value, const juce::MemoryBlock& decoded)
{
    return value.isNotEmpty() && decoded.isEmpty() && ! isMemoryBlockBase64 (memoryBlockTextToDecode (value));
}

PresetLoader::PresetInfo PresetLoader::loadPreset (const juce::File& presetFile)
{
    PresetInfo info;
    info.presetName = presetFile.getFileNameWithoutExtension();

    // A missing file or a folder (such as a plug-in bundle) names the plug-in itself.
    if (! presetFile.existsAsFile())
    {
        info.pluginName = info.presetName;
        info.lookupByName = true;
        info.isValid = true;
        return info;
    }

    const auto text = readTextFile (presetFile);

    if (! text)
    {
        info.errorMessage = "Failed to parse XML: not readable UTF-8 text";
        return info;
    }

    juce::String parseError;
    const auto root = parseHostXml (*text, &parseError);

    if (root == nullptr)
    {
        info.errorMessage = "Failed to parse XML: " + parseError;
        return info;
    }

    // A missing attribute reads as an empty string, so a preset without memoryBlock has no state
    // and is not marked damaged.
    info.pluginPath = root->getStringAttribute ("pluginPath");
    info.pluginName = root->getStringAttribute ("pluginName");
    const auto memoryBlock = root->getStringAttribute ("memoryBlock");
    info.pluginState = decodeMemoryBlock (memoryBlock);
    info.hasDamagedState = isDamagedState (memoryBlock, info.pluginState);

    if (info.pluginPath.isNotEmpty())
    {
        info.isWaveShell = info.pluginPath.containsIgnoreCase ("WaveShell")
                           || info.pluginPath.containsIgnoreCase ("Waves");
    }
    else
    {
        if (info.pluginName.isEmpty())
            info.pluginName = info.presetName;

        info.lookupByName = true;
    }

    info.isValid = true;
    return info;
}
