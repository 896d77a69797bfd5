#include "run/FavoritesParser.h"
#include "files/HostTextFile.h"
#include "files/LogLine.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

bool namesMixFile (const juce::String& presetPath)
{
    return presetPath.endsWithIgnoreCase (".mxmlf") || presetPath.endsWithIgnoreCase (".mxmli");
}

bool hasUsableThumbnail (const juce::String& imagePath)
{
    return imagePath.isNotEmpty() && juce::File (imagePath).existsAsFile();
}

namespace
{
// A list caught while the host writes it is read again after a short pause,
// at most this many times in all.
constexpr int readTries = 3;
constexpr int rereadPauseMs = 100;

// The list's bytes. The host may rewrite the list in place while it is read;
// the read then fails (its size changed), and is tried again while the list
// is still a regular file.
Expected<juce::MemoryBlock> readListBytes (const juce::File& list)
{
    for (int i = 1;; ++i)
    {
        auto bytes = readFileBytes (list);

        if (bytes || i == readTries || ! isRegularFile (list))
            return bytes;

        juce::Thread::sleep (rereadPauseMs);
    }
}

bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

// Calls visit (favorite, groupIndex, presetIndex) for each favorite, counted
// as the host's lists count them: "vrnhpreset" children of the document
// element's "vrnhgroup" children, other elements skipped.
template <typename Visit>
void forEachFavorite (const juce::XmlElement& document, Visit&& visit)
{
    int groupIndex = 0;

    for (auto* group : document.getChildIterator())
    {
        if (! group->hasTagName ("vrnhgroup"))
            continue;

        int presetIndex = 0;

        for (auto* preset : group->getChildIterator())
            if (preset->hasTagName ("vrnhpreset"))
                visit (*preset, groupIndex, presetIndex++);

        ++groupIndex;
    }
}
}

StepResult FavoritesParser::loadFavoritesFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return StepResult::failure ("no such file");

    favoritesFile = file;
    writeBacks.clear();
    rootElement.reset();

    // The save compares the list on disk with exactly the bytes the document came from.
    // Moved, not copied: JUCE copies an empty block with a memcpy from null.
    auto bytes = readListBytes (file);
    loadedBytes = bytes ? std::move (*bytes) : juce::MemoryBlock();

    if (! bytes)
        return StepResult::failure (bytes.getReason());

    const auto text = decodeHostText (loadedBytes);

    if (! text)
        return StepResult::failure (text.getReason());

    auto document = readHostXml (*text);

    if (! document)
        return StepResult::failure (document.getReason());

    rootElement = std::move (*document);
    return StepResult::done();
}

std::vector<FavoritesParser::PresetEntry> FavoritesParser::getPresetsNeedingThumbnails() const
{
    return listFavorites (false);
}

std::vector<FavoritesParser::PresetEntry> FavoritesParser::getFavoritesWithThumbnails() const
{
    return listFavorites (true);
}

// The favorites of presets (not mix files) whose thumbnail is usable, or not.
std::vector<FavoritesParser::PresetEntry> FavoritesParser::listFavorites (bool withThumbnail) const
{
    std::vector<PresetEntry> entries;

    if (rootElement == nullptr)
        return entries;

    forEachFavorite (*rootElement, [&entries, withThumbnail] (juce::XmlElement& preset, int groupIndex, int presetIndex)
    {
        PresetEntry entry;
        entry.presetPath = preset.getStringAttribute ("file");
        entry.thumbnailPath = preset.getStringAttribute ("image");
        entry.xmlElement = &preset;
        entry.groupIndex = groupIndex;
        entry.presetIndex = presetIndex;
        entry.thumbnailExists = hasUsableThumbnail (entry.thumbnailPath);

        if (entry.presetPath.isNotEmpty() && ! namesMixFile (entry.presetPath) && entry.thumbnailExists == withThumbnail)
            entries.push_back (entry);
    });

    return entries;
}

juce::String FavoritesParser::getGroupName (int groupIndex) const
{
    if (rootElement == nullptr)
        return {};

    int index = 0;

    for (auto* group : rootElement->getChildWithTagNameIterator ("vrnhgroup"))
        if (index++ == groupIndex)
            return group->getStringAttribute ("name");

    return {};
}

bool FavoritesParser::holdsFavorite (const juce::XmlElement* element) const
{
    if (rootElement != nullptr && element != nullptr)
        for (auto* group : rootElement->getChildIterator())
            if (group->containsChildElement (element))
                return true;

    return false;
}

void FavoritesParser::addWriteBack (const WriteBack& writeBack)
{
    writeBacks.push_back (writeBack);
}

int FavoritesParser::applyWriteBacks (const std::vector<WriteBack>& toApply)
{
    if (rootElement == nullptr)
        return 0;

    writeBacks.insert (writeBacks.end(), toApply.begin(), toApply.end());
    return mergeWriteBacks (*rootElement, toApply);
}

juce::Array<juce::File> FavoritesParser::getImageFiles() const
{
    juce::Array<juce::File> files;

    if (rootElement != nullptr)
        forEachFavorite (*rootElement, [&files] (juce::XmlElement& preset, int, int)
        {
            const auto image = preset.getStringAttribute ("image");

            if (image.isNotEmpty())
                files.add (juce::File (image));
        });

    return files;
}

FavoritesParser::SaveResult FavoritesParser::saveChanges()
{
    // A rewrite of a list that got nothing would change only its layout, and
    // could lose a host edit made while it is written.
    if (writeBacks.empty())
        return { SaveResult::unchanged };

    if (rootElement == nullptr)
        return { SaveResult::noDocument };

    SaveResult result;

    for (int i = 0; i < readTries; ++i)
    {
        // A list that does not parse may be half written by the host: it is
        // read again after a pause, as one that changed under the save is at once.
        if (result.outcome == SaveResult::listUnparsable)
            juce::Thread::sleep (rereadPauseMs);

        if (beforeReading != nullptr)
            beforeReading();

        const auto onDisk = readListBytes (favoritesFile);

        // A list deleted since it was loaded is not brought back.
        if (! onDisk)
            return { SaveResult::listGone };

        result = trySave (*onDisk);

        if (result.outcome != SaveResult::keptChanging && result.outcome != SaveResult::listUnparsable)
            return result;
    }

    return result;
}

FavoritesParser::SaveResult FavoritesParser::trySave (const juce::MemoryBlock& onDisk)
{
    if (sameBytes (onDisk, loadedBytes))
        return writeDocument (*rootElement, onDisk, { SaveResult::saved });

    return mergeIntoChangedList (onDisk);
}

FavoritesParser::SaveResult FavoritesParser::mergeIntoChangedList (const juce::MemoryBlock& onDisk)
{
    const auto text = decodeHostText (onDisk);

    if (! text)
        return { SaveResult::listUnparsable, 0, text.getReason() };

    auto current = readHostXml (*text);

    if (! current)
        return { SaveResult::listUnparsable, 0, current.getReason() };

    const int merged = mergeWriteBacks (**current, writeBacks);

    // With nothing to add, the host's file stays exactly as the host wrote it.
    if (merged == 0)
        return { SaveResult::merged, 0 };

    return writeDocument (**current, onDisk, { SaveResult::merged, merged });
}

// Writes the document in place of the list, unless the list is no longer the
// onDisk that the document was made from (keptChanging: the caller tries
// again); `done` when it was written.
FavoritesParser::SaveResult FavoritesParser::writeDocument (const juce::XmlElement& document,
                                                            const juce::MemoryBlock& onDisk, SaveResult done)
{
    juce::MemoryOutputStream out;
    document.writeTo (out, juce::XmlElement::TextFormat());

    const auto isStillCurrent = [this, &onDisk]
    {
        if (beforeReplacing != nullptr)
            beforeReplacing();

        const auto now = readFileBytes (favoritesFile);
        return now && sameBytes (*now, onDisk);
    };

    const auto written = replaceFileWhole (favoritesFile, out.getData(), out.getDataSize(), isStillCurrent);
    SaveResult refused;
    refused.systemError = written.systemError;

    switch (written.outcome)
    {
        case FileWriteResult::written:           break;
        case FileWriteResult::readOnly:          refused.outcome = SaveResult::readOnly; return refused;
        case FileWriteResult::changedMeanwhile:  refused.outcome = SaveResult::keptChanging; return refused;
        case FileWriteResult::targetExists:
        case FileWriteResult::failed:            refused.outcome = SaveResult::writeFailed; return refused;
    }

    // The own document now matches the disk; a merged one does not, so the
    // next save compares with what was loaded and merges again.
    if (done.outcome == SaveResult::saved)
        loadedBytes = out.getMemoryBlock();

    return done;
}

namespace
{
// A document's favorites by place (group, position) and by "file" value.
struct FavoriteIndex
{
    explicit FavoriteIndex (juce::XmlElement& document)
    {
        forEachFavorite (document, [this] (juce::XmlElement& preset, int groupIndex, int)
        {
            groups.resize ((size_t) groupIndex + 1);
            groups[(size_t) groupIndex].push_back (&preset);
            byFile[preset.getStringAttribute ("file")].push_back (&preset);
        });
    }

    // The favorite at the write-back's place, if it still names the same "file".
    juce::XmlElement* atPlaceOf (const FavoritesParser::WriteBack& writeBack) const
    {
        const auto g = (size_t) writeBack.groupIndex, p = (size_t) writeBack.presetIndex;

        if (writeBack.groupIndex < 0 || writeBack.presetIndex < 0 || g >= groups.size() || p >= groups[g].size()
            || groups[g][p]->getStringAttribute ("file") != writeBack.presetPath)
            return nullptr;

        return groups[g][p];
    }

    std::vector<juce::XmlElement*> withFile (const juce::String& presetPath) const
    {
        const auto found = byFile.find (presetPath);
        return found != byFile.end() ? found->second : std::vector<juce::XmlElement*>();
    }

    std::vector<std::vector<juce::XmlElement*>> groups;
    std::unordered_map<juce::String, std::vector<juce::XmlElement*>> byFile;
};
}

int mergeWriteBacks (juce::XmlElement& document, const std::vector<FavoritesParser::WriteBack>& writeBacks,
                     const std::function<bool (const juce::String&)>& isUsable)
{
    const FavoriteIndex favorites (document);

    // A picture made again replaces only the one the favorite had: one the
    // host set meanwhile stays, as it does for a favorite that had none.
    const auto takes = [&isUsable] (const juce::XmlElement* preset, const FavoritesParser::WriteBack& writeBack)
    {
        const auto image = preset->getStringAttribute ("image");
        return ! isUsable (image) || (writeBack.replacing.isNotEmpty() && image == writeBack.replacing);
    };

    int merged = 0;
    const auto apply = [&] (juce::XmlElement* target, const FavoritesParser::WriteBack& writeBack)
    {
        if (target != nullptr && takes (target, writeBack))
        {
            target->setAttribute ("image", writeBack.thumbnailPath);
            ++merged;
        }
    };

    // Newest first, so that it wins as it did in the run's own document.
    const std::vector<FavoritesParser::WriteBack> newestFirst (writeBacks.rbegin(), writeBacks.rend());

    // Favorites still at their place first, so that one that moved cannot
    // take the place of one that did not.
    for (const auto& writeBack : newestFirst)
        apply (favorites.atPlaceOf (writeBack), writeBack);

    for (const auto& writeBack : newestFirst)
    {
        if (favorites.atPlaceOf (writeBack) != nullptr)
            continue;

        const auto twins = favorites.withFile (writeBack.presetPath);
        const auto free = std::find_if (twins.begin(), twins.end(),
                                        [&] (const juce::XmlElement* twin) { return takes (twin, writeBack); });
        apply (free != twins.end() ? *free : nullptr, writeBack);
    }

    return merged;
}

juce::String describeFailedSave (const FavoritesParser::SaveResult& result, const juce::File& list)
{
    if (result.succeeded())
        return {};

    switch (result.outcome)
    {
        case FavoritesParser::SaveResult::listUnparsable:
            return errorLine ("Could not save favorites list, it no longer parses: ", list.getFullPathName(),
                              ": ", result.unparsableReason);

        case FavoritesParser::SaveResult::readOnly:
            return errorLine ("Could not save favorites list, it is read-only: ", list.getFullPathName(),
                              describeWriteFailure (result.systemError));

        case FavoritesParser::SaveResult::keptChanging:
            return errorLine ("Could not save favorites list, Verrin Host kept changing it: ", list.getFullPathName());

        default:
            break;
    }

    return errorLine ("Could not save favorites list: ", list.getFullPathName(), describeWriteFailure (result.systemError));
}

//==============================================================================
std::vector<FavoritesParser*> FavoritesLists::present() const
{
    std::vector<FavoritesParser*> lists;

    for (auto* list : { fx, inst })
        if (list != nullptr)
            lists.push_back (list);

    return lists;
}

FavoritesParser* FavoritesLists::holding (const juce::XmlElement* favorite) const
{
    for (auto* list : present())
        if (list->holdsFavorite (favorite))
            return list;

    return nullptr;
}

juce::Array<juce::File> FavoritesLists::getImageFiles() const
{
    juce::Array<juce::File> files;

    for (auto* list : present())
        files.addArray (list->getImageFiles());

    return files;
}
