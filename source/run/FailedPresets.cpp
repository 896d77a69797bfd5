/*
 * Stores failed presets as text, one JSON line of five fields each, and turns such text back into
 * entries. Reading goes from file bytes to lines to parsed entries, and writing formats the
 * entries and replaces the file as a whole. Between the two, the merge brings an earlier record up
 * to date with the results of a newer run.
 */
#include "run/FailedPresets.h"
#include "files/HostTextFile.h"
#include "files/JsonLine.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace
{
constexpr int fieldCount = 5;

// The field order here must match formatFailedPreset. A line that doesn't fit gives nullopt, which
// parseFailedPresets skips, so one bad line doesn't lose the others.
std::optional<FailedPreset> parseLine (const juce::String& line)
{
    const auto fields = parseJsonLine (line);

    if (! fields || fields->size() != fieldCount)
        return std::nullopt;

    const auto listPath = parsePathField ((*fields)[0]);
    const auto group = parseIndexField ((*fields)[1]);
    const auto position = parseIndexField ((*fields)[2]);
    const auto& presetPath = (*fields)[3];
    const auto& reason = (*fields)[4];

    // An empty reason is accepted, an empty preset path is not.
    if (! (listPath && group && position) || ! presetPath.isString() || presetPath.toString().isEmpty()
        || ! reason.isString())
        return std::nullopt;

    return FailedPreset { *listPath, *group, *position, presetPath.toString(), reason.toString() };
}
}

bool FailedPreset::isFavorite (const juce::String& listPathOfEntry, const FavoritesParser::PresetEntry& entry) const
{
    return listPathOfEntry == listPath && entry.groupIndex == groupIndex && entry.presetIndex == presetIndex
           && entry.presetPath == presetPath;
}

// The reason is left out, so a preset that fails again for another reason still matches its old
// line.
bool FailedPreset::isSameFavorite (const FailedPreset& other) const
{
    return listPath == other.listPath && groupIndex == other.groupIndex && presetIndex == other.presetIndex
           && presetPath == other.presetPath;
}

// With A, B and C recorded, B and C tried, and only C failing again, the result is A, then C with
// its new reason. A is kept only while isStillListed accepts it.
std::vector<FailedPreset> mergeFailedPresets (const std::vector<FailedPreset>& recorded,
                                              const std::vector<FailedPreset>& tried,
                                              const std::vector<FailedPreset>& failedNow,
                                              const std::function<bool (const FailedPreset&)>& isStillListed)
{
    std::vector<FailedPreset> merged;

    for (const auto& line : recorded)
    {
        const auto wasTried = std::any_of (tried.begin(), tried.end(),
                                           [&line] (const FailedPreset& preset) { return preset.isSameFavorite (line); });

        if (! wasTried && isStillListed (line))
            merged.push_back (line);
    }

    merged.insert (merged.end(), failedNow.begin(), failedNow.end());
    return merged;
}

juce::String formatFailedPreset (const FailedPreset& preset)
{
    return formatJsonLine ({ preset.listPath, preset.groupIndex, preset.presetIndex, preset.presetPath, preset.reason });
}

std::vector<FailedPreset> parseFailedPresets (const juce::MemoryBlock& bytes)
{
    std::vector<FailedPreset> presets;

    for (const auto& line : juce::StringArray::fromLines (getUtf8TextLines (bytes)))
        if (auto preset = parseLine (line))
            presets.push_back (std::move (*preset));

    return presets;
}

// A file that gives no bytes reads as an empty list, just like one without failures.
std::vector<FailedPreset> readFailedPresets (const juce::File& file)
{
    const auto bytes = readFileBytes (file);
    return bytes ? parseFailedPresets (*bytes) : std::vector<FailedPreset>();
}

FileWriteResult writeFailedPresets (const juce::File& file, const std::vector<FailedPreset>& presets)
{
    // No failures means no file; deleteFile also returns true when there was none.
    if (presets.empty())
        return file.deleteFile() ? FileWriteResult { FileWriteResult::written } : FileWriteResult { FileWriteResult::failed, errno };

    juce::String text;

    for (const auto& preset : presets)
        text << formatFailedPreset (preset);

    return replaceFileWhole (file, text);
}
