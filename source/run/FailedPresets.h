#pragma once

#include "run/FavoritesParser.h"

#include <juce_core/juce_core.h>

#include <vector>

// The presets that failed in the last run, kept in a small file of the
// tool's in the host folder (HostFolder::getFailedPresets), so that they can
// be run again later, also by a later start of the tool. One line per
// preset, a JSON array: the favorites list's path, the favorite's group and
// position and its "file" (as PresetEntry counts and names them), and the
// reason it failed. A run writes the file whole when it ends or is stopped,
// and removes it when none of its presets failed.

struct FailedPreset
{
    juce::String listPath;
    int groupIndex = 0;
    int presetIndex = 0;
    juce::String presetPath;
    juce::String reason;

    // True when the entry, of the list at listPathOfEntry, is this favorite:
    // the same list, group, position and "file".
    bool isFavorite (const juce::String& listPathOfEntry, const FavoritesParser::PresetEntry& entry) const;
};

// The file's line for one preset, ending in "\n"; line breaks in the texts
// are escaped, so a line holds no line break but its last.
juce::String formatFailedPreset (const FailedPreset& preset);

// The presets that the file's bytes hold, in order. The bytes come from disk
// and may be anything: every line that is not one whole preset (not UTF-8, cut
// short, not one flat JSON array of exactly the five fields: an absolute list
// path, two whole numbers from 0, a "file" that is not empty, a reason) is
// left out, and the others count.
std::vector<FailedPreset> parseFailedPresets (const juce::MemoryBlock& bytes);

// The presets in the file; nothing when it is missing or cannot be read.
std::vector<FailedPreset> readFailedPresets (const juce::File& file);

// Replaces the file whole (replaceFileWhole) with these presets' lines, or
// removes it when there are none. False when it could not be written or
// removed.
bool writeFailedPresets (const juce::File& file, const std::vector<FailedPreset>& presets);
