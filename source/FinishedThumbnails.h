#pragma once

#include "FavoritesParser.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The tool's own record of the thumbnails that a run has written back into
// its favorites lists in memory, kept in the host folder and synced at once:
// a run that dies before it saves its lists (a crash, a kill, a power cut)
// leaves the record behind, and the next start writes those thumbnails into
// the lists. One line per thumbnail: the list's path, the favorite's group,
// position and "file", and the thumbnail's path, separated by tabs.

// One thumbnail in the record: the list it belongs to and its write-back.
struct FinishedThumbnail
{
    juce::String listPath;
    FavoritesParser::WriteBack writeBack;
};

// "ThumbnailGenerator-Finished.txt" in the host folder.
juce::File getFinishedThumbnailsFile (const juce::File& hostDirectory);

// The record's line for one thumbnail, ending in "\n". Backslashes, tabs and
// line breaks in the paths are written as "\\", "\t", "\n" and "\r", so a
// line holds no line break but its last.
juce::String formatFinishedThumbnail (const FinishedThumbnail& thumbnail);

// The thumbnails that the record's bytes hold, in order. A last line without
// its "\n" (a write cut short) and every line that is not one thumbnail
// (wrong field count, a bad number or escape, an empty field, bytes that are
// not UTF-8) are left out; the others count.
std::vector<FinishedThumbnail> parseFinishedThumbnails (const juce::MemoryBlock& bytes);

// Adds one thumbnail's line at the end of the record, created when missing,
// and syncs it to disk. A line that cannot be written whole is cut off again,
// so the lines before it stay readable. Returns false when not recorded.
bool appendFinishedThumbnail (const juce::File& record, const FinishedThumbnail& thumbnail);

// Writes the thumbnails that a record left behind into their lists: for each
// list, those whose picture is still a JPEG file on disk, merged as a save
// merges a run's write-backs (only into favorites that still lack a usable
// thumbnail), then the list is written whole. Logs "Recovered N thumbnails
// from an interrupted run: " and the list's path for each list that got some,
// and "ERROR: " lines for each list that could not be written. Removes the
// record when every list was written (or needed nothing); keeps it otherwise,
// for the next try. Does nothing when there is no record.
void recoverFinishedThumbnails (const juce::File& hostDirectory, const std::function<void (const juce::String&)>& log);

// One run's part of the record: begin when the run starts, add a line per
// thumbnail written back, then end when the run completed with its lists saved
// or was stopped (its lines are removed), or keep when a list could not be
// saved (the lines stay for the next start). Lines that an earlier run left
// (its lists could not be written either) stay in every case.
class FinishedThumbnailRecord
{
public:
    void begin (const juce::File& recordFile);
    bool add (const FinishedThumbnail& thumbnail);
    bool end();
    void keep();

    const juce::File& getFile() const   { return file; }

private:
    juce::File file;
    juce::int64 sizeBefore = 0;
    bool running = false, added = false;
};
