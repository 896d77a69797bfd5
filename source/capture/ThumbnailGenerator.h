#pragma once

#include "files/HostTextFile.h"
#include "capture/WindowCapture.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

// The picture work of a thumbnail: capturing the editor's window, trimming
// the capture to the editor, the blank check, fitting it into a 600 x 300
// JPEG and choosing the file it goes to. The queue's capture step
// (ProcessingQueue::captureAndSaveScreenshot and the steps after it) calls
// these and does the logging.
namespace ThumbnailGenerator
{
    inline constexpr int thumbnailWidth = 600;
    inline constexpr int thumbnailHeight = 300;
    inline constexpr float jpegQuality = 0.85f;

    // An editor under 50 pixels in a side has not finished initialising,
    // unless its window on screen is at least 150 x 150.
    bool isEditorInitialised (int editorWidth, int editorHeight, juce::Rectangle<int> windowScreenBounds);
    juce::String getInitialisationFailureMessage (int editorWidth, int editorHeight);

    // Where the editor's window of this size goes: 50 pixels right of and
    // below the top-left corner of the user area; where the window would reach
    // past the area's right or bottom edge from there, moved left or up just
    // enough to end at that edge, but never past the area's left or top edge
    // (a window larger than the area starts there and reaches past the other
    // edge). Without a user area (no display), (50, 50).
    juce::Point<int> placeEditorWindow (int width, int height, std::optional<juce::Rectangle<int>> userArea);

    // placeEditorWindow in the primary display's user area.
    juce::Point<int> getEditorWindowPosition (int width, int height);

    // Why the screen cannot show all of a window at these bounds, given every
    // display's whole area (the screen is their union; the first is the
    // primary display): nothing when the window lies wholly on the screen;
    // "Editor is larger than the screen: <W>x<H> on <SW>x<SH>" when it is
    // wider or taller than the display that holds its centre (the primary
    // display when none does); else "Editor window is partly off the screen:
    // <X>,<Y> size: <W>x<H>". All in logical units.
    std::optional<juce::String> findOffScreenReason (juce::Rectangle<int> windowBounds,
                                                     const juce::Array<juce::Rectangle<int>>& displayAreas);

    // The whole window, which lies at these screen bounds: captured alone by
    // its own number when the back end has all of it (never a window found
    // by its place, which another program's window of the same size could
    // take), else the screen area it covers when the window lies wholly on
    // the screen. A null image means that no whole picture could be
    // captured, never a cut one.
    juce::Image captureWindowAt (WindowCapture::WindowNumber number, juce::Rectangle<int> screenBounds);

    // The reason to give when captureWindowAt found no picture at these
    // bounds: findOffScreenReason with the displays as they are now, else
    // "Failed to capture screenshot".
    juce::String getCaptureFailureMessage (juce::Rectangle<int> screenBounds);

    // Scale of the display holding the centre of the bounds (the nearest
    // display when none does), or 1 without displays.
    double getDisplayScaleAt (juce::Rectangle<int> screenBounds);

    // The top-left part of a capture that shows an editor of the given
    // logical size on a display of the given scale, when the capture is
    // larger than that; std::nullopt when nothing needs trimming. The area
    // may be empty, and juce::Image::getClippedImage then gives a null image.
    std::optional<juce::Rectangle<int>> getEditorCropArea (const juce::Image& capture,
                                                           int editorWidth, int editorHeight,
                                                           double displayScale);

    // True when at least 98% of a sparse grid of samples (about ten per row
    // and column) are within 10 per channel of the top-left pixel's colour.
    // A null or empty picture counts as blank.
    bool looksBlank (const juce::Image& picture);

    // An editor may still be drawing when the settling wait ends (a toolkit
    // that paints from its own timers, or one that starts late): a blank
    // picture is captured again a few times before it is kept.
    inline constexpr int blankRetries = 3;
    inline constexpr int blankRetryDelayMs = 500;

    // Whether to capture again, given whether the picture just captured looks
    // blank and how many captures of this editor were made so far, that one
    // included (1 after the first). Returns the wait in milliseconds before the
    // next capture (blankRetryDelayMs), or std::nullopt to keep this picture:
    // it is not blank, or blankRetries captures followed the first already
    // (so at most 1 + blankRetries captures, blankRetries x blankRetryDelayMs
    // of extra waiting). A count below 1 is taken as 1.
    std::optional<int> getBlankRetryDelay (bool pictureLooksBlank, int capturesMade);

    // The picture scaled to fit 600 x 300 (small ones enlarged), centred on
    // opaque black; a null image for a null picture.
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

    // Writes the thumbnail as a new JPEG file of quality 0.85, creating the
    // folders on the way, through createFileWhole: nothing already at the
    // target is ever replaced (targetExists). Fails when there is no thumbnail,
    // or encoding or writing failed; nothing is left at the target then.
    FileWriteResult saveThumbnail (const juce::Image& thumbnail, const juce::File& target);
}
