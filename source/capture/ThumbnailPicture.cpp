/*
 * Turns captured pixels into a thumbnail file and judges whether a picture shows anything. A
 * capture is trimmed to getEditorCropArea, fitted onto the black canvas by makeThumbnail, given a
 * free name by chooseNewThumbnailFile and written by saveThumbnail. looksBlank judges a picture as
 * it is, while thumbnailLooksBlank first takes off the bars that makeThumbnail adds. The functions
 * share no state, and the image checks come before any pixel is read.
 */
#include "capture/ThumbnailPicture.h"

#include <cstdlib>
#include <cstring>

namespace ThumbnailPicture
{
namespace
{
constexpr int colourTolerance = 10;
constexpr float blankRatio = 0.98f;

// The longest file name, in bytes, that the file systems of Linux and macOS take.
constexpr size_t maxFileNameBytes = 255;

// getChildFile reads a name that starts with "~" as a path of its own.
juce::File childNamed (const juce::File& folder, const juce::String& name)
{
    return folder.getChildFile ("./" + name);
}

// The base name, shortened by whole characters where it must be, followed by the ending.
juce::File childNamed (const juce::File& folder, const juce::String& baseName, const juce::String& ending)
{
    // The subtraction is unsigned, so the ending must not exceed 255 bytes. ".jpg" leaves 251
    // bytes for the base name and "_10.jpg" leaves 248.
    const auto room = maxFileNameBytes - ending.getNumBytesAsUTF8();
    size_t used = 0;
    int characters = 0;

    // Bytes are added up but whole characters are counted, so a cut cannot split a UTF-8 sequence.
    // With 251 bytes of room and three-byte characters, 83 are kept (249 bytes); the break leaves
    // the one that did not fit uncounted.
    for (auto c = baseName.getCharPointer(); ! c.isEmpty(); ++c, ++characters)
    {
        used += juce::CharPointer_UTF8::getBytesRequiredFor (*c);

        if (used > room)
            break;
    }

    return childNamed (folder, baseName.substring (0, characters) + ending);
}

// About ten samples per side; every pixel of sides below 20.
int getGridStep (int side)
{
    // Integer division makes the sample count vary a little: a side of 600 has step 60 and 10
    // samples, a side of 29 has step 2 and 15 samples.
    const auto step = side / 10;
    return step < 2 ? 1 : step;
}

// Alpha is left out, and a difference of exactly 10 in one channel already makes the colours
// differ.
bool isSameColour (juce::Colour a, juce::Colour b)
{
    return std::abs ((int) a.getRed()   - (int) b.getRed())   < colourTolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) < colourTolerance
        && std::abs ((int) a.getBlue()  - (int) b.getBlue())  < colourTolerance;
}
}

std::optional<juce::Rectangle<int>> getEditorCropArea (const juce::Image& capture,
                                                       int editorWidth, int editorHeight,
                                                       double displayScale)
{
    // Fractions of a pixel are cut off: 333 logical units at scale 1.5 expect 499 pixels.
    const auto expectedWidth  = (int) (editorWidth * displayScale);
    const auto expectedHeight = (int) (editorHeight * displayScale);

    if (capture.getWidth() <= expectedWidth && capture.getHeight() <= expectedHeight)
        return std::nullopt;

    // Each side is limited to the capture's own, as only one of them may be too large. A 400 x 310
    // editor at scale 2 expects 800 x 620; from an 820 x 600 capture the area is 800 x 600.
    return juce::Rectangle<int> (juce::jmin (capture.getWidth(), expectedWidth),
                                 juce::jmin (capture.getHeight(), expectedHeight));
}

bool looksBlank (const juce::Image& picture)
{
    // Must come before the pixel access: the reference colour and the division by the sample count
    // both need at least one pixel.
    if (! picture.isValid())
        return true;

    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    const auto reference = pixels.getPixelColour (0, 0);
    const auto stepX = getGridStep (pixels.width);
    const auto stepY = getGridStep (pixels.height);
    int samples = 0, matches = 0;

    for (int y = 0; y < pixels.height; y += stepY)
    {
        for (int x = 0; x < pixels.width; x += stepX)
        {
            ++samples;

            if (isSameColour (pixels.getPixelColour (x, y), reference))
                ++matches;
        }
    }

    // A 600 x 300 picture gives 10 x 10 samples, so two that differ still count as blank and three
    // do not.
    return (float) matches / (float) samples >= blankRatio;
}

bool haveSamePixels (const juce::Image& first, const juce::Image& second)
{
    // The lines are compared as raw bytes below, which means something only for equal size and
    // format; two null images are not the same either.
    if (! first.isValid() || ! second.isValid() || first.getBounds() != second.getBounds()
        || first.getFormat() != second.getFormat())
        return false;

    const juce::Image::BitmapData a (first, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (second, juce::Image::BitmapData::readOnly);
    // Covers just the pixels of a line, leaving out any padding bytes between lines, whose content
    // says nothing about the picture.
    const auto lineBytes = (size_t) a.width * (size_t) a.pixelStride;

    for (int y = 0; y < a.height; ++y)
        if (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), lineBytes) != 0)
            return false;

    return true;
}

namespace
{
// The match is exact, alpha included, so a nearly black or a transparent pixel ends the bar.
bool isBarLine (const juce::Image::BitmapData& pixels, juce::Rectangle<int> line)
{
    for (int y = line.getY(); y < line.getBottom(); ++y)
        for (int x = line.getX(); x < line.getRight(); ++x)
            if (pixels.getPixelColour (x, y) != juce::Colours::black)
                return false;

    return true;
}

juce::Rectangle<int> insideBlackBars (const juce::Image& thumbnail)
{
    const juce::Image::BitmapData pixels (thumbnail, juce::Image::BitmapData::readOnly);
    auto area = thumbnail.getBounds();

    // The empty check has to come first. On a wholly black 600 x 300 thumbnail this loop leaves
    // 600 x 0, and withHeight (1) would then name row 300, outside the picture.
    while (! area.isEmpty() && isBarLine (pixels, area.withHeight (1)))
        area.removeFromTop (1);

    while (! area.isEmpty() && isBarLine (pixels, area.withTop (area.getBottom() - 1)))
        area.removeFromBottom (1);

    while (! area.isEmpty() && isBarLine (pixels, area.withWidth (1)))
        area.removeFromLeft (1);

    while (! area.isEmpty() && isBarLine (pixels, area.withLeft (area.getRight() - 1)))
        area.removeFromRight (1);

    return area;
}
}

bool thumbnailLooksBlank (const juce::Image& thumbnail)
{
    if (! thumbnail.isValid())
        return true;

    // With the bars left in, the reference pixel would be black: a flat white 400 x 400 capture,
    // drawn 300 x 300 between two bars 150 wide, would not look blank.
    const auto picture = insideBlackBars (thumbnail);
    return picture.isEmpty() || looksBlank (thumbnail.getClippedImage (picture));
}

juce::Image makeThumbnail (const juce::Image& picture)
{
    if (! picture.isValid())
        return {};

    // The smaller ratio lets both sides fit. An 800 x 600 picture has ratios 0.75 and 0.5, so it
    // becomes 400 x 300, drawn from x = 100.
    const auto scale = juce::jmin ((float) thumbnailWidth / (float) picture.getWidth(),
                                   (float) thumbnailHeight / (float) picture.getHeight());
    const auto width  = (int) ((float) picture.getWidth() * scale);
    const auto height = (int) ((float) picture.getHeight() * scale);

    juce::Image thumbnail (juce::Image::ARGB, thumbnailWidth, thumbnailHeight, true);
    juce::Graphics g (thumbnail);
    g.fillAll (juce::Colours::black);

    // A sliver of extreme proportions rounds away to nothing; it leaves the canvas black.
    if (width > 0 && height > 0)
        g.drawImageAt (picture.rescaled (width, height, juce::Graphics::highResamplingQuality),
                       (thumbnailWidth - width) / 2, (thumbnailHeight - height) / 2);

    return thumbnail;
}

juce::String makeThumbnailBaseName (const juce::String& presetName)
{
    // Characters are replaced by position, so both lists must stay equally long. Different presets
    // can end up with one name ("A/B" and "A:B" both give "A_B"); chooseNewThumbnailFile's suffix
    // keeps their files apart.
    return presetName.replaceCharacters ("\\/:*?\"<>|", "_________");
}

juce::File chooseNewThumbnailFile (const juce::File& folder, const juce::String& presetName,
                                   const juce::Array<juce::File>& takenNames)
{
    const auto baseName = makeThumbnailBaseName (presetName);
    const auto isTaken = [&takenNames] (const juce::File& file) { return somethingIsAt (file) || takenNames.contains (file); };
    auto file = childNamed (folder, baseName, ".jpg");

    // Each try starts again from baseName, so suffixes do not pile up and a long base is shortened
    // afresh for its ending. The name is only chosen, not reserved.
    for (int suffix = 1; isTaken (file); ++suffix)
        file = childNamed (folder, baseName, "_" + juce::String (suffix) + ".jpg");

    return file;
}

FileWriteResult saveThumbnail (const juce::Image& thumbnail, const juce::File& target,
                               const std::optional<PictureRecord>& record)
{
    if (! thumbnail.isValid())
        return { FileWriteResult::failed };

    // Encoded in memory first: JUCE's JPEG writer crashes when its stream
    // refuses bytes, and a full disk must only fail this thumbnail.
    juce::MemoryOutputStream jpegData;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (jpegQuality);

    if (! jpeg.writeImageToStream (thumbnail, jpegData) || jpegData.getDataSize() == 0)
        return { FileWriteResult::failed };

    // When addPictureRecord gives nothing back, control falls through and the plain JPEG is
    // written, so the picture is not lost with its record.
    if (record)
        if (const auto withRecord = addPictureRecord (jpegData.getData(), jpegData.getDataSize(), *record))
            return createFileWhole (target, withRecord->getData(), withRecord->getSize());

    return createFileWhole (target, jpegData.getData(), jpegData.getDataSize());
}
}
