#pragma once

#include <juce_core/juce_core.h>

// Verrin Host's own folder, which holds its favorites lists, its plug-in cache
// and the files this tool keeps beside them: "Application Support/Verrin/Host"
// under the user's application-data folder (~/Library on macOS, ~/.config on
// Linux); neither checked nor created.
juce::File getVerrinHostDirectory();

// The host folder and the name of every file in it that the tool reads or
// keeps. The panel makes one at start and hands it to the units that need a
// file there, so no unit finds the folder or spells a name on its own.
class HostFolder
{
public:
    // The user's host folder.
    HostFolder() : HostFolder (getVerrinHostDirectory()) {}
    explicit HostFolder (juce::File hostDirectory) : directory (std::move (hostDirectory)) {}

    const juce::File& getDirectory() const noexcept  { return directory; }

    // The host's two favorites lists: the scan reads them, and a recovery
    // writes into no other file.
    juce::File getEffectFavorites() const      { return directory.getChildFile ("FXFavorites.xml"); }
    juce::File getInstrumentFavorites() const  { return directory.getChildFile ("InstFavorites.xml"); }

    // The host's plug-in cache, which the tool only reads.
    juce::File getPluginCache() const          { return directory.getChildFile ("scannedplugins.xml"); }

    // Where new thumbnails go.
    juce::File getThumbnailFolder() const      { return directory.getChildFile ("Images").getChildFile ("Favorites"); }

    // The tool's own files: the exclude list, the loading marker of the
    // in-process mode, the record of a run's finished thumbnails, the presets
    // that failed in the last run, and the file whose lock keeps a second
    // copy of the tool out (HostFolderLock).
    juce::File getExcludeList() const          { return directory.getChildFile ("Plugin-Exclude-List.txt"); }
    juce::File getLoadingMarker() const        { return directory.getChildFile ("ThumbnailGenerator-Loading.txt"); }
    juce::File getFinishedThumbnails() const   { return directory.getChildFile ("ThumbnailGenerator-Finished.txt"); }
    juce::File getFailedPresets() const        { return directory.getChildFile ("ThumbnailGenerator-Failed.txt"); }
    juce::File getLockFile() const             { return directory.getChildFile ("ThumbnailGenerator.lock"); }

private:
    juce::File directory;
};
