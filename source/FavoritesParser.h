#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// One of the host's favorites lists in memory: reads it, lists the favorites
// whose thumbnail is missing, and writes the document back after a run.
class FavoritesParser
{
public:
    // One favorite that needs a thumbnail.
    struct PresetEntry
    {
        juce::String presetPath;
        juce::String thumbnailPath;
        juce::XmlElement* xmlElement = nullptr; // points into the parser's document
        int groupIndex = 0;
        int presetIndex = 0;
        bool thumbnailExists = false;
    };

    FavoritesParser() = default;

    bool loadFavoritesFile (const juce::File& file);
    std::vector<PresetEntry> getPresetsNeedingThumbnails() const;

    // Rewrites the list through a temporary file beside it; returns false when
    // nothing was written (no document, list gone, or the write failed).
    bool saveChanges();

    bool hasDocument() const                { return rootElement != nullptr; }
    const juce::File& getFile() const       { return favoritesFile; }

    // Whether a favorite's element lies in this list's document.
    bool holdsFavorite (const juce::XmlElement* element) const;

private:
    juce::File favoritesFile;
    std::unique_ptr<juce::XmlElement> rootElement;

    JUCE_DECLARE_NON_COPYABLE (FavoritesParser)
};

// True for favorites that must never get a thumbnail of their own.
bool isExcludedPresetFile (const juce::String& presetPath);
