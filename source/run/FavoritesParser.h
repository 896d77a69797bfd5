#pragma once

#include "files/Expected.h"
#include "run/PictureCheck.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

// One of the host's favorites lists in memory: reads it, lists the favorites
// whose thumbnail is missing, and writes the document back after a run.
class FavoritesParser
{
public:
    // One favorite that needs a thumbnail, or one whose picture is there.
    struct PresetEntry
    {
        juce::String presetPath;
        juce::String thumbnailPath;
        juce::XmlElement* xmlElement = nullptr; // points into the parser's document
        int groupIndex = 0;
        int presetIndex = 0;
        bool thumbnailExists = false;

        // Its picture is made again: a new file, the old one left where it is
        // (set by the run's driver, never by the parser).
        bool makeAgain = false;

        // Whether its picture is outdated, for a favorite with a picture (set
        // by the scan, never by the parser).
        PictureCheck pictureCheck;
    };

    // A thumbnail that a run wrote back into one favorite: the favorite's
    // "file", where it stood when the list was read (as in PresetEntry) and
    // its new "image"; for a picture made again, the "image" it replaces.
    struct WriteBack
    {
        juce::String presetPath;
        int groupIndex = 0;
        int presetIndex = 0;
        juce::String thumbnailPath;
        juce::String replacing;
    };

    // What saveChanges did.
    struct SaveResult
    {
        enum Outcome
        {
            saved,          // the list was as loaded: the document was written
            merged,         // the host changed the list: the write-backs went into its new content
            unchanged,      // no write-back to save: the list was left as it is
            noDocument,     // nothing loaded, or the last load did not parse
            listGone,       // the list is no longer a file: nothing written, nothing created
            listUnparsable, // the host left the list unparsable: nothing written
            readOnly,       // the user may not write the list: nothing written
            keptChanging,   // the host wrote the list during every try: nothing written
            writeFailed     // the file on disk was left as it was
        };

        Outcome outcome = noDocument;
        int mergedCount = 0; // write-backs that reached a favorite, for `merged`
        juce::String unparsableReason; // why the list did not parse, for `listUnparsable`
        int systemError = 0; // the system's error number of a write it refused (FileWriteResult)

        bool succeeded() const           { return outcome == saved || outcome == merged || outcome == unchanged; }
        operator bool() const            { return succeeded(); }
    };

    FavoritesParser() = default;

    // Reads the list; a file that cannot be read, is no text the host writes
    // or does not parse leaves the parser without a document, with the
    // reason. A missing file or a folder leaves the earlier document as it was.
    StepResult loadFavoritesFile (const juce::File& file);
    std::vector<PresetEntry> getPresetsNeedingThumbnails() const;

    // The favorites that have a usable thumbnail (thumbnailExists is true),
    // in document order, counted as getPresetsNeedingThumbnails counts them;
    // mix files are left out, as there.
    std::vector<PresetEntry> getFavoritesWithThumbnails() const;

    // Remembers a thumbnail that was set on a favorite of this document, so
    // that a save can still carry it over when the host changed the list.
    void addWriteBack (const WriteBack& writeBack);

    // Sets these thumbnails on the favorites they name, as a save merges
    // them (mergeWriteBacks), and remembers them like addWriteBack; returns
    // how many favorites got one. Does nothing without a document.
    int applyWriteBacks (const std::vector<WriteBack>& writeBacks);

    // Writes the document back whole (replaceFileWhole) when it got a
    // write-back; a list without one is left as it is. When the list on disk
    // is no longer byte for byte what was loaded, the host changed it: its
    // new content is taken, the write-backs are merged into it, and that is
    // written instead (or nothing, when no write-back reached a favorite).
    // Just before the new list replaces the old, the list on disk is compared
    // again with what this save read; when the host wrote it in between, the
    // save starts over with the host's version. A list caught while the host
    // writes it (its size changed during the read, or it does not parse) is
    // read again after a short pause. At most 3 tries in all, then
    // keptChanging or listUnparsable. The parser keeps its own document
    // either way, so its entries stay valid.
    SaveResult saveChanges();

    // For tests: runs before each read of the list during a save, where a
    // test stands in for the host writing the list at that moment.
    std::function<void()> beforeReading;

    // For tests: runs during each save try once the new list is on disk
    // beside the old one, just before the check and the rename, where a
    // test stands in for the host writing the list at that moment.
    std::function<void()> beforeReplacing;

    // The "image" value of every favorite, as files; empty values left out.
    juce::Array<juce::File> getImageFiles() const;

    // The "name" of the group at groupIndex (as PresetEntry counts groups);
    // empty when there is no such group.
    juce::String getGroupName (int groupIndex) const;

    bool hasDocument() const                { return rootElement != nullptr; }
    const juce::File& getFile() const       { return favoritesFile; }

    // Whether a favorite's element lies in this list's document.
    bool holdsFavorite (const juce::XmlElement* element) const;

private:
    std::vector<PresetEntry> listFavorites (bool withThumbnail) const;
    SaveResult trySave (const juce::MemoryBlock& onDisk);
    SaveResult mergeIntoChangedList (const juce::MemoryBlock& onDisk);
    SaveResult writeDocument (const juce::XmlElement& document, const juce::MemoryBlock& onDisk, SaveResult done);

    juce::File favoritesFile;
    std::unique_ptr<juce::XmlElement> rootElement;
    juce::MemoryBlock loadedBytes; // the list as it was on disk when read (or last written)
    std::vector<WriteBack> writeBacks;

    JUCE_DECLARE_NON_COPYABLE (FavoritesParser)
};

// The two lists a run works on, the effects' and the instruments', either of
// which may be missing (null).
struct FavoritesLists
{
    FavoritesParser* fx = nullptr;
    FavoritesParser* inst = nullptr;

    // The lists there are, the effects' first.
    std::vector<FavoritesParser*> present() const;

    // The list whose document holds the favorite's element, or null.
    FavoritesParser* holding (const juce::XmlElement* favorite) const;

    // The "image" value of every favorite of both lists, as files.
    juce::Array<juce::File> getImageFiles() const;
};

// True when a favorite's "file" ends in ".mxmlf" or ".mxmli", letter case
// ignored; such favorites never get a thumbnail of their own.
bool namesMixFile (const juce::String& presetPath);

// True when a favorite's "image" value names an existing regular file; a
// favorite without such a picture needs a thumbnail.
bool hasUsableThumbnail (const juce::String& imagePath);

// Carries a run's write-backs into a list document. Groups and favorites are
// counted as getPresetsNeedingThumbnails counts them. Each write-back goes to
// the favorite at its group and position when that one still names the same
// "file" (these are placed first); otherwise to the first favorite, in
// document order, with that "file" and no usable thumbnail by then. The
// chosen favorite gets the write-back's "image" only when it has no usable
// thumbnail (isUsable), or, for a picture made again, when its "image" is
// still the one the write-back replaces; so a picture set meanwhile wins. A
// write-back whose favorite is gone changes nothing. Of several write-backs for one favorite
// the last one wins, as it did in the run's own document. Nothing else in the
// document changes. Returns how many favorites got their "image".
int mergeWriteBacks (juce::XmlElement& document, const std::vector<FavoritesParser::WriteBack>& writeBacks,
                     const std::function<bool (const juce::String&)>& isUsable = hasUsableThumbnail);

// The error line to log for a save that wrote nothing, naming the list and,
// where known, why; empty for a save that succeeded.
juce::String describeFailedSave (const FavoritesParser::SaveResult& result, const juce::File& list);
