#pragma once

#include "files/PluginCache.h"
#include "run/PresetLoader.h"
#include "worker/PluginJob.h"

#include <map>

// A preset's file as a run read it, with what follows from that read: the
// plug-in it needs (pluginIdentity, to tell whether two presets need the same
// one) and that plug-in's entry as the exclude list has it (pluginEntryFor).
// Both are empty for a file that could not be read.
struct ReadPreset
{
    PresetLoader::PresetInfo info;
    juce::String identity;
    juce::String excludeEntry;
};

// Each preset file of a run read once, by its place in the run's list. The
// scheduler reads a file ahead, while other presets are in work, to see which
// plug-in it needs; the preset's start takes that read, and a preset that
// waits to start again keeps it for that start. Message thread only.
class PresetReads
{
public:
    // The cache (which must outlive it) tells a plug-in found by name.
    explicit PresetReads (const PluginCache& pluginCache) : cache (pluginCache) {}

    // Reads the preset's file now, keeps the read for its start (in place of
    // any earlier one) and gives the plug-in it needs.
    juce::String readAhead (size_t index, const juce::File& presetFile);

    // The preset's read: the one kept for it (no longer kept then), or one
    // made now.
    ReadPreset take (size_t index, const juce::File& presetFile);

    // Keeps a started preset's read for its next start.
    void keep (size_t index, ReadPreset preset);

    // Forgets every read (a new run, a stop).
    void clear()  { kept.clear(); }

    // The plug-in work a preset's read asks for: its plug-in, how it is
    // found, its state, and the entries of the cache its look-up needs, with
    // the area of the screen its editor's window must keep clear of.
    PresetJob jobFor (const PresetLoader::PresetInfo& preset, const ScreenArea& keepClear) const;

private:
    ReadPreset read (const juce::File& presetFile) const;

    const PluginCache& cache;
    std::map<size_t, ReadPreset> kept;
};
