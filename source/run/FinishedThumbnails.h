#pragma once

#include "run/FavoritesParser.h"
#include "files/FileStamp.h"
#include "files/HostFolder.h"
#include "files/HostTextFile.h"
#include "files/LogLine.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

// The tool's own record of the thumbnails that a run has written back into
// its favorites lists in memory, kept in the host folder and synced at once:
// a run that dies before it saves its lists (a crash, a kill, a power cut)
// leaves the record behind, and the next start writes those thumbnails into
// the lists. One line per thumbnail, a JSON array: the list's path, the
// favorite's group, position and "file", the thumbnail's path, the
// picture's size and modification time when it was recorded, and for a
// picture made again the "image" it replaces (a line without it is read as a
// thumbnail for a favorite that had none). (A record left by versions before
// this format, tab-separated lines, is not read.)

// The stamp of a regular file, its time as JUCE's File gives it (whole
// seconds on Linux), as records written before have it; nothing for anything
// else.
std::optional<FileStamp> getFileStamp (const juce::File& file);

// One thumbnail in the record: the list it belongs to, its write-back, and
// its picture's stamp when the line has one.
struct FinishedThumbnail
{
    juce::String listPath;
    FavoritesParser::WriteBack writeBack;
    std::optional<FileStamp> pictureStamp;
};

// The record's line for one thumbnail, ending in "\n"; line breaks in the
// paths are escaped, so a line holds no line break but its last.
juce::String formatFinishedThumbnail (const FinishedThumbnail& thumbnail);

// The longest line the record takes: three paths of the system's longest
// (4096 bytes) and the numbers fit with room to spare. A longer line was not
// written by this tool.
constexpr int maxFinishedThumbnailLineBytes = 16 * 1024;

// The thumbnails that the record's bytes hold, in order. Every line that is
// not one whole thumbnail (a line cut short by a crash, a wrong field count
// or type, an empty "file", a path that is not absolute, bytes that are not
// UTF-8, anything but one flat array of strings and whole numbers of at most
// 18 digits) is left out, and so is every line longer than
// maxFinishedThumbnailLineBytes (counted in linesTooLong, when given); the
// others count. No line reaches the JSON parser, whose recursion has no bound
// and whose number reader can overflow, unless it has the record's shape.
std::vector<FinishedThumbnail> parseFinishedThumbnails (const juce::MemoryBlock& bytes, int* linesTooLong = nullptr);

// Adds one thumbnail's line at the end of the record, created when missing,
// and syncs it to disk. A line that cannot be written whole is cut off again,
// so the lines before it stay readable. A failure (with the system's error
// number, where it gave one) when not recorded.
FileWriteResult appendFinishedThumbnail (const juce::File& record, const FinishedThumbnail& thumbnail);

// Writes the thumbnails that a record left behind into their lists: only
// into the host folder's own two lists (a line that names any other file is dropped
// with a warning: the record's text must not decide which files are
// rewritten); for each list, those whose picture is still the one recorded (a
// regular JPEG file, of the recorded size and modification time when the line
// has them), merged as a save merges a run's write-backs (only into
// favorites that still lack a usable thumbnail or, for a picture made again,
// still name the picture it replaces), then the list is written
// whole. Logs each list that got some; warns of a list that is missing and
// fails for one that could not be written, and those lines stay: afterwards
// the record holds only them, and is removed when there are none. Lines too
// long to be the tool's are dropped with a warning. Does nothing when there is
// no record.
void recoverFinishedThumbnails (const HostFolder& hostFolder, const LogSink& log);

// One run's part of the record: begin when the run starts, add a line per
// thumbnail written back, note each list that was saved, then end. Lines that
// an earlier run left (its lists could not be written either) stay in every
// case.
class FinishedThumbnailRecord
{
public:
    void begin (const juce::File& recordFile);

    // Adds the thumbnail's line, stamped with its picture's size and
    // modification time as they are now. A failure when not recorded.
    FileWriteResult add (const FinishedThumbnail& thumbnail);

    // The list holds this run's thumbnails now: its lines are not needed.
    void listSaved (const juce::String& listPath);

    // The run completed, but a list could not be saved: the run's lines of
    // the lists that were saved go, the others stay for the next start.
    // A failure when the record could not be rewritten (then all of them stay).
    FileWriteResult keep();

    // The run ended, stopped or completed with its lists saved (unless keep()
    // came first): its lines go. A run that ends because the application is
    // quitting (its message loop was told to stop: a quit request, or
    // SIGTERM, SIGINT or SIGHUP through QuitSignalHandler) keeps them: the
    // next start writes them into the lists. A failure when they could not
    // be removed.
    FileWriteResult end();

    const juce::File& getFile() const   { return file; }

private:
    FileWriteResult removeRunsLines (const std::function<bool (const juce::String& listPath)>& goes);

    juce::File file;
    juce::int64 sizeBefore = 0;
    juce::StringArray savedLists;
    bool running = false, added = false;
};
