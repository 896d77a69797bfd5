// A favorites list of arbitrary bytes: what is listed, and what a rewrite keeps.
#include "run/FavoritesParser.h"
#include "FuzzSupport.h"

namespace
{
void checkEntries (const std::vector<FavoritesParser::PresetEntry>& entries)
{
    int lastGroup = -1, lastPreset = -1;

    for (const auto& entry : entries)
    {
        fuzz::check (entry.presetPath.isNotEmpty(), "a listed favorite has an empty \"file\"");
        fuzz::check (! fuzz::namesMixFile (entry.presetPath), "a listed favorite names an .mxmlf/.mxmli file: " + entry.presetPath);
        fuzz::check (entry.thumbnailPath.isEmpty() || ! entry.thumbnailExists, "a favorite with an existing thumbnail is listed");
        fuzz::check (entry.xmlElement != nullptr && entry.xmlElement->getStringAttribute ("file") == entry.presetPath,
                     "an entry does not point at its favorite's element");
        fuzz::check (entry.groupIndex > lastGroup || (entry.groupIndex == lastGroup && entry.presetIndex > lastPreset),
                     "entries are not in document order");
        lastGroup = entry.groupIndex;
        lastPreset = entry.presetIndex;
    }
}

bool sameEntries (const std::vector<FavoritesParser::PresetEntry>& a, const std::vector<FavoritesParser::PresetEntry>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].presetPath != b[i].presetPath || a[i].thumbnailPath != b[i].thumbnailPath
            || a[i].groupIndex != b[i].groupIndex || a[i].presetIndex != b[i].presetIndex)
            return false;

    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = fuzz::writeFile ("FXFavorites.xml", data, size);
    FavoritesParser parser;

    if (! parser.loadFavoritesFile (file))
    {
        fuzz::check (parser.getPresetsNeedingThumbnails().empty(), "a list that failed to load lists favorites");
        return 0;
    }

    const auto entries = parser.getPresetsNeedingThumbnails();
    checkEntries (entries);

    // The end of a run rewrites a list that got a thumbnail: it must list the
    // same work afterwards. (This write-back leaves the document as it is; a
    // save writes the document whenever there is one.)
    parser.addWriteBack ({});
    fuzz::check (parser.saveChanges().outcome == FavoritesParser::SaveResult::saved, "a loaded list could not be written back");
    FavoritesParser reloaded;
    fuzz::check ((bool) reloaded.loadFavoritesFile (file), "a rewritten list does not parse");
    fuzz::check (sameEntries (entries, reloaded.getPresetsNeedingThumbnails()), "a rewritten list lists other favorites");
    return 0;
}
