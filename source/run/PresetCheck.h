#pragma once

#include "run/PresetLoader.h"

#include <optional>

// What a preset's file says before its plug-in work starts: the lines its
// log gets, and why the preset cannot go on, if it cannot.
struct PresetCheck
{
    juce::StringArray lines;
    std::optional<juce::String> failure;
};

// Checks a preset read from presetPath. A file that could not be read fails
// with its reader's reason ("Could not load preset: <path> - <reason>"); a
// missing file is a warning ("Preset file not found: <path>; looking the
// plug-in up by the file's name"), and so is a damaged saved state (the
// plug-in keeps its default state).
// Then how its plug-in will be found: an Audio Unit, by name ("Looking up
// plugin by name: <name>"), or by its file, whose path must hold a ':' or
// start with '/' ("Invalid plugin path: <path>") and must exist ("Plugin not
// found: <path>", failing with "Plugin file not found: <path>").
PresetCheck checkPreset (const PresetLoader::PresetInfo& preset, const juce::String& presetPath);
