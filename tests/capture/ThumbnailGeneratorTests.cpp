/*
 * Checks the decisions around taking an editor's picture: whether the editor came up, where its
 * window goes, whether it lies wholly on the displays, and whether a blank picture is captured
 * again. The calls go straight to static functions of ThumbnailGenerator with plain numbers and
 * rectangles, so no editor is opened and screens of any shape can be tried. Most tests walk a
 * table whose rows sit on either side of a limit, and a failure names its row or prints its
 * inputs. The expected log texts and reasons are compared word for word, so a change of wording
 * must be made here too.
 */
#include "capture/ThumbnailGenerator.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using juce::Rectangle;

//==============================================================================
TEST (ThumbnailGenerator, InitialisationTest)
{
    struct Case { int editorWidth, editorHeight; Rectangle<int> window; bool initialised; };

    // Either both sides of the editor reach 50 or both sides of its window reach 150. 49x800 fails
    // on its width and its 800x149 window on its height, one pixel short each; 800x49 passes
    // through its 150x150 window, and 50x50 passes with an empty one.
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

    // The message gives the editor's size, not the window's, and a side of 0 is printed as it is.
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
    struct Case { const char* name; int width, height; Area userArea; juce::Point<int> expected; };

    const Rectangle<int> screen (1280, 800);
    // Starts at y 30 and still ends at 800, so the top offset and the bottom limit can be told
    // apart.
    const Rectangle<int> belowAPanel (0, 30, 1280, 770);
    const Rectangle<int> secondScreen (1920, 0, 1280, 800);

    // The corner is 50,50 from the user area's own origin, and each axis is handled by itself. An
    // editor that would pass the far edge moves back just enough: 1280 - 1231 gives x 49, and 800
    // - 790 gives y 10. It never moves back past the area's origin, so 1400 wide on 1280 stays at
    // x 0. Below the panel, 30 + 50 gives y 80.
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

// The tool's window stays uncovered: the editor goes to the corner when that
// keeps clear of it, else beside it on the screen, else (covered windows
// kept) beside it past the screen's edge, or (only the screen captured) where
// it covers the least.
TEST (ThumbnailGenerator, EditorWindowKeepsClearOfTheToolsWindow)
{
    using Area = std::optional<Rectangle<int>>;
    // An empty keepClear means there is nothing to avoid; kept tells whether a place past the
    // screen's edge may be used.
    struct Case { const char* name; int width, height; Area userArea; Rectangle<int> keepClear; bool kept; juce::Point<int> expected; };

    const Rectangle<int> screen (1920, 1080);
    // Covers x 410 to 1510 and y 240 to 840, leaving 410 free at the left and at the right.
    const Rectangle<int> centred (410, 240, 1100, 600);    // the tool's window as it opens
    const Rectangle<int> small (1024, 768);
    const Rectangle<int> secondScreen (1920, 0, 1280, 800);

    // Beside the window means a gap of 10: 1510 + 10 gives x 1520, where 400 wide ends exactly at
    // 1920, and 440 - 10 - 400 gives x 30. With no room on any side, the side with more space is
    // taken, the right on a tie; 900 - 10 - 920 gives x -30. With the screen only, y 735 is 1080 -
    // 345, where the editor covers 105 rows of the window instead of 155 at the corner.
    const Case cases[] = {
        { "no window to keep clear of",               400, 200, screen, {},                            true,  { 50, 50 } },
        { "the corner is clear",                      300, 150, screen, centred,                       true,  { 50, 50 } },
        { "the window at the right: the corner",      400, 200, screen, { 1000, 0, 920, 1080 },        true,  { 50, 50 } },
        { "right of the window, ending at the edge",  400, 200, screen, centred,                       true,  { 1520, 50 } },
        { "left of a window at the right",            400, 200, screen, { 440, 0, 1480, 1080 },        true,  { 30, 50 } },
        { "below a window at the top",                920, 345, screen, { 0, 0, 1920, 600 },           true,  { 50, 610 } },
        { "above a window at the bottom",             920, 345, screen, { 0, 380, 1920, 700 },         true,  { 50, 25 } },
        { "no room: past the right edge",             920, 345, screen, centred,                       true,  { 1520, 50 } },
        { "no room, more at the left: past it",       920, 345, screen, { 900, 100, 1000, 900 },       true,  { -30, 50 } },
        { "a small screen the window fills",          600, 400, small,  { 0, 0, 1024, 768 },           true,  { 1034, 50 } },
        { "no room, screen only: least covered",      920, 345, screen, centred,                       false, { 50, 735 } },
        { "the window on a second display",           400, 200, secondScreen, { 1920, 0, 1280, 800 },  true,  { 3210, 50 } },
        { "no display: the corner",                   400, 200, std::nullopt, centred,                 true,  { 50, 50 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto place = ThumbnailGenerator::placeEditorWindowClearOf (c.width, c.height, c.userArea, c.keepClear, c.kept);
        EXPECT_EQ (place, c.expected);

        // Without a user area the corner is used even if it overlaps the window, and with the
        // screen only some overlap is accepted, so neither can promise a clear place.
        if (c.userArea.has_value() && c.kept)
        {
            EXPECT_FALSE (Rectangle<int> (place.x, place.y, c.width, c.height).intersects (c.keepClear));
        }
    }
}

TEST (ThumbnailGenerator, OffScreenReasons)
{
    struct Case { const char* name; Rectangle<int> window; juce::Array<Rectangle<int>> displays; std::optional<juce::String> reason; };

    const Rectangle<int> small (1280, 800), right (1280, 0, 1920, 1080);

    // Size is judged before place, against the display holding the window's centre: x 1300 and
    // width 2000 put it at 2300, on the right display, 1920 wide. A window across two displays
    // passes when together they cover it. At y 700 and height 200 it ends at 900, below the small
    // display's 800; the taller display beside it does not help. With no displays there is nothing
    // to judge by, so even 9000x9000 passes.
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
    // A place far from the screen still gets a usable scale.
    EXPECT_EQ (ThumbnailGenerator::getDisplayScaleAt ({ -9000, -9000, 10, 10 }), 1.0);
}

// A blank picture is captured again 500 ms later, three times at most; a
// picture that is not blank is kept at once.
TEST (ThumbnailGenerator, BlankRetryDecision)
{
    struct Case
    {
        bool blank;
        // Includes the first capture, so 3 still allows one more and 4 is the end.
        int capturesMade;
        std::optional<int> delay;
    };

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

    // The table above spells out these values, so changing either constant means changing its
    // rows; together they allow up to 3 x 500 = 1500 ms of delay for one blank editor.
    EXPECT_EQ (ThumbnailGenerator::blankRetries, 3);
    EXPECT_EQ (ThumbnailGenerator::blankRetryDelayMs, 500);
}
