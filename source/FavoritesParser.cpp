/*
 * Loads a favorites list as an XML tree, walks its groups and presets for those whose picture is
 * absent, and writes the tree back through a temporary file. The loaded tree is the shared state:
 * the entries handed out point into it, so they dangle once another load replaces it or the parser
 * is destroyed. A load has to succeed first; without a tree the scan gives an empty vector and the
 * save returns false.
 */
#include "FavoritesParser.h"
#include "HostTextFile.h"

bool isExcludedPresetFile (const juce::String& presetPath)
{
    return presetPath.endsWithIgnoreCase (".mxmlf") || presetPath.endsWithIgnoreCase (".mxmli");
}

bool FavoritesParser::loadFavoritesFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    // The path is stored before the parse, so getFile names this file even when its content is
    // refused. A failed parse also drops the tree of an earlier load.
    favoritesFile = file;
    const auto text = readTextFile (file);
    rootElement = text ? parseHostXml (*text) : nullptr;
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

            // Presets that are left out still advance the index, so it is the position among all
            // presets of the group. If the first has its picture and the second has none, the
            // second is reported with index 1.
            ++presetIndex;
        }

        ++groupIndex;
    }

    return entries;
}

// Compares addresses, not content: a copy with the same attributes is not found. The element has
// to be a direct child of a group, not nested deeper.
bool FavoritesParser::holdsFavorite (const juce::XmlElement* element) const
{
    if (rootElement != nullptr && element != nullptr)
        for (auto* group : rootElement->getChildIterator())
            if (group->containsChildElement (element))
                return true;

    return false;
}

bool FavoritesParser::saveChanges()
{
    if (rootElement == nullptr || ! favoritesFile.existsAsFile())
        return false;

    juce::TemporaryFile temp (favoritesFile);
    juce::int64 bytesToWrite = -1;

    {
        juce::FileOutputStream out (temp.getFile(), 16384);

        if (! out.openedOk())
            return false;

        rootElement->writeTo (out, juce::XmlElement::TextFormat());
        out.flush();

        if (out.getStatus().failed())
            return false;

        // Taken while the stream is still open. The closing brace then destroys the stream, which
        // closes the file before its size is read and it is moved over the list.
        bytesToWrite = out.getPosition();
    }

    // A short write (disk full, size limit) on the final flush leaves the
    // stream's status clean, so the file's size is the only proof it is whole.
    return temp.getFile().getSize() == bytesToWrite
           && temp.overwriteTargetFileWithTemporary();
}
