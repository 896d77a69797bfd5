/*
 * Turns a preset that has been read into log lines and, if it cannot go on, a failure reason.
 * checkPreset judges the preset file, then checkPlugin judges the route to the plug-in. The line
 * list moves from step to step, so earlier warnings stay ahead of a later error.
 */
#include "run/PresetCheck.h"
#include "files/LogLine.h"
#include "worker/PluginJob.h"

namespace
{
// The logged line and the reason may differ: a missing plug-in logs "Plugin not found" but fails
// with "Plugin file not found".
PresetCheck failWith (juce::StringArray lines, const juce::String& line, const juce::String& reason)
{
    lines.add (errorLine (line));
    return { std::move (lines), reason };
}

// How the plug-in will be found, added to lines.
PresetCheck checkPlugin (const PresetLoader::PresetInfo& preset, juce::StringArray lines)
{
    const auto& pluginPath = preset.pluginPath;

    switch (choosePluginRoute (pluginPath, preset.pluginName, preset.findsPluginByName()))
    {
        case PluginRoute::audioUnit:
            lines.add ("Loading AudioUnit: " + pluginPath);
            return { std::move (lines), std::nullopt };
        case PluginRoute::byName:
            lines.add ("Looking up plugin by name: " + preset.pluginName);
            return { std::move (lines), std::nullopt };
        case PluginRoute::byFile:
            // Only this route needs the path checks below.
            break;
    }

    // Comes before juce::File, which expects an absolute path: "Synth.vst3" fails here,
    // "/Synth.vst3" goes on.
    if (! (pluginPath.containsChar (':') || pluginPath.startsWithChar ('/')))
        return failWith (std::move (lines), "Invalid plugin path: " + pluginPath, "Invalid plugin path: " + pluginPath);

    // exists() also accepts a folder, as a plug-in bundle is one.
    if (! juce::File (pluginPath).exists())
        return failWith (std::move (lines), "Plugin not found: " + pluginPath, "Plugin file not found: " + pluginPath);

    return { std::move (lines), std::nullopt };
}
}

PresetCheck checkPreset (const PresetLoader::PresetInfo& preset, const juce::String& presetPath)
{
    // A missing preset file is still valid in loadPreset, so it passes here and gets its warning
    // below.
    if (! preset.isValid)
    {
        const auto reason = preset.errorMessage.isNotEmpty() ? preset.errorMessage : juce::String ("Unknown error");
        return failWith ({}, "Could not load preset: " + presetPath + " - " + reason, reason);
    }

    juce::StringArray lines;

    // Said before the look-up, whose "not found" would otherwise blame the plug-in.
    if (preset.fileMissing)
        lines.add (warningLine ("Preset file not found: ", presetPath, "; looking the plug-in up by the file's name"));

    if (preset.hasDamagedState)
        lines.add (warningLine ("Preset's saved state is damaged, using the plug-in's default state: ", presetPath));

    return checkPlugin (preset, std::move (lines));
}
