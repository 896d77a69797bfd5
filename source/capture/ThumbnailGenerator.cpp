#include "capture/ThumbnailGenerator.h"
#include "files/HostTextFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace ThumbnailGenerator
{
namespace
{
constexpr int windowOffset = 50;
constexpr int minimumEditorSide = 50;
constexpr int minimumWindowSide = 150;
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
    const auto room = maxFileNameBytes - ending.getNumBytesAsUTF8();
    size_t used = 0;
    int characters = 0;

    for (auto c = baseName.getCharPointer(); ! c.isEmpty(); ++c, ++characters)
    {
        used += juce::CharPointer_UTF8::getBytesRequiredFor (*c);

        if (used > room)
            break;
    }

    return childNamed (folder, baseName.substring (0, characters) + ending);
}

// Logical areas of all displays, the primary one first.
juce::Array<juce::Rectangle<int>> getDisplayAreas()
{
    juce::Array<juce::Rectangle<int>> areas;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        if (display.isMain)
            areas.insert (0, display.totalArea);
        else
            areas.add (display.totalArea);
    }

    return areas;
}

// From the offset corner, back towards the area's start only as far as the
// far edge needs.
int placeAlong (int start, int end, int length)
{
    return juce::jmax (start, juce::jmin (start + windowOffset, end - length));
}

juce::String sizeText (juce::Rectangle<int> area)
{
    return juce::String (area.getWidth()) + "x" + juce::String (area.getHeight());
}

// About ten samples per side; every pixel of sides below 20.
int getGridStep (int side)
{
    const auto step = side / 10;
    return step < 2 ? 1 : step;
}

bool isSameColour (juce::Colour a, juce::Colour b)
{
    return std::abs ((int) a.getRed()   - (int) b.getRed())   < colourTolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) < colourTolerance
        && std::abs ((int) a.getBlue()  - (int) b.getBlue())  < colourTolerance;
}
}

bool isEditorInitialised (int editorWidth, int editorHeight, juce::Rectangle<int> windowScreenBounds)
{
    return (editorWidth >= minimumEditorSide && editorHeight >= minimumEditorSide)
        || (windowScreenBounds.getWidth() >= minimumWindowSide && windowScreenBounds.getHeight() >= minimumWindowSide);
}

juce::String getInitialisationFailureMessage (int editorWidth, int editorHeight)
{
    return "Plugin editor failed to initialize (size: " + juce::String (editorWidth) + "x" + juce::String (editorHeight) + ")";
}

juce::Point<int> placeEditorWindow (int width, int height, std::optional<juce::Rectangle<int>> userArea)
{
    if (! userArea.has_value())
        return { windowOffset, windowOffset };

    return { placeAlong (userArea->getX(), userArea->getRight(), width),
             placeAlong (userArea->getY(), userArea->getBottom(), height) };
}

juce::Point<int> getEditorWindowPosition (int width, int height)
{
    std::optional<juce::Rectangle<int>> userArea;

    if (const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = primary->userArea;

    return placeEditorWindow (width, height, userArea);
}

std::optional<juce::String> findOffScreenReason (juce::Rectangle<int> windowBounds,
                                                 const juce::Array<juce::Rectangle<int>>& displayAreas)
{
    juce::RectangleList<int> screen;

    for (const auto& area : displayAreas)
        screen.add (area);

    if (displayAreas.isEmpty() || screen.containsRectangle (windowBounds))
        return std::nullopt;

    auto display = displayAreas.getFirst();

    for (const auto& area : displayAreas)
        if (area.contains (windowBounds.getCentre()))
            display = area;

    if (windowBounds.getWidth() > display.getWidth() || windowBounds.getHeight() > display.getHeight())
        return "Editor is larger than the screen: " + sizeText (windowBounds) + " on " + sizeText (display);

    return "Editor window is partly off the screen: " + juce::String (windowBounds.getX()) + ","
           + juce::String (windowBounds.getY()) + " size: " + sizeText (windowBounds);
}

juce::Image captureWindowAt (WindowCapture::WindowNumber number, juce::Rectangle<int> screenBounds)
{
    auto picture = number != 0 ? WindowCapture::captureWindow (number) : juce::Image();

    // The screen shows no part of a window beyond its edges: a cut picture.
    if (! picture.isValid() && ! findOffScreenReason (screenBounds, getDisplayAreas()).has_value())
        picture = WindowCapture::captureArea (screenBounds);

    return picture;
}

juce::String getCaptureFailureMessage (juce::Rectangle<int> screenBounds)
{
    return findOffScreenReason (screenBounds, getDisplayAreas()).value_or ("Failed to capture screenshot");
}

double getDisplayScaleAt (juce::Rectangle<int> screenBounds)
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (screenBounds.getCentre()))
        return display->scale;

    return 1.0;
}

std::optional<juce::Rectangle<int>> getEditorCropArea (const juce::Image& capture,
                                                       int editorWidth, int editorHeight,
                                                       double displayScale)
{
    const auto expectedWidth  = (int) (editorWidth * displayScale);
    const auto expectedHeight = (int) (editorHeight * displayScale);

    if (capture.getWidth() <= expectedWidth && capture.getHeight() <= expectedHeight)
        return std::nullopt;

    return juce::Rectangle<int> (juce::jmin (capture.getWidth(), expectedWidth),
                                 juce::jmin (capture.getHeight(), expectedHeight));
}

bool looksBlank (const juce::Image& picture)
{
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

    return (float) matches / (float) samples >= blankRatio;
}

std::optional<int> getBlankRetryDelay (bool pictureLooksBlank, int capturesMade)
{
    if (! pictureLooksBlank || juce::jmax (1, capturesMade) > blankRetries)
        return std::nullopt;

    return blankRetryDelayMs;
}

juce::Image makeThumbnail (const juce::Image& picture)
{
    if (! picture.isValid())
        return {};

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
    return presetName.replaceCharacters ("\\/:*?\"<>|", "_________");
}

juce::File chooseNewThumbnailFile (const juce::File& folder, const juce::String& presetName,
                                   const juce::Array<juce::File>& takenNames)
{
    const auto baseName = makeThumbnailBaseName (presetName);
    const auto isTaken = [&takenNames] (const juce::File& file) { return somethingIsAt (file) || takenNames.contains (file); };
    auto file = childNamed (folder, baseName, ".jpg");

    for (int suffix = 1; isTaken (file); ++suffix)
        file = childNamed (folder, baseName, "_" + juce::String (suffix) + ".jpg");

    return file;
}

FileWriteResult saveThumbnail (const juce::Image& thumbnail, const juce::File& target)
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

    return createFileWhole (target, jpegData.getData(), jpegData.getDataSize());
}
}
