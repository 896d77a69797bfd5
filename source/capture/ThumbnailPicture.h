#pragma once

#include "capture/PictureRecord.h"
#include "files/HostTextFile.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

// The picture work of a thumbnail, from the captured pixels to the file:
// trimming the capture to the editor, the blank check, fitting it into the
// thumbnail's JPEG and choosing the file it goes to. No window or screen is
// needed, so the tool's side and the fuzz targets use it without the capture.
namespace ThumbnailPicture
{
    inline constexpr int thumbnailWidth = 600;
    inline constexpr int thumbnailHeight = 300;
    inline constexpr float jpegQuality = 0.85f;

    // The top-left part of a capture that shows an editor of the given
    // logical size on a display of the given scale, when the capture is
    // larger than that; std::nullopt when nothing needs trimming. The area
    // may be empty, and juce::Image::getClippedImage then gives a null image.
    std::optional<juce::Rectangle<int>> getEditorCropArea (const juce::Image& capture,
                                                           int editorWidth, int editorHeight,
                                                           double displayScale);

    // True when at least 98% of a sparse grid of samples (about ten per row
    // and column) differ from the top-left pixel's colour by less than 10 in
    // each channel: an editor that has not painted yet shows one flat colour,
    // and a sparse grid decides that quickly. A null or empty picture counts
    // as blank.
    bool looksBlank (const juce::Image& picture);

    // True when both pictures are valid, of one size and pixel format, and
    // every pixel of one equals the other's, byte for byte. Compared in place,
    // line by line (nothing is copied), stopping at the first difference.
    bool haveSamePixels (const juce::Image& first, const juce::Image& second);

    // True when the picture inside a thumbnail's black bars looks blank
    // (looksBlank). The bars are the rows and columns at the edges that are
    // opaque black throughout; a thumbnail black throughout is blank.
    bool thumbnailLooksBlank (const juce::Image& thumbnail);

    // The picture scaled to fit thumbnailWidth x thumbnailHeight (small ones
    // enlarged), centred on opaque black; a null image for a null picture.
    juce::Image makeThumbnail (const juce::Image& picture);

    // The preset name with \ / : * ? " < > | replaced by '_'.
    juce::String makeThumbnailBaseName (const juce::String& presetName);

    // <base>.jpg in the folder, or <base>_1.jpg, <base>_2.jpg ... when that
    // name is taken: anything is at it (a file, a folder, a symbolic link,
    // also one that names nothing: no thumbnail could be created there), or
    // it is one of takenNames (the "image" of every favorite of both lists,
    // whose picture may be missing now and made later in the run). A name
    // longer than a file name may be (255 bytes) keeps as many whole
    // characters of <base> as fit before its ending.
    juce::File chooseNewThumbnailFile (const juce::File& folder, const juce::String& presetName,
                                       const juce::Array<juce::File>& takenNames = {});

    // Writes the thumbnail as a new JPEG file of jpegQuality, creating the
    // folders on the way, through createFileWhole: nothing already at the
    // target is ever replaced (targetExists). The record, when given, goes
    // inside the JPEG (addPictureRecord), in the same write; a record too long
    // for its segment is left out. Fails when there is no thumbnail, or
    // encoding or writing failed; nothing is left at the target then.
    FileWriteResult saveThumbnail (const juce::Image& thumbnail, const juce::File& target,
                                   const std::optional<PictureRecord>& record = std::nullopt);
}
