/*
 * Follows a picture from the capture to the file: cropped to the editor, tested for blankness,
 * fitted into a 600x300 canvas, given a free name and saved as a JPEG. Choosing a name and saving
 * are separate steps. The choice looks at the folder as it is at that moment and reserves nothing,
 * so a second choice moves on to the next number only after the first file exists. Saving checks
 * the target again by itself and refuses one that is taken. The file tests work inside a temporary
 * home and count the folder's entries, which also shows up stray files.
 */
#include "capture/ThumbnailPicture.h"
#include "files/HostFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using juce::Colour;
namespace Colours = juce::Colours;
using juce::Image;
using juce::Rectangle;

namespace
{
// The last constructor argument skips clearing the new pixels; the fill right after writes each of
// them.
Image makeFilledImage (int width, int height, Colour colour)
{
    Image image (Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

// The fixed seed gives the same picture in each run. The alpha bits are forced on, because a
// random alpha would alter the colours when they are stored premultiplied. Noise also compresses
// badly, which the failed-write test uses to get a large JPEG.
Image makeNoise (int width, int height)
{
    Image image (Image::ARGB, width, height, false);
    juce::Random random (42);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, Colour ((juce::uint32) random.nextInt() | 0xff000000u));

    return image;
}

// Compares channel by channel and leaves alpha out. The limit is inclusive: with a tolerance of
// 24, a channel that is off by 24 passes and one off by 25 fails.
bool isNear (Colour actual, Colour expected, int tolerance)
{
    return std::abs ((int) actual.getRed()   - (int) expected.getRed())   <= tolerance
        && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
        && std::abs ((int) actual.getBlue()  - (int) expected.getBlue())  <= tolerance;
}

// Folders and links are listed too, so a count taken from it covers whatever was left in the
// folder, not just pictures.
juce::Array<juce::File> listFolder (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false);
}
}

//==============================================================================
TEST (ThumbnailPicture, CropToTheEditorAtTheDisplayScale)
{
    // An empty crop means "use the capture whole"; a rectangle without area is a different answer
    // and leaves no picture.
    struct Case { int imageWidth, imageHeight, editorWidth, editorHeight; double scale; std::optional<Rectangle<int>> crop; };

    // The crop is the editor's size times the scale, cut to the image, and there is none if that
    // is the whole image. At scale 2, 600x300 is 1200x600, the full capture. A 500 wide capture is
    // kept whole because it is already smaller than the editor. 333 x 1.5 = 499.5 becomes 499,
    // rounded down so that no pixel from beyond the editor gets in.
    const Case cases[] = {
        { 1200, 600, 600, 300, 2.0, std::nullopt },
        { 1200, 600, 600, 300, 1.0, Rectangle<int> (600, 300) },
        { 600, 300,  600, 300, 1.0, std::nullopt },
        { 500, 300,  600, 300, 1.0, std::nullopt },
        { 1200, 600, 600, 700, 1.0, Rectangle<int> (600, 600) },
        { 1000, 1000, 333, 333, 1.5, Rectangle<int> (499, 499) },
        { 100, 100,  0, 0,     1.0, Rectangle<int>() },
    };

    for (const auto& c : cases)
    {
        const auto capture = makeFilledImage (c.imageWidth, c.imageHeight, Colours::orange);
        EXPECT_EQ (ThumbnailPicture::getEditorCropArea (capture, c.editorWidth, c.editorHeight, c.scale), c.crop)
            << c.imageWidth << "x" << c.imageHeight << " for " << c.editorWidth << "x" << c.editorHeight << " at " << c.scale;
    }

    const auto capture = makeFilledImage (1200, 600, Colours::orange);
    const auto crop = ThumbnailPicture::getEditorCropArea (capture, 600, 300, 1.0);
    ASSERT_TRUE (crop.has_value());
    EXPECT_EQ (capture.getClippedImage (*crop).getBounds(), Rectangle<int> (600, 300));

    // A crop with no area leaves nothing to make a thumbnail from.
    const auto emptyCrop = ThumbnailPicture::getEditorCropArea (capture, 0, 300, 1.0);
    ASSERT_TRUE (emptyCrop.has_value());
    EXPECT_FALSE (capture.getClippedImage (*emptyCrop).isValid());
}

//==============================================================================
TEST (ThumbnailPicture, BlankTestOnTheSampleGrid)
{
    const auto base = Colour (40, 80, 120);

    // A picture is blank when at least 98% of its samples match. Of 100 samples 2 may differ but
    // not 3; of 75, one leaves 98.7% and two leave 97.3%. A sample matches while each channel is
    // less than 10 away, so blue going from 120 to 130 is enough to differ.
    struct Case
    {
        const char* name;
        int width, height;
        // Painted over the plain base. With steps of 10, both coordinates must be multiples of 10
        // to be read: { 90, 90 } counts, { 15, 5 } does not.
        std::vector<std::pair<int, int>> changedPixels;
        Colour changedColour;
        bool blank;
    };

    // 100 x 100 samples every 10th pixel: a grid of 100 samples.
    const Case cases[] = {
        { "single colour", 100, 100, {}, base, true },
        { "2 of 100 samples differ (98%)", 100, 100, { { 10, 0 }, { 90, 90 } }, Colours::white, true },
        { "3 of 100 samples differ (97%)", 100, 100, { { 10, 0 }, { 90, 90 }, { 50, 50 } }, Colours::white, false },
        { "off-grid pixels are not read", 100, 100, { { 5, 5 }, { 15, 5 }, { 25, 5 }, { 35, 5 }, { 99, 99 } }, Colours::white, true },
        { "9 per channel still matches", 100, 100, { { 10, 0 }, { 20, 0 }, { 30, 0 } }, Colour (49, 89, 129), true },
        { "10 per channel does not", 100, 100, { { 10, 0 }, { 20, 0 }, { 30, 0 } }, Colour (40, 80, 130), false },
        // Sides below 20 sample every pixel: 15 x 5 = 75 samples.
        { "small, 1 of 75 differs", 15, 5, { { 14, 4 } }, Colours::white, true },
        { "small, 2 of 75 differ", 15, 5, { { 14, 4 }, { 7, 2 } }, Colours::white, false },
        // A side of 20 samples every 2nd pixel: 10 x 10 samples.
        { "side of 20, odd pixels skipped", 20, 20, { { 1, 1 }, { 3, 3 }, { 5, 5 }, { 7, 7 } }, Colours::white, true },
        { "one pixel", 1, 1, {}, base, true },
    };

    for (const auto& c : cases)
    {
        auto image = makeFilledImage (c.width, c.height, base);

        for (auto [x, y] : c.changedPixels)
            image.setPixelAt (x, y, c.changedColour);

        EXPECT_EQ (ThumbnailPicture::looksBlank (image), c.blank) << c.name;
    }

    // No picture at all counts as blank.
    EXPECT_TRUE (ThumbnailPicture::looksBlank ({}));
    EXPECT_FALSE (ThumbnailPicture::looksBlank (makeNoise (1920, 1080)));
}

// The bars that fit a picture into the thumbnail are no part of it: a blank
// editor between bars is blank, and a picture with black edges of its own is
// judged by the rest.
TEST (ThumbnailPicture, ThumbnailLooksBlankInsideItsBars)
{
    struct Case { const char* name; Image picture; bool blank; };

    // At 600x300 this fills the thumbnail without bars, so the 20 black rows and 15 black columns
    // are the picture's own.
    auto blackEdged = makeNoise (600, 300);
    blackEdged.clear ({ 0, 0, 600, 20 }, juce::Colours::black);
    blackEdged.clear ({ 0, 0, 15, 300 }, juce::Colours::black);

    // The first picture becomes 150 wide between two bars of 225. With the bars included, three
    // quarters would be black and one quarter white, far from 98% alike, and the empty editor
    // would pass as a picture. The black editor cannot be told from its bars and must still come
    // out as blank.
    const Case cases[] = {
        { "white editor, bars at the sides",   makeFilledImage (300, 600, juce::Colours::white), true },
        { "white editor, bars above, below",   makeFilledImage (920, 345, juce::Colours::white), true },
        { "grey editor filling the thumbnail", makeFilledImage (600, 300, Colour (90, 90, 90)), true },
        { "black editor",                      makeFilledImage (400, 300, juce::Colours::black), true },
        { "noise between bars",                makeNoise (300, 600), false },
        { "noise with black edges of its own", blackEdged, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ThumbnailPicture::thumbnailLooksBlank (ThumbnailPicture::makeThumbnail (c.picture)), c.blank) << c.name;

    EXPECT_TRUE (ThumbnailPicture::thumbnailLooksBlank ({}));
}

// A picture keeps its proportions, is made larger or smaller until one side meets the canvas, and
// is centred. The rest of the canvas is black.
TEST (ThumbnailPicture, FitIntoTheBlackCanvas)
{
    struct Case { int width, height; Rectangle<int> drawn; };

    // The smaller of 600/width and 300/height is the factor. For 300x600 it is 0.5, giving 150x300
    // at x (600 - 150) / 2 = 225; for 100x20 it is 6, giving 600x120 at y 90. Fractions are
    // dropped: 1920x1080 gives 533.3, so 533 wide at 33 instead of 33.5, and 920x345 starts at y
    // 37 instead of 37.5.
    const Case cases[] = {
        { 300, 600,   { 225, 0, 150, 300 } },
        { 100, 20,    { 0, 90, 600, 120 } },
        { 600, 300,   { 0, 0, 600, 300 } },
        { 1920, 1080, { 33, 0, 533, 300 } },
        { 920, 345,   { 0, 37, 600, 225 } },
    };

    const auto colour = Colour (200, 30, 90);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        const auto thumbnail = ThumbnailPicture::makeThumbnail (makeFilledImage (c.width, c.height, colour));

        ASSERT_EQ (thumbnail.getBounds(), Rectangle<int> (600, 300));
        EXPECT_EQ (thumbnail.getFormat(), Image::ARGB);

        const auto& d = c.drawn;
        // The right and bottom edges are exclusive, so the last drawn pixel is one before them.
        // The first and last pixels show that the area is filled right into its corners.
        const std::pair<int, int> inside[] = { { d.getX(), d.getY() }, { d.getRight() - 1, d.getBottom() - 1 },
                                               { d.getCentreX(), d.getCentreY() } };

        for (auto [x, y] : inside)
            EXPECT_TRUE (isNear (thumbnail.getPixelAt (x, y), colour, 2)) << x << "," << y;

        // One pixel beyond each of the four edges. These must be exactly black, with no tolerance,
        // so a blurred edge that spills over fails.
        const std::pair<int, int> outside[] = { { d.getX() - 1, d.getCentreY() }, { d.getRight(), d.getCentreY() },
                                                { d.getCentreX(), d.getY() - 1 }, { d.getCentreX(), d.getBottom() } };

        for (auto [x, y] : outside)
        {
            // A side without a bar has its neighbour outside the canvas, and there is nothing to
            // read there. For 600x300 that goes for all four.
            if (thumbnail.getBounds().contains (x, y))
            {
                EXPECT_EQ (thumbnail.getPixelAt (x, y), Colours::black) << x << "," << y;
            }
        }
    }

    // No picture gives no thumbnail, not a black canvas, and saving refuses such a result.
    EXPECT_FALSE (ThumbnailPicture::makeThumbnail ({}).isValid());
}

//==============================================================================
TEST (ThumbnailPicture, NamingRule)
{
    testing_support::TempHome home;
    const auto folder = HostFolder (home.hostDirectory()).getThumbnailFolder();

    EXPECT_EQ (folder, home.hostDirectory().getChildFile ("Images/Favorites"));

    // Taken names: files in the folder, and the "image" of favorites whose picture is missing now.
    struct Case { const char* presetName; std::vector<const char*> existingFiles, namedByFavorites; const char* expected; };

    const Case cases[] = {
        { "Bass/Lead:Pad", {}, {}, "Bass_Lead_Pad.jpg" },
        { "Bass/Lead:Pad", { "Bass_Lead_Pad.jpg", "Bass_Lead_Pad_1.jpg" }, {}, "Bass_Lead_Pad_2.jpg" },
        { "Bass/Lead:Pad", { "Bass_Lead_Pad_1.jpg" }, {}, "Bass_Lead_Pad.jpg" },
        { "a\\b/c:d*e?f\"g<h>i|j", {}, {}, "a_b_c_d_e_f_g_h_i_j.jpg" },
        { "Warm Pad (v2) #1", {}, {}, "Warm Pad (v2) #1.jpg" },
        { "Init", {}, { "Init.jpg" }, "Init_1.jpg" },
        { "Init", { "Init.jpg" }, { "Init_1.jpg", "Other.jpg" }, "Init_2.jpg" },
        { "Init", {}, { "Init_1.jpg" }, "Init.jpg" },
    };

    for (const auto& c : cases)
    {
        // Each case starts from an empty folder, as files from the one before would take names.
        folder.deleteRecursively();
        folder.createDirectory();

        for (auto* name : c.existingFiles)
            folder.getChildFile (name).replaceWithText ("taken");

        juce::Array<juce::File> taken;

        // Just the paths are passed on and no files are made, so a name skipped here was skipped
        // because of the list.
        for (auto* name : c.namedByFavorites)
            taken.add (folder.getChildFile (name));

        EXPECT_EQ (ThumbnailPicture::chooseNewThumbnailFile (folder, c.presetName, taken), folder.getChildFile (c.expected))
            << c.presetName;
    }

    // A name that a favorite holds elsewhere does not take a name here.
    EXPECT_EQ (ThumbnailPicture::chooseNewThumbnailFile (folder, "Init", { home.home().getChildFile ("Init.jpg") }),
               folder.getChildFile ("Init.jpg"));

    EXPECT_EQ (ThumbnailPicture::makeThumbnailBaseName ("Bass/Lead:Pad"), "Bass_Lead_Pad");
}

// Found by fuzzing: a name starting with "~" was read as a path of its own
// ("~Bass.jpg" in the working folder, or another user's home).
TEST (ThumbnailPicture, EveryNameStaysInTheThumbnailsFolder)
{
    testing_support::TempHome home;
    const auto folder = HostFolder (home.hostDirectory()).getThumbnailFolder();
    folder.createDirectory();

    // Dots, slashes and an empty name are here because they too could lead out of the folder or
    // leave no usable file name. The expected name comes from makeThumbnailBaseName itself, so
    // this test checks the place and the number, not how each name is spelled.
    for (const juce::String name : { "~", "~Bass", "~root", "~/Bass", "..", ".", "", "../..", "Line\nbreak", " ~ " })
    {
        for (int existing = 0; existing < 2; ++existing)
        {
            const auto file = ThumbnailPicture::chooseNewThumbnailFile (folder, name);
            EXPECT_EQ (file.getParentDirectory(), folder) << name << " -> " << file.getFullPathName();
            EXPECT_EQ (file.getFileName(), ThumbnailPicture::makeThumbnailBaseName (name) + (existing == 0 ? ".jpg" : "_1.jpg"))
                << name;
            // The file takes the plain name, which makes the second round ask for _1. Without it
            // both rounds would get the same answer.
            file.create();
        }
    }
}

// A file name holds at most 255 bytes. Names up to that length are kept
// whole and saved; longer ones keep as many whole characters as fit.
TEST (ThumbnailPicture, LongPresetNamesGetTheirThumbnails)
{
    testing_support::TempHome home;
    const auto folder = HostFolder (home.hostDirectory()).getThumbnailFolder();
    const auto thumbnail = ThumbnailPicture::makeThumbnail (makeFilledImage (800, 600, Colours::green));
    // The text is marked as UTF-8 so that the two bytes of the accented letter are read as one
    // character.
    const auto repeated = [] (const char* text, int times) { return juce::String::repeatedString (juce::CharPointer_UTF8 (text), times); };

    // ".jpg" leaves 255 - 4 = 251 bytes for the name and "_1.jpg" leaves 249, so a name of 251 is
    // whole in the first file and two shorter in the second. The accented letter takes two bytes:
    // 251 / 2 gives 125 of them and 249 / 2 gives 124, with the odd byte left unused instead of
    // half a character. Every case has its own letter, so that cases do not take each other's
    // names.
    const struct { juce::String presetName; juce::String first, second; } cases[] = {
        { repeated ("a", 240),         repeated ("a", 240) + ".jpg",         repeated ("a", 240) + "_1.jpg" },
        { repeated ("b", 251),         repeated ("b", 251) + ".jpg",         repeated ("b", 249) + "_1.jpg" },
        { repeated ("c", 400),         repeated ("c", 251) + ".jpg",         repeated ("c", 249) + "_1.jpg" },
        { repeated ("/", 300),         repeated ("_", 251) + ".jpg",         repeated ("_", 249) + "_1.jpg" },
        { repeated ("\xc3\xa9", 200),   repeated ("\xc3\xa9", 125) + ".jpg",   repeated ("\xc3\xa9", 124) + "_1.jpg" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.presetName.length());

        const auto first = ThumbnailPicture::chooseNewThumbnailFile (folder, c.presetName);
        EXPECT_EQ (first, folder.getChildFile (c.first));
        // The save has to succeed before the next choice, because the file on disk is what makes
        // the name taken. It also shows that the file system accepts a name of full length.
        ASSERT_TRUE (ThumbnailPicture::saveThumbnail (thumbnail, first));

        const auto second = ThumbnailPicture::chooseNewThumbnailFile (folder, c.presetName);
        EXPECT_EQ (second, folder.getChildFile (c.second));
        ASSERT_TRUE (ThumbnailPicture::saveThumbnail (thumbnail, second));
        EXPECT_EQ (juce::ImageFileFormat::loadFrom (second).getBounds(), Rectangle<int> (600, 300));
    }

    // Five cases with two files each: no name was used twice and no other file was left behind.
    EXPECT_EQ (listFolder (folder).size(), 10);
}

// No thumbnail can be created where a folder or a symbolic link is, even a
// link that names nothing: such a name is taken, and the next one is used.
TEST (ThumbnailPicture, AFolderOrADanglingLinkAtTheNameIsPassedBy)
{
    testing_support::TempHome home;
    const auto folder = HostFolder (home.hostDirectory()).getThumbnailFolder();
    const auto thumbnail = ThumbnailPicture::makeThumbnail (makeFilledImage (800, 600, Colours::green));

    // Each block puts something other than a regular file at the path it is given. The link points
    // to "gone" beside it, which is not created.
    const struct { const char* name; std::function<void (const juce::File&)> block; } cases[] = {
        { "a folder",        [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory()); } },
        { "a dangling link", [] (const juce::File& f) { ASSERT_TRUE (f.getSiblingFile ("gone").createSymbolicLink (f, false)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        // This is the name that the preset below would get in an empty folder.
        const auto blocker = folder.getChildFile ("Bass_Lead_Pad.jpg");
        c.block (blocker);

        const auto target = ThumbnailPicture::chooseNewThumbnailFile (folder, "Bass/Lead:Pad");
        EXPECT_EQ (target, folder.getChildFile ("Bass_Lead_Pad_1.jpg"));
        EXPECT_TRUE (ThumbnailPicture::saveThumbnail (thumbnail, target));
        // Saving straight to the blocked path is refused too, so the protection does not depend on
        // the name having been chosen first.
        EXPECT_EQ (ThumbnailPicture::saveThumbnail (thumbnail, blocker).outcome, FileWriteResult::targetExists);
        // The blocker and the new thumbnail. A save that followed the link would have created
        // "gone" as a third entry.
        EXPECT_EQ (listFolder (folder).size(), 2);
    }
}

//==============================================================================
TEST (ThumbnailPicture, SavedJpegDecodesToTheThumbnail)
{
    testing_support::TempHome home;
    const auto target = ThumbnailPicture::chooseNewThumbnailFile (HostFolder (home.hostDirectory()).getThumbnailFolder(),
                                                                  "Lead");
    // Tall and in two colours, so that the decoded file shows the side bars and also which way up
    // the picture is.
    auto picture = makeFilledImage (300, 600, Colours::red);
    picture.clear ({ 0, 300, 300, 300 }, Colours::blue);

    // The folders on the way do not exist yet.
    ASSERT_TRUE (ThumbnailPicture::saveThumbnail (ThumbnailPicture::makeThumbnail (picture), target));

    const auto decoded = juce::ImageFileFormat::loadFrom (target);
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (decoded.getBounds(), Rectangle<int> (600, 300));
    EXPECT_EQ (target.getFileName(), "Lead.jpg");

    struct Point { int x, y; Colour expected; };

    // The picture is drawn 150 wide from x 225 to 374, with the colours meeting at y 150. The
    // points at x 100 and 500 lie in the bars; those at 230 and 370 lie five pixels inside the
    // picture's edges. They keep away from the colour borders, where JPEG smears most; the
    // tolerance of 24 covers its loss elsewhere.
    const Point points[] = {
        { 100, 150, Colours::black }, { 500, 150, Colours::black },
        { 300, 60, Colours::red },    { 300, 240, Colours::blue },
        { 230, 20, Colours::red },    { 370, 280, Colours::blue },
    };

    for (const auto& p : points)
        EXPECT_TRUE (isNear (decoded.getPixelAt (p.x, p.y), p.expected, 24))
            << p.x << "," << p.y << ": " << decoded.getPixelAt (p.x, p.y).toDisplayString (false);

    // The JPEG is the folder's single entry, so no helper file from the writing remains.
    EXPECT_EQ (listFolder (target.getParentDirectory()).size(), 1);

    // The same preset again in the run gets a name of its own.
    EXPECT_EQ (ThumbnailPicture::chooseNewThumbnailFile (target.getParentDirectory(), "Lead").getFileName(), "Lead_1.jpg");
}

// A thumbnail never replaces anything: a picture that appeared at the chosen
// path (the host's, or another favorite's) stays as it is.
TEST (ThumbnailPicture, SavingNeverReplacesAnExistingFile)
{
    testing_support::TempHome home;
    const auto thumbnail = ThumbnailPicture::makeThumbnail (makeNoise (640, 480));
    const auto folder = home.home().getChildFile ("Elsewhere/old");

    // Plain text instead of a JPEG, so a thumbnail written over it would show at once in the
    // comparison below.
    const auto picture = home.write ("Elsewhere/old/Pad.jpg", "the host's picture");
    const auto link = folder.getChildFile ("Link.jpg");
    ASSERT_TRUE (picture.createSymbolicLink (link, false));
    const auto dangling = folder.getChildFile ("Dangling.jpg");
    ASSERT_TRUE (folder.getChildFile ("gone.jpg").createSymbolicLink (dangling, false));

    // Three kinds of taken path: a file, a link to a file and a link to nothing. The last one is
    // easy to miss, since a check that follows links reports that nothing exists there.
    for (const auto& target : { picture, link, dangling })
    {
        SCOPED_TRACE (target.getFileName());
        EXPECT_EQ (ThumbnailPicture::saveThumbnail (thumbnail, target).outcome, FileWriteResult::targetExists);
    }

    EXPECT_EQ (picture.loadFileAsString(), "the host's picture");
    EXPECT_TRUE (link.isSymbolicLink());
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE (folder.getChildFile ("gone.jpg").exists());
    // The picture and the two links: the refused saves left nothing of their own.
    EXPECT_EQ (listFolder (folder).size(), 3);

    // A free name in the same folder works, so the refusals came from the targets and not from the
    // folder.
    const auto fresh = folder.getChildFile ("Fresh.jpg");
    ASSERT_TRUE (ThumbnailPicture::saveThumbnail (thumbnail, fresh));
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (fresh).getBounds(), Rectangle<int> (600, 300));
    EXPECT_EQ (listFolder (folder).size(), 4);
}

TEST (ThumbnailPicture, SavingFailures)
{
    testing_support::TempHome home;
    const auto thumbnail = ThumbnailPicture::makeThumbnail (makeFilledImage (800, 600, Colours::green));

    // A regular file where a folder on the way should be.
    const auto notAFolder = home.write ("Images", "a file");
    // Missing folders are normally made on the way, but here "Images" is a file. The save must
    // fail and not replace that file with a folder.
    EXPECT_FALSE (ThumbnailPicture::saveThumbnail (thumbnail, notAFolder.getChildFile ("Favorites/Pad.jpg")));
    EXPECT_TRUE (notAFolder.existsAsFile());

    // No thumbnail at all (the crop left nothing).
    const auto target = home.home().getChildFile ("Pad.jpg");
    // Without a thumbnail the save fails before anything appears at the path; an empty file would
    // take the name for later runs.
    EXPECT_FALSE (ThumbnailPicture::saveThumbnail ({}, target));
    EXPECT_FALSE (target.exists());
}

TEST (ThumbnailPicture, AFailedWriteIsAFailureAndLeavesNoFile)
{
    testing_support::TempHome home;
    const auto target = home.home().getChildFile ("Pad.jpg");

    // A file size limit makes the disk refuse the JPEG part way through, both
    // for a large one (written straight through) and a small one (buffered).
    const Image thumbnails[] = { ThumbnailPicture::makeThumbnail (makeNoise (600, 300)),
                                 ThumbnailPicture::makeThumbnail (makeFilledImage (600, 300, Colours::green)) };

    for (const auto& thumbnail : thumbnails)
    {
        // The limit holds for the whole process, so the old value is kept and put back before the
        // results are checked.
        rlimit previous {};
        ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
        auto limited = previous;
        // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without special rights. Both JPEGs are longer than these 1024 bytes.
        limited.rlim_cur = 1024;
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write return an error, which is what the save has to notice.
        const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

        // The result is kept and checked after the limit is lifted, so that output from a failed
        // check cannot run into the limit itself.
        const bool saved = ThumbnailPicture::saveThumbnail (thumbnail, target);

        // The limit goes first and the handler second. In the other order, a write in between
        // could still meet the limit and end the process.
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);

        EXPECT_FALSE (saved);
        // Neither a part of the JPEG nor a helper file may stay: a leftover at the target would
        // make later saves there fail as taken.
        EXPECT_EQ (listFolder (home.home()).size(), 0);
    }

    // The same picture and path work once the limit is gone, so the limit was the cause of the
    // failure and the path is free again.
    EXPECT_TRUE (ThumbnailPicture::saveThumbnail (thumbnails[1], target));
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (target).getBounds(), Rectangle<int> (600, 300));
}
