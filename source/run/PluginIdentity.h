#pragma once

#include "files/PluginCache.h"
#include "run/PresetLoader.h"

// What a preset's plug-in is, for telling whether two presets need the same
// one, as a key compared as it is: the plug-in file's canonical path, where
// the preset names it by its file; the file the cache gives for its name,
// where the preset finds it by name and the cache knows it (else the name);
// an Audio Unit's identifier as it stands. Letter case never counts, as on
// the exclude list, so two files whose paths differ only in case count as one
// plug-in: the cost is only that their presets do not overlap. Empty for a
// preset whose file could not be read (it needs no plug-in).
juce::String pluginIdentity (const PresetLoader::PresetInfo& preset, const PluginCache& cache);
