// Thumbnail files named after arbitrary preset names.
#include "FuzzSupport.h"
#include "ThumbnailGenerator.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Preset names come from favorites lists that were read as text.
    const auto text = fuzz::toText (data, size);

    if (! text)
        return 0;

    const auto& presetName = *text;
    const auto baseName = ThumbnailGenerator::makeThumbnailBaseName (presetName);

    fuzz::check (! baseName.containsAnyOf ("\\/:*?\"<>|"), "a replaced character is left in: " + baseName);
    fuzz::check (baseName.length() == presetName.length(), "the base name changed length");

    const auto folder = fuzz::scratchFolder().getChildFile ("Images").getChildFile ("Favorites");
    folder.deleteRecursively();
    fuzz::check (folder.createDirectory(), "could not create the thumbnails folder");

    const auto first = ThumbnailGenerator::chooseNewThumbnailFile (folder, presetName);
    fuzz::check (first.getParentDirectory() == folder, "the thumbnail leaves the folder: " + first.getFullPathName());
    fuzz::check (first.getFileName() == baseName + ".jpg", "the thumbnail is not named after the preset: " + first.getFileName());

    // Names are taken by regular files only, and a taken name gets the next suffix.
    if (first.create())
    {
        const auto second = ThumbnailGenerator::chooseNewThumbnailFile (folder, presetName);
        fuzz::check (second.getParentDirectory() == folder, "the second thumbnail leaves the folder: " + second.getFullPathName());
        fuzz::check (second.getFileName() == baseName + "_1.jpg", "the second thumbnail is misnamed: " + second.getFileName());
    }

    return 0;
}
