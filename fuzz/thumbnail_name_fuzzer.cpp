// Thumbnail files named after arbitrary preset names.
#include "FuzzSupport.h"
#include "capture/ThumbnailPicture.h"

namespace
{
// The base name and the ending, the base shortened by whole characters only
// as far as a file name of at most 255 bytes needs.
void checkName (const juce::String& fileName, const juce::String& baseName, const juce::String& ending)
{
    fuzz::check (fileName.endsWith (ending), "the thumbnail name lost its ending: " + fileName);
    const auto kept = fileName.dropLastCharacters (ending.length());
    fuzz::check (baseName.startsWith (kept), "the thumbnail is not named after the preset: " + fileName);
    fuzz::check (fileName.getNumBytesAsUTF8() <= 255, "the thumbnail name is too long for a file: " + fileName);

    if (kept.length() < baseName.length())
        fuzz::check (fileName.getNumBytesAsUTF8() + juce::String::charToString (baseName[kept.length()]).getNumBytesAsUTF8() > 255,
                     "the thumbnail name is shorter than it needs to be: " + fileName);
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Preset names come from favorites lists that were read as text.
    const auto text = fuzz::toText (data, size);

    if (! text)
        return 0;

    const auto& presetName = *text;
    const auto baseName = ThumbnailPicture::makeThumbnailBaseName (presetName);

    fuzz::check (! baseName.containsAnyOf ("\\/:*?\"<>|"), "a replaced character is left in: " + baseName);
    fuzz::check (baseName.length() == presetName.length(), "the base name changed length");

    const auto folder = fuzz::scratchFolder().getChildFile ("Images").getChildFile ("Favorites");
    folder.deleteRecursively();
    fuzz::check (folder.createDirectory(), "could not create the thumbnails folder");

    const auto first = ThumbnailPicture::chooseNewThumbnailFile (folder, presetName);
    fuzz::check (first.getParentDirectory() == folder, "the thumbnail leaves the folder: " + first.getFullPathName());
    checkName (first.getFileName(), baseName, ".jpg");

    // Names are taken by regular files only, and a taken name gets the next
    // suffix. Where the cut to 255 bytes ends on "_1", the first name is also
    // the one with suffix 1, so the second gets suffix 2.
    if (first.create())
    {
        const auto second = ThumbnailPicture::chooseNewThumbnailFile (folder, presetName);
        fuzz::check (second != first, "the second thumbnail takes the first one's name: " + second.getFullPathName());
        fuzz::check (second.getParentDirectory() == folder, "the second thumbnail leaves the folder: " + second.getFullPathName());
        const auto cutOnSuffixOne = first.getFileName().endsWith ("_1.jpg") && second.getFileName().endsWith ("_2.jpg");
        checkName (second.getFileName(), baseName, cutOnSuffixOne ? "_2.jpg" : "_1.jpg");
    }

    return 0;
}
