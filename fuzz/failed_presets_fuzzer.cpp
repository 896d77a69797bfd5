// A file of presets that failed in the last run, of arbitrary bytes, read as
// a retry reads it, and written back as a run's end writes it.
#include "FuzzSupport.h"
#include "run/FailedPresets.h"
#include "files/HostFolder.h"

#include <cstdint>

namespace
{
juce::String describe (const FailedPreset& p)
{
    return p.listPath + "|" + juce::String (p.groupIndex) + "|" + juce::String (p.presetIndex) + "|" + p.presetPath + "|" + p.reason;
}

bool same (const std::vector<FailedPreset>& a, const std::vector<FailedPreset>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (describe (a[i]) != describe (b[i]))
            return false;

    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    const auto presets = parseFailedPresets (bytes);

    for (const auto& p : presets)
    {
        fuzz::check (juce::File::isAbsolutePath (p.listPath), "a list path read is not absolute");
        fuzz::check (p.groupIndex >= 0 && p.presetIndex >= 0, "a negative index was read");
        fuzz::check (p.presetPath.isNotEmpty(), "an empty \"file\" was read");

        const auto line = formatFailedPreset (p);
        fuzz::check (line.indexOfAnyOf ("\r\n") == line.length() - 1, "a line written holds a line break: " + line);

        const auto again = parseFailedPresets ({ line.toRawUTF8(), line.getNumBytesAsUTF8() });
        fuzz::check (again.size() == 1 && describe (again.front()) == describe (p), "a preset does not read back as written: " + line);
    }

    // What a retry reads from disk is what the bytes hold; written back whole,
    // it reads the same again.
    const auto file = HostFolder (fuzz::scratchFolder().getChildFile ("Host")).getFailedPresets();
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);
    fuzz::check (same (readFailedPresets (file), presets), "the file reads otherwise than its bytes");

    fuzz::check (writeFailedPresets (file, presets), "the presets could not be written back");
    fuzz::check (file.exists() == ! presets.empty(), "the file is there without presets, or gone with them");
    fuzz::check (same (readFailedPresets (file), presets), "the presets written back read otherwise");
    return 0;
}
