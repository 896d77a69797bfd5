#include "FavoritesParser.h"

bool isExcludedPresetFile (const juce::String& presetPath)
{
    return presetPath.endsWithIgnoreCase (".mxmlf") || presetPath.endsWithIgnoreCase (".mxmli");
}

bool FavoritesParser::loadFavoritesFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    favoritesFile = file;
    rootElement = juce::XmlDocument (file).getDocumentElement();
    return rootElement != nullptr;
}

std::vector<FavoritesParser::PresetEntry> FavoritesParser::getPresetsNeedingThumbnails() const
{
    std::vector<PresetEntry> entries;

    if (rootElement == nullptr)
        return entries;

    int groupIndex = 0;

    for (auto* group : rootElement->getChildIterator())
    {
        if (! group->hasTagName ("vrnhgroup"))
            continue;

        int presetIndex = 0;

        for (auto* preset : group->getChildIterator())
        {
            if (! preset->hasTagName ("vrnhpreset"))
                continue;

            PresetEntry entry;
            entry.presetPath = preset->getStringAttribute ("file");
            entry.thumbnailPath = preset->getStringAttribute ("image");
            entry.xmlElement = preset;
            entry.groupIndex = groupIndex;
            entry.presetIndex = presetIndex;

            if (entry.thumbnailPath.isNotEmpty())
                entry.thumbnailExists = juce::File (entry.thumbnailPath).existsAsFile();

            if (entry.presetPath.isNotEmpty()
                && ! isExcludedPresetFile (entry.presetPath)
                && (entry.thumbnailPath.isEmpty() || ! entry.thumbnailExists))
                entries.push_back (entry);

            ++presetIndex;
        }

        ++groupIndex;
    }

    return entries;
}

bool FavoritesParser::saveChanges()
{
    if (rootElement == nullptr || ! favoritesFile.existsAsFile())
        return false;

    juce::TemporaryFile temp (favoritesFile);
    bool written = false;

    {
        juce::FileOutputStream out (temp.getFile(), 16384);

        if (out.openedOk())
        {
            rootElement->writeTo (out, juce::XmlElement::TextFormat());
            out.flush();
            written = out.getStatus().wasOk();
        }
    }

    return written && temp.overwriteTargetFileWithTemporary();
}
