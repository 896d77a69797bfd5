// A preset file of arbitrary bytes, and "memoryBlock" values of arbitrary text.
#include "FuzzSupport.h"
#include "run/PresetLoader.h"

#include <cstring>

namespace
{
// juce::MemoryBlock's operator== hands null pointers to memcmp for empty blocks.
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

void checkPresetFile (const uint8_t* data, size_t size)
{
    const auto info = PresetLoader::loadPreset (fuzz::writeFile ("Preset.vrnhpreset", data, size));

    fuzz::check (info.presetName == "Preset", "the preset name is not the file's name");

    if (! info.isValid)
    {
        fuzz::check (info.errorMessage.startsWith ("Failed to parse XML: "), "an unreadable preset gives no reason");
        return;
    }

    fuzz::check (info.errorMessage.isEmpty(), "a valid preset carries an error");
    fuzz::check (! info.hasDamagedState || info.pluginState.isEmpty(), "a damaged state gives a state");
    fuzz::check (info.pluginPath.isNotEmpty() || info.lookupByName, "a valid preset names no plug-in to load");
    fuzz::check (! info.lookupByName || info.pluginName.isNotEmpty(), "a look-up by name has no name");
}

void checkMemoryBlock (const uint8_t* data, size_t size)
{
    // A preset's values come from a file that was read as text.
    if (const auto value = fuzz::toText (data, size))
    {
        const auto decoded = decodeMemoryBlock (*value);
        const auto text = memoryBlockTextToDecode (*value);

        fuzz::check (value->endsWith (text), "the text to decode is not the end of the value");
        fuzz::check (value->isNotEmpty() || decoded.isEmpty(), "an empty value gives a state");

        // n characters after the count's "." hold at most n * 6 / 8 bytes.
        const auto capacity = (size_t) text.fromFirstOccurrenceOf (".", false, false).length() * 6 / 8;
        fuzz::check (decoded.getSize() <= capacity, "the state is larger than its text can hold");
    }

    // Raw bytes behind one leading field, as the host writes them, come back unchanged.
    const juce::MemoryBlock original (data, size);
    const auto stored = "1." + original.toBase64Encoding();
    fuzz::check (sameBytes (decodeMemoryBlock (stored), original), "a state behind a leading field does not come back");

    // ... also through a preset file.
    juce::XmlElement preset ("PRESET");
    preset.setAttribute ("pluginPath", "/plugins/Fuzz.vst3");
    preset.setAttribute ("memoryBlock", stored);
    const auto file = fuzz::scratchFolder().getChildFile ("State.vrnhpreset");
    fuzz::check (preset.writeTo (file), "could not write the preset");
    fuzz::check (sameBytes (PresetLoader::loadPreset (file).pluginState, original), "a preset file's state does not come back");
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    checkPresetFile (data, size);
    checkMemoryBlock (data, size);
    return 0;
}
