#include "run/ThumbnailWriter.h"
#include "capture/ThumbnailPicture.h"

#include <algorithm>
#include <filesystem>

namespace
{
// With "." and ".." taken out first, so that no such step leads out of the folder.
bool liesInside (const juce::File& file, const juce::File& folder)
{
    const auto normal = std::filesystem::path (file.getFullPathName().toStdString()).lexically_normal();
    return juce::File (juce::String::fromUTF8 (normal.c_str())).isAChildOf (folder);
}
}

StepResult checkOwnThumbnailPath (const juce::String& imagePath, const juce::File& hostDirectory,
                                  const juce::Array<juce::File>& foundTaken)
{
    // A relative value would resolve against whatever folder the tool was started in.
    if (! juce::File::isAbsolutePath (imagePath))
        return StepResult::failure ("The favorite's thumbnail path is not absolute, making a new thumbnail instead: " + imagePath);

    const juce::File target (imagePath);
    const auto folder = target.getParentDirectory();

    // A missing folder may be an unmounted drive or another machine's home:
    // creating it would put the picture where nobody looks for it.
    if (! folder.isDirectory() && ! liesInside (target, hostDirectory))
        return StepResult::failure ("The folder of the favorite's thumbnail path does not exist, making a new thumbnail instead: "
                                    + target.getFullPathName());

    if (somethingIsAt (target) || foundTaken.contains (target))
        return StepResult::failure ("Something appeared at the favorite's thumbnail path, making a new thumbnail instead: "
                                    + target.getFullPathName());

    return StepResult::done();
}

//==============================================================================
ThumbnailWriter::ThumbnailWriter (HostFolder folder)
    : hostFolder (std::move (folder))
{
}

void ThumbnailWriter::begin (FavoritesLists runLists)
{
    lists = runLists;
    finishedRecord.begin (hostFolder.getFinishedThumbnails());
}

// Nothing at the chosen path is ever replaced; a name found taken at the
// final move joins the taken names, and the next choice passes it by.
ThumbnailWriter::Written ThumbnailWriter::write (FavoritesParser::PresetEntry& entry, const juce::String& presetName,
                                                 const juce::Image& thumbnail, const PictureRecord& record,
                                                 const LogSink& presetLog)
{
    juce::Array<juce::File> foundTaken;
    FileWriteResult saved;

    for (int tries = 0; tries < 3; ++tries)
    {
        const auto target = chooseFile (entry, presetName, foundTaken, presetLog);
        saved = ThumbnailPicture::saveThumbnail (thumbnail, target, record);

        if (saved)
        {
            writeBack (entry, target.getFullPathName(), presetLog);
            return { true, target.getFullPathName(), {} };
        }

        if (saved.outcome != FileWriteResult::targetExists)
            break;

        foundTaken.add (target);
    }

    return { false, {}, "Failed to save thumbnail" + describeWriteFailure (saved.systemError) };
}

juce::File ThumbnailWriter::chooseFile (const FavoritesParser::PresetEntry& entry, const juce::String& presetName,
                                        const juce::Array<juce::File>& foundTaken, const LogSink& presetLog) const
{
    if (entry.thumbnailPath.isNotEmpty() && ! entry.makeAgain)
    {
        const auto usable = checkOwnThumbnailPath (entry.thumbnailPath, hostFolder.getDirectory(), foundTaken);

        if (usable)
        {
            const juce::File target (entry.thumbnailPath);
            logTo (presetLog, "Regenerating missing thumbnail: ", target.getFileName());
            return target;
        }

        logTo (presetLog, warningLine (usable.getReason()));
    }

    auto taken = foundTaken;
    taken.addArray (lists.getImageFiles());

    return ThumbnailPicture::chooseNewThumbnailFile (hostFolder.getThumbnailFolder(), presetName, taken);
}

void ThumbnailWriter::writeBack (FavoritesParser::PresetEntry& entry, const juce::String& thumbnailPath,
                                 const LogSink& presetLog)
{
    if (entry.xmlElement == nullptr)
        return;

    // A picture made again replaces the one the favorite names now; where the
    // host changed the list meanwhile, only if the favorite still names it.
    const auto replacing = entry.makeAgain ? entry.xmlElement->getStringAttribute ("image") : juce::String();
    entry.xmlElement->setAttribute ("image", thumbnailPath);
    entry.thumbnailPath = thumbnailPath;

    if (const auto recorded = record (entry, replacing); ! recorded)
        logTo (presetLog, errorLine ("Could not record the finished thumbnail in ",
                                     finishedRecord.getFile().getFullPathName(), describeWriteFailure (recorded.systemError)));
}

// A failure when the record could not take the line.
FileWriteResult ThumbnailWriter::record (const FavoritesParser::PresetEntry& entry, const juce::String& replacing)
{
    auto* parser = lists.holding (entry.xmlElement);

    if (parser == nullptr)
        return { FileWriteResult::written };

    const FavoritesParser::WriteBack writeBack { entry.presetPath, entry.groupIndex, entry.presetIndex,
                                                 entry.thumbnailPath, replacing };
    parser->addWriteBack (writeBack);
    return finishedRecord.add ({ parser->getFile().getFullPathName(), writeBack });
}

// The record goes once the lists hold its thumbnails; the lines of a list
// that could not be written stay, and the next start writes them.
bool ThumbnailWriter::saveLists (const std::vector<FavoritesParser::PresetEntry>& presets)
{
    const bool listsSaved = saveEachList (presets);

    if (const auto kept = listsSaved ? FileWriteResult { FileWriteResult::written } : finishedRecord.keep(); ! kept)
        logTo (onLog, errorLine ("Could not rewrite the record of finished thumbnails: ",
                                 finishedRecord.getFile().getFullPathName(), describeWriteFailure (kept.systemError)));

    return listsSaved;
}

bool ThumbnailWriter::saveEachList (const std::vector<FavoritesParser::PresetEntry>& presets)
{
    bool allSaved = true;

    // The thumbnails exist either way; a list that got some and cannot be
    // written must not pass in silence. A list without any is left alone, and
    // so is one missing at the last scan (its parser keeps an older document,
    // none of whose favorites are in this run).
    for (auto* parser : lists.present())
    {
        if (std::none_of (presets.begin(), presets.end(),
                          [parser] (const auto& entry) { return parser->holdsFavorite (entry.xmlElement); }))
            continue;

        const auto result = parser->saveChanges();

        if (result.outcome == FavoritesParser::SaveResult::merged)
            logTo (onLog, "Merged ", describeCount (result.mergedCount, "thumbnail"), " into the favorites list changed during the run: ",
                   parser->getFile().getFullPathName());

        if (result.succeeded())
        {
            finishedRecord.listSaved (parser->getFile().getFullPathName());
            continue;
        }

        logTo (onLog, describeFailedSave (result, parser->getFile()));
        allSaved = false;
    }

    return allSaved;
}

// Its lines go: the lists hold them now, or the run was dropped unsaved. At a
// quit they stay, for the next start to write them.
void ThumbnailWriter::end()
{
    if (const auto ended = finishedRecord.end(); ! ended)
        logTo (onLog, errorLine ("Could not remove the record of finished thumbnails: ",
                                 finishedRecord.getFile().getFullPathName(), describeWriteFailure (ended.systemError)));
}
