#pragma once

#include "files/HostTextFile.h"
#include "run/FavoritesParser.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The record of every favorite whose last run failed, kept in a small file
// of the tool's in the host folder (HostFolder::getFailedPresets), so that
// they can be run again later, also by a later start of the tool. One line
// per preset, a JSON array: the favorites list's path, the favorite's group
// and position and its "file" (as PresetEntry counts and names them), and the
// reason it failed. A run replaces the lines of the presets it ran
// (mergeFailedPresets) and writes the file whole when it ends or is stopped;
// it removes the file when no line is left.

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

    // True when both name the same favorite (list, group, position and
    // "file"); the reasons do not count.
    bool isSameFavorite (const FailedPreset& other) const;
};

// The record after a run. recorded is the record before it; tried are the
// favorites the run ran to a result, made or failed (reasons not read; a skip
// of an excluded plug-in, or a preset a stop cut off, was not tried);
// failedNow those of them that failed, with their reasons. Every line of
// recorded whose favorite was not tried and isStillListed stays, in its
// order; then come the failures of this run, in the run's order. So a
// favorite that now got its picture (also one made again) loses its line, one
// that failed again has its new reason, and one that left the lists is gone.
std::vector<FailedPreset> mergeFailedPresets (const std::vector<FailedPreset>& recorded,
                                              const std::vector<FailedPreset>& tried,
                                              const std::vector<FailedPreset>& failedNow,
                                              const std::function<bool (const FailedPreset&)>& isStillListed);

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
// removes it when there are none. What the write did: a failure when the
// file could not be written or removed, with the system's reason.
FileWriteResult writeFailedPresets (const juce::File& file, const std::vector<FailedPreset>& presets);
