#pragma once

#include "capture/PictureRecord.h"
#include "files/FileStamp.h"
#include "files/PluginCache.h"
#include "run/PresetLoader.h"

#include <juce_core/juce_core.h>

#include <optional>

// Whether a favorite's picture still shows its preset and plug-in as they
// are now, and why not: told at a scan from the files' metadata alone (the
// picture's record, a stat of the preset file and of the plug-in), so no
// preset is read and no plug-in loaded.
struct PictureCheck
{
    bool outdated = false;
    juce::String reason;   // why it is outdated; empty otherwise
    bool guess = false;    // told from the files' times: the picture holds no record of this favorite
};

inline const juce::String presetSavedAfterPicture ("the preset was saved after its picture");
inline const juce::String pluginChangedAfterPicture ("the plug-in changed after its picture");

// What a check goes by: the record inside the picture (if any), and the
// stamps of the picture, the favorite's preset file and the plug-in (nothing
// for a file that is not there, or a plug-in that is not known), with the
// version the plug-in cache gives now.
struct PictureFacts
{
    std::optional<PictureRecord> record;
    juce::String presetPath;   // the favorite's "file"
    std::optional<FileStamp> picture, preset, plugin;
    juce::String pluginVersion;
};

// The decision. A picture whose preset file or recorded plug-in is gone is
// never outdated: there is nothing to make it again from. With a
// record of this favorite's preset (the same path): outdated when the preset's
// stamp is not the one recorded (presetSavedAfterPicture), else when the
// recorded plug-in's time, or the cache's version where both are known,
// differs from the recorded one (pluginChangedAfterPicture). Without one (no
// record, or the record of another preset, as in a picture copied from
// another favorite), a guess: outdated when the preset, else the plug-in, was
// modified after the picture file.
PictureCheck judgePicture (const PictureFacts& facts);

// The facts of a favorite's picture, from its record and a stat of each
// file: the plug-in is the one the record names (none for a picture without
// one), and its version comes from the cache.
PictureFacts gatherPictureFacts (const juce::File& picture, const juce::String& presetPath, const PluginCache& cache);

// judgePicture of gatherPictureFacts.
PictureCheck checkPicture (const juce::File& picture, const juce::String& presetPath, const PluginCache& cache);

// The row's text of a check that found the picture outdated: its reason,
// and for a guess ", a guess from the files' times".
juce::String describePictureCheck (const PictureCheck& check);

// "Outdated pictures: N", which a scan logs when it finds any.
juce::String describeOutdatedPictures (int count);

// The record of a picture of this favorite's preset, as the run read it:
// the preset's stamp from before its file was read; the plug-in's file where
// it is known without loading it (the preset's path, or the cache's file for
// its name), with stampOfPlugin's time and the cache's version; the time made.
PictureRecord makePictureRecord (const juce::String& presetPath, const PresetLoader::PresetInfo& preset,
                                 const PluginCache& cache, juce::int64 madeAt);
