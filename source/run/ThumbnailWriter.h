#pragma once

#include "capture/PictureRecord.h"
#include "files/HostFolder.h"
#include "files/LogLine.h"
#include "run/FavoritesParser.h"
#include "run/FinishedThumbnails.h"
#include "files/Expected.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Done when a favorite's own "image" path can take its regenerated thumbnail,
// else a failure whose reason is the text of a warning. The tool creates no
// folder outside the host folder, so the path must be absolute and its folder
// must exist, unless it lies inside the host folder; and nothing may be at
// the path (not even a dangling link), nor may it be one of foundTaken.
StepResult checkOwnThumbnailPath (const juce::String& imagePath, const juce::File& hostDirectory,
                                  const juce::Array<juce::File>& foundTaken = {});

// Writes a run's thumbnails and keeps the host's files that name them: the
// picture's file (never replacing anything), its path in the favorite, its
// line in the record of finished thumbnails (so that a kill loses no
// picture), and the favorites lists saved at the end of the run. Message
// thread only, as the lists it writes into are.
class ThumbnailWriter
{
public:
    explicit ThumbnailWriter (HostFolder folder);

    // What became of a preset's picture: the thumbnail written (its path), or
    // why it could not be.
    struct Written
    {
        bool saved = false;
        juce::String thumbnailPath, error;
    };

    // A run starts that writes into these lists; the record begins.
    void begin (FavoritesLists runLists);

    // Saves the preset's picture and writes its path back into the favorite,
    // recorded at once. The file is the favorite's own "image" path where
    // that is safe (checkOwnThumbnailPath), else a new file named after the
    // preset in the thumbnails folder, passing by every name a favorite of
    // either list holds; a picture made again (PresetEntry::makeAgain) always
    // gets a new one, and the save replaces the favorite's old "image" only
    // where it still names it. A name found taken at the final move is passed
    // by at the next of three tries. The record of what the picture shows
    // goes inside it, in the same write (ThumbnailPicture::saveThumbnail).
    // presetLog gets the lines of the preset.
    Written write (FavoritesParser::PresetEntry& entry, const juce::String& presetName,
                   const juce::Image& thumbnail, const PictureRecord& record, const LogSink& presetLog);

    // Writes the run's thumbnails into every list that holds one of these
    // presets (a list without any is left alone). The record's lines of the
    // lists saved go at end(); those of a list that could not be written stay,
    // and the next start writes them. False when a list could not be saved.
    bool saveLists (const std::vector<FavoritesParser::PresetEntry>& presets);

    // The run is over: the record's lines of this run go, unless the tool is
    // quitting (FinishedThumbnailRecord::end).
    void end();

    // The run's own lines (not a preset's): a merge, a failed save, a record
    // that could not be rewritten.
    LogSink onLog;

private:
    juce::File chooseFile (const FavoritesParser::PresetEntry& entry, const juce::String& presetName,
                           const juce::Array<juce::File>& foundTaken, const LogSink& presetLog) const;
    void writeBack (FavoritesParser::PresetEntry& entry, const juce::String& thumbnailPath, const LogSink& presetLog);
    FileWriteResult record (const FavoritesParser::PresetEntry& entry, const juce::String& replacing);
    bool saveEachList (const std::vector<FavoritesParser::PresetEntry>& presets);

    const HostFolder hostFolder;
    FavoritesLists lists;

    // The thumbnails this run wrote back, on disk until the lists are saved.
    FinishedThumbnailRecord finishedRecord;
};
