/*
 * Loads a preset file and derives its identity and exclude entry together, then holds the result
 * in a map until the preset's start moves it out.
 */
#include "run/PresetReads.h"
#include "run/PluginIdentity.h"

juce::String PresetReads::readAhead (size_t index, const juce::File& presetFile)
{
    return kept.insert_or_assign (index, read (presetFile)).first->second.identity;
}

ReadPreset PresetReads::take (size_t index, const juce::File& presetFile)
{
    const auto found = kept.find (index);

    if (found == kept.end())
        return read (presetFile);

    // Moved out before the erase, which destroys the map's element and invalidates found.
    auto preset = std::move (found->second);
    kept.erase (found);
    return preset;
}

void PresetReads::keep (size_t index, ReadPreset preset)
{
    kept.insert_or_assign (index, std::move (preset));
}

PresetJob PresetReads::jobFor (const PresetLoader::PresetInfo& preset, const ScreenArea& keepClear) const
{
    return { preset.pluginPath, preset.pluginName, preset.findsPluginByName(), preset.pluginState,
             cache.entriesFor (preset.pluginPath, preset.pluginName, preset.findsPluginByName()), keepClear };
}

ReadPreset PresetReads::read (const juce::File& presetFile) const
{
    auto info = PresetLoader::loadPreset (presetFile);
    // Both strings are derived from info before the return moves it into the result.
    auto identity = pluginIdentity (info, cache);
    auto excludeEntry = pluginEntryFor (info.pluginPath, info.pluginName);
    return { std::move (info), std::move (identity), std::move (excludeEntry) };
}
