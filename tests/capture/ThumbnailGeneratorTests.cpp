/*
 * Checks the decisions around a capture as plain functions from numbers to an answer, with no
 * editor opened. They follow a capture's questions: has the editor come up, where does its window
 * go, does that window lie on the displays, at what scale, and is a blank picture worth another
 * try. Most tests are tables whose rows sit on both sides of a limit, so a limit moved by one
 * pixel or one capture breaks a row. The scale test is the exception, as its answer comes from the
 * display that the tests run on. An empty optional stands for "nothing to object to" or "no
 * further wait", depending on the function.
 */
#include "capture/ThumbnailGenerator.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using juce::Rectangle;

//==============================================================================
TEST (ThumbnailGenerator, InitialisationTest)
{
    struct Case { int editorWidth, editorHeight; Rectangle<int> window; bool initialised; };

    // Either of two measures is enough: an editor of at least 50 on both sides, or a window of at
    // least 150 on both sides. So 50x50 passes with an empty window, and 800x49 passes through its
    // 150x150 window, while 49x800 in a window 149 high fails both.
    const Case cases[] = {
        { 40, 300, { 50, 50, 50, 300 },   false },
        { 40, 40,  { 50, 50, 200, 200 },  true },
        { 50, 50,  {},                    true },
        { 49, 800, { 0, 0, 800, 149 },    false },
        { 800, 49, { 0, 0, 150, 150 },    true },
        { 0, 0,    { 0, 0, 149, 1000 },   false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ThumbnailGenerator::isEditorInitialised (c.editorWidth, c.editorHeight, c.window), c.initialised)
            << c.editorWidth << "x" << c.editorHeight << " in " << c.window.toString();

    // The text gives the editor's own size, not the window's, and writes a zero side like any
    // other number.
    EXPECT_EQ (ThumbnailGenerator::getInitialisationFailureMessage (40, 300),
               "Plugin editor failed to initialize (size: 40x300)");
    EXPECT_EQ (ThumbnailGenerator::getInitialisationFailureMessage (0, 7),
               "Plugin editor failed to initialize (size: 0x7)");
}

// The log's texts for a size and a window's place, negative places included
// (a window left of or above the primary display).
TEST (ThumbnailGenerator, DescribesSizesAndBoundsAsTheLogWritesThem)
{
    EXPECT_EQ (ThumbnailGenerator::describeSize (640, 0), "640x0");
    EXPECT_EQ (ThumbnailGenerator::describeBounds ({ 50, 60, 800, 600 }), "50,60 size: 800x600");
    EXPECT_EQ (ThumbnailGenerator::describeBounds ({ -1920, -5, 1, 2 }), "-1920,-5 size: 1x2");
}

TEST (ThumbnailGenerator, EditorWindowGoesToTheCornerOrWhereItFits)
{
    using Area = std::optional<Rectangle<int>>;
    // An empty userArea means that no display is known; the window then goes to 50,50 whatever its
    // size.
    struct Case { const char* name; int width, height; Area userArea; juce::Point<int> expected; };

    const Rectangle<int> screen (1280, 800);
    // The top 30 rows belong to a panel, so this area starts at y 30 and still ends at 800.
    const Rectangle<int> belowAPanel (0, 30, 1280, 770);
    const Rectangle<int> secondScreen (1920, 0, 1280, 800);

    // Each axis is worked out by itself: 50 in from the area's near edge, moved back if the far
    // edge would be passed, but not beyond the near edge. A width of 1231 gives 1280 - 1231 = 49,
    // and 1400 stops at 0. On the second screen x is 1920 + 50 = 1970, while a height of 780
    // leaves y at 800 - 780 = 20.
    const Case cases[] = {
        { "fits at the corner",                      400, 200,   screen,       { 50, 50 } },
        { "ends exactly at both edges",             1230, 750,   screen,       { 50, 50 } },
        { "one pixel too wide: moved left by one",  1231, 200,   screen,       { 49, 50 } },
        { "too tall there: moved up to fit",         400, 790,   screen,       { 50, 10 } },
        { "as large as the area",                   1280, 800,   screen,       { 0, 0 } },
        { "larger than the area",                   1400, 900,   screen,       { 0, 0 } },
        { "wider only",                             1400, 300,   screen,       { 0, 50 } },
        { "user area below a panel",                 400, 200,   belowAPanel,  { 50, 80 } },
        { "user area below a panel, too tall",       400, 760,   belowAPanel,  { 50, 40 } },
        { "user area of a display on the right",     800, 780,   secondScreen, { 1970, 20 } },
        { "no display",                             1400, 900,   std::nullopt, { 50, 50 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ThumbnailGenerator::placeEditorWindow (c.width, c.height, c.userArea), c.expected) << c.name;
}

TEST (ThumbnailGenerator, OffScreenReasons)
{
    struct Case { const char* name; Rectangle<int> window; juce::Array<Rectangle<int>> displays; std::optional<juce::String> reason; };

    const Rectangle<int> small (1280, 800), right (1280, 0, 1920, 1080);

    // The displays count together: the window from x 1000 to 2400 is wider than the first one, yet
    // the two cover it, so there is no objection. If part is uncovered, the display under the
    // centre decides the text. For the window at 1300 the centre is x 2300, on the 1920x1080
    // display, and 2000 is wider than that. The one at y 700 would fit by size but ends at 900,
    // below 800. With no displays known, nothing is refused.
    const Case cases[] = {
        { "wholly on the screen",          { 50, 50, 400, 200 },    { small },        std::nullopt },
        { "exactly the screen",            { 0, 0, 1280, 800 },     { small },        std::nullopt },
        { "larger than the screen",        { 0, 0, 1400, 900 },     { small },        "Editor is larger than the screen: 1400x900 on 1280x800" },
        { "taller only",                   { 0, 0, 400, 801 },      { small },        "Editor is larger than the screen: 400x801 on 1280x800" },
        { "fits, but hangs over an edge",  { 1000, 50, 400, 200 },  { small },        "Editor window is partly off the screen: 1000,50 size: 400x200" },
        { "above the screen",              { 50, -10, 400, 200 },   { small },        "Editor window is partly off the screen: 50,-10 size: 400x200" },
        { "across two displays",           { 1000, 50, 1400, 700 }, { small, right }, std::nullopt },
        { "larger than the display it is centred on",
                                           { 1300, 0, 2000, 900 },  { small, right }, "Editor is larger than the screen: 2000x900 on 1920x1080" },
        { "below the smaller display",     { 50, 700, 400, 200 },   { small, right }, "Editor window is partly off the screen: 50,700 size: 400x200" },
        { "no displays known",             { 0, 0, 9000, 9000 },    {},               std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (testing_support::failureOf (ThumbnailGenerator::checkWindowOnScreen (c.window, c.displays)), c.reason) << c.name;
}

TEST (ThumbnailGenerator, DisplayScaleOfTheVirtualScreen)
{
    EXPECT_EQ (ThumbnailGenerator::getDisplayScaleAt ({ 50, 50, 800, 600 }), 1.0);
    // No display lies at this place, and the answer must still be a usable factor, since the crop
    // multiplies the editor's size by it.
    EXPECT_EQ (ThumbnailGenerator::getDisplayScaleAt ({ -9000, -9000, 10, 10 }), 1.0);
}

// A blank picture is captured again 500 ms later, three times at most; a
// picture that is not blank is kept at once.
TEST (ThumbnailGenerator, BlankRetryDecision)
{
    struct Case
    {
        bool blank;
        // Counts the picture being judged, so 1 is the first capture.
        int capturesMade;
        std::optional<int> delay;
    };

    // Three retries after the first capture make four pictures and at most 3 x 500 = 1500 ms of
    // added waiting. Counts below 1 are treated like 1 and do not add retries.
    const Case cases[] = {
        { false, 1, std::nullopt },
        { false, 3, std::nullopt },
        { true,  1, 500 },
        { true,  2, 500 },
        { true,  3, 500 },
        { true,  4, std::nullopt }, // the first capture and three more: kept, blank
        { true,  9, std::nullopt },
        { true,  0, 500 },          // taken as the first
        { true, -5, 500 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ThumbnailGenerator::getBlankRetryDelay (c.blank, c.capturesMade), c.delay)
            << "blank " << c.blank << ", captures made " << c.capturesMade;

    // The table spells its numbers out, so a change to either constant has to be made in the rows
    // as well.
    EXPECT_EQ (ThumbnailGenerator::blankRetries, 3);
    EXPECT_EQ (ThumbnailGenerator::blankRetryDelayMs, 500);
}
