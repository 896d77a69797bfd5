#include "run/PresetLoader.h"
#include "files/HostTextFile.h"

#include <cstring>
#include <optional>

namespace
{
// The byte count in the first `digitCount` characters when they are a plain
// decimal number that `charactersAfter` characters of base 64 can hold (n
// characters hold at most n * 6 / 8 bytes); nothing otherwise. It stops as
// soon as the count passes that, so it never overflows.
std::optional<juce::uint64> readByteCount (juce::String::CharPointerType digits, int digitCount, size_t charactersAfter)
{
    if (digitCount <= 0)
        return std::nullopt;

    // Rounds down to whole bytes: 6 characters give 36 / 8 = 4, while a single character gives 0,
    // so only a count of 0 passes.
    const auto capacity = (juce::uint64) charactersAfter * 6 / 8;
    juce::uint64 byteCount = 0;

    for (int i = 0; i < digitCount; ++i, ++digits)
    {
        const auto c = *digits;

        if (c < '0' || c > '9')
            return std::nullopt;

        byteCount = byteCount * 10 + (juce::uint64) (c - '0');

        if (byteCount > capacity)
            return std::nullopt;
    }

    return byteCount;
}
}

bool isMemoryBlockBase64 (juce::StringRef text)
{
    // Without a dot the index is -1: p then stays at the start of the text, and readByteCount
    // refuses the negative digit count.
    const auto dot = text.text.indexOf ((juce::juce_wchar) '.');
    auto p = text.text + (dot + 1);
    const auto characters = p.length();
    const auto byteCount = readByteCount (text.text, dot, characters);

    // The length must match exactly: 4 bytes need (32 + 5) / 6 = 6 characters, so "4.AAAAAAA" with
    // 7 fails here, although hasDecodableByteCount accepts it.
    if (! byteCount || (*byteCount * 8 + 5) / 6 != characters)
        return false;

    static constexpr const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

    // The range check must come first, because strchr converts its argument to char: U+0141 would
    // otherwise match as "A".
    for (; ! p.isEmpty(); ++p)
        if (*p > 127 || std::strchr (alphabet, (int) *p) == nullptr)
            return false;

    return true;
}

juce::String memoryBlockTextToDecode (const juce::String& value)
{
    const auto afterFirstDot = value.fromFirstOccurrenceOf (".", false, false);

    // The alphabet holds digits and the dot, so "4.3.AAAA" fits both layouts: 3 bytes in "AAAA" or
    // 4 bytes in "3.AAAA". Testing this one first decides it.
    if (isMemoryBlockBase64 (afterFirstDot))
        return afterFirstDot;

    if (isMemoryBlockBase64 (value))
        return value;

    return value.containsChar ('.') ? afterFirstDot : value;
}

bool hasDecodableByteCount (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');
    return dot < 0 || readByteCount (text.getCharPointer(), dot, (size_t) (text.length() - dot - 1)).has_value();
}

juce::MemoryBlock decodeMemoryBlock (const juce::String& value)
{
    juce::MemoryBlock block;
    const auto text = memoryBlockTextToDecode (value);

    if (value.isNotEmpty() && hasDecodableByteCount (text))
        block.fromBase64Encoding (text);

    return block;
}

bool isDamagedState (const juce::String& value, const juce::MemoryBlock& decoded)
{
    return value.isNotEmpty() && decoded.isEmpty() && ! isMemoryBlockBase64 (memoryBlockTextToDecode (value));
}

PresetLoader::PresetInfo PresetLoader::loadPreset (const juce::File& presetFile)
{
    PresetInfo info;
    info.presetName = presetFile.getFileNameWithoutExtension();
    info.fileStamp = stampOf (presetFile);

    // A missing file or a folder (such as a plug-in bundle) names the plug-in itself.
    if (! presetFile.existsAsFile())
    {
        info.pluginName = info.presetName;
        info.lookupByName = true;
        info.isValid = true;
        info.fileMissing = ! presetFile.exists();
        return info;
    }

    // A pipe or a device in a preset's place is never waited on, and a file
    // past any preset's size is not read.
    const auto bytes = readRegularFile (presetFile, maxHostFileBytes);

    if (! bytes)
    {
        info.errorMessage = "Failed to read the preset file: " + bytes.getReason();
        return info;
    }

    const auto text = decodeHostText (*bytes);

    if (! text)
    {
        info.errorMessage = "Failed to parse XML: not readable UTF-8 text";
        return info;
    }

    const auto document = readHostXml (*text);

    if (! document)
    {
        info.errorMessage = "Failed to parse XML: " + document.getReason();
        return info;
    }

    const auto& root = **document;
    info.pluginPath = root.getStringAttribute ("pluginPath");
    info.pluginName = root.getStringAttribute ("pluginName");
    const auto memoryBlock = root.getStringAttribute ("memoryBlock");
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
