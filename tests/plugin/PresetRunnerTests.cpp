// One preset's plug-in steps as PresetRunner takes them, in this process,
// driven by a real run of the queue over real favorites lists, presets and
// plug-ins (the fixtures and a Dragonfly reverb) on the virtual display: the
// load and its stale continuations, the waits counted in ticks, editors that
// grow or paint late, blank pictures taken again, the window's place and kind.
#include "ProcessingQueueTestHelpers.h"
#include "capture/ThumbnailGenerator.h"
#include "capture/ThumbnailPicture.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include <X11/Xlib.h>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
// A thumbnail of an editor that drew fixture::drawSizeFrame at the given
// size: the picture scaled to fit 600 x 300 and centred on black, its frame
// whole on all four sides and its inside in the colour of that size, so no
// part of it is missing, cut off or covered by what lies behind the window.
void expectFramedThumbnail (const juce::File& file, int width, int height)
{
    SCOPED_TRACE (file.getFullPathName().toStdString());
    const auto image = loadJpeg (file);
    ASSERT_TRUE (image.isValid()) << "not a JPEG file";
    ASSERT_EQ (image.getWidth(), 600);
    ASSERT_EQ (image.getHeight(), 300);

    const auto scale = juce::jmin (600.0f / (float) width, 300.0f / (float) height);
    const auto picture = juce::Rectangle<int> ((int) ((float) width * scale), (int) ((float) height * scale))
                             .withCentre ({ 300, 150 });
    const auto frame = (int) (fixture::frameThickness * scale);
    const auto inside = picture.reduced (frame);
    int wrong = 0;

    const auto expect = [&] (int x, int y, juce::Colour expected)
    {
        if (! isNear (image.getPixelAt (x, y), expected, 24) && ++wrong <= 8)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << image.getPixelAt (x, y).toDisplayString (false)
                          << ", expected " << expected.toDisplayString (false);
    };

    // JPEG blurs a few pixels at each edge; the samples keep away from them.
    for (int y = 1; y < 300; y += 6)
    {
        for (int x = 1; x < 600; x += 6)
        {
            if (! picture.expanded (4).contains (x, y))
                expect (x, y, juce::Colours::black);
            else if (inside.reduced (4).contains (x, y))
                expect (x, y, fixture::sizeColour (width, height));
        }
    }

    for (int i = 0; i <= 20; ++i)
    {
        const auto x = inside.getX() + (inside.getWidth() - 1) * i / 20;
        const auto y = inside.getY() + (inside.getHeight() - 1) * i / 20;
        expect (x, picture.getY() + frame / 2, fixture::frameColour);
        expect (x, picture.getBottom() - 1 - frame / 2, fixture::frameColour);
        expect (picture.getX() + frame / 2, y, fixture::frameColour);
        expect (picture.getRight() - 1 - frame / 2, y, fixture::frameColour);
    }

    EXPECT_EQ (wrong, 0);
}

// The queue's reports and log lines with the tick count and the time
// (milliseconds) at which each came: "progress Name", "result Name", lines as logged.
struct Timeline
{
    struct Moment
    {
        juce::String what;
        int tick;
        double ms;
    };

    explicit Timeline (ProcessingQueue& queue)
    {
        const auto note = [this, &queue] (const juce::String& what)
        {
            moments.push_back ({ what, runnerOf (queue).getTicksRun(), juce::Time::getMillisecondCounterHiRes() });
        };

        queue.onProgress = [note, forward = queue.onProgress] (const RunProgress& progress)
        {
            note ("progress " + progress.presetName);
            forward (progress);
        };

        queue.onResult = [note, forward = queue.onResult] (const PresetResult& result)
        {
            note ("result " + result.presetName);
            forward (result);
        };

        queue.onLog = [note, forward = queue.onLog] (const juce::String& line)
        {
            note (line);
            forward (line);
        };
    }

    // The index of the first moment in [from, to) whose text starts with the
    // prefix, or `to` when there is none.
    size_t find (const juce::String& prefix, size_t from = 0, size_t to = SIZE_MAX) const
    {
        to = std::min (to, moments.size());

        for (auto i = from; i < to; ++i)
            if (moments[i].what.startsWith (prefix))
                return i;

        return to;
    }

    std::vector<Moment> moments;
};

// The X window of a JUCE window, as another client (a window manager) sees it.
struct NativeWindow
{
    explicit NativeWindow (juce::Component& window)
        : display (XOpenDisplay (nullptr)),
          id (window.getPeer() != nullptr ? (Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle() : 0)
    {
    }

    ~NativeWindow()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Resizes it on the server, where JUCE learns of it only from its event loop.
    void growBy (int pixels)
    {
        XWindowAttributes attributes;
        ASSERT_TRUE (display != nullptr && id != 0 && XGetWindowAttributes (display, id, &attributes) != 0);
        XResizeWindow (display, id, (unsigned int) (attributes.width + pixels), (unsigned int) (attributes.height + pixels));
        XSync (display, False);
    }

    bool isOverrideRedirect()
    {
        XWindowAttributes attributes;
        return display != nullptr && id != 0 && XGetWindowAttributes (display, id, &attributes) != 0
            && attributes.override_redirect == True;
    }

    Display* display;
    Window id;

    JUCE_DECLARE_NON_COPYABLE (NativeWindow)
};

// Moves the primary display's user area away from the screen's corner, as a
// panel along the top and left edges would, for the object's lifetime. JUCE
// on X11 takes the user area to be the whole screen, so the test changes
// JUCE's own list of displays; refresh() reads the real one back.
class ShiftedUserArea
{
public:
    explicit ShiftedUserArea (juce::Point<int> corner)
    {
        auto& list = displays().displays;

        for (auto& display : list)
            if (display.isMain)
                display.userArea = display.userArea.withTrimmedLeft (corner.x).withTrimmedTop (corner.y);
    }

    ~ShiftedUserArea()  { displays().refresh(); }

private:
    static juce::Displays& displays()
    {
        return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    }

    JUCE_DECLARE_NON_COPYABLE (ShiftedUserArea)
};

class PresetRunnerTest : public QueueTest
{
};
}

// A load continuation still queued when its run is stopped, or replaced by a
// new run, must leave the queue alone.
TEST_F (PresetRunnerTest, StaleLoadContinuationDoesNothing)
{
    const auto list = loadList ({ { writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect) } });

    queue.startProcessing (list, &fx, &inst);
    ASSERT_EQ (runnerOf (queue).getState(), PresetRunner::State::loadingPlugin);
    queue.stopProcessing();
    testing_support::pumpFor (300);

    EXPECT_EQ (recorder.events, juce::StringArray ({ "progress 1/1 Pattern" }));
    EXPECT_EQ (countOf (recorder.log, "Initial editor size: "), 0);
    EXPECT_EQ (runnerOf (queue).getEditorWindow(), nullptr);
    EXPECT_EQ (runnerOf (queue).getEditor(), nullptr);
    EXPECT_EQ (runnerOf (queue).getPluginHost().currentPlugin, nullptr);
    EXPECT_EQ (runnerOf (queue).getState(), PresetRunner::State::idle);

    // Stopped and started again before the continuation arrives: only the new run's continuation acts.
    recorder.events.clear();
    queue.startProcessing (list, &fx, &inst);
    queue.stopProcessing();
    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return runnerOf (queue).getState() == PresetRunner::State::waitingToCapture; }, 3000));

    // A start during the run changes nothing.
    std::vector<FavoritesParser::PresetEntry> other (3);
    other[0].presetPath = preset ("Other").getFullPathName();
    queue.startProcessing (other, &fx, &inst);
    EXPECT_EQ (queue.getPresets().size(), 1u);
    EXPECT_EQ (queue.getPresets()[0].presetPath, list[0].presetPath);
    EXPECT_EQ (queue.getFinishedCount(), 0);
    EXPECT_EQ (runnerOf (queue).getState(), PresetRunner::State::waitingToCapture);
    EXPECT_TRUE (queue.isProcessing());

    ASSERT_TRUE (pumpUntilComplete (5000));
    EXPECT_EQ (recorder.events, juce::StringArray ({ "progress 1/1 Pattern", "progress 1/1 Pattern",
                                                     "result Pattern", "complete 1/0" }));
    EXPECT_EQ (countOf (recorder.log, "Initial editor size: "), 1);
    EXPECT_EQ (countOf (recorder.log, "Creating window at size: "), 1);
    ASSERT_EQ (recorder.results.size(), 1u);
    EXPECT_TRUE (recorder.results[0].madeThumbnail());
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Pattern.jpg"), fixture::defaultColours);
}

// A real third-party plug-in given saved states whose byte count the text
// cannot hold runs with its default state, and the run says so.
TEST_F (PresetRunnerTest, DragonflyWithADamagedStateRunsWithItsDefaultState)
{
    const auto bundle = juce::File (VERRIN_DRAGONFLY_DIR).getChildFile ("DragonflyHallReverb.vst3");
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    const auto damaged = [this, &bundle] (const juce::String& name, const char* state)
    {
        juce::XmlElement xml ("preset");
        xml.setAttribute ("pluginPath", bundle.getFullPathName());
        xml.setAttribute ("memoryBlock", state);
        EXPECT_TRUE (preset (name).getParentDirectory().createDirectory());
        EXPECT_TRUE (xml.writeTo (preset (name)));
        return preset (name);
    };

    const auto list = loadList ({ { damaged ("Negative", "VST3.-1.AAAA") }, { damaged ("Huge", "VST3.2147483647.A") } });
    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (pumpUntilComplete (30000)) << recorder.log.joinIntoString ("\n");

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 2/0") << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (countOf (recorder.log, "WARNING: Preset's saved state is damaged, using the plug-in's default state: "), 2);
}

TEST_F (PresetRunnerTest, DragonflyEditorMakesAPicture)
{
    const auto bundle = juce::File (VERRIN_DRAGONFLY_DIR).getChildFile ("DragonflyHallReverb.vst3");
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    const auto list = loadList ({ { writePreset (preset ("Big Hall"), bundle.getFullPathName(), "Dragonfly Hall Reverb") } });

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (pumpUntilComplete (15000)) << recorder.log.joinIntoString ("\n");

    ASSERT_EQ (recorder.results.size(), 1u);
    const auto& result = recorder.results[0];
    ASSERT_TRUE (result.madeThumbnail()) << result.errorMessage;
    EXPECT_EQ (result.presetName, "Big Hall");
    EXPECT_EQ (result.thumbnailPath, thumbnailFolder().getChildFile ("Big Hall.jpg").getFullPathName());
    EXPECT_EQ (countOf (recorder.log, "WARNING: Screenshot appears blank"), 0);

    const auto image = loadJpeg (juce::File (result.thumbnailPath));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 600);
    EXPECT_EQ (image.getHeight(), 300);

    // The editor is wider than 2:1, so it fills the width; its middle rows show more than one colour.
    const auto middle = image.getClippedImage ({ 0, 120, 600, 60 });
    EXPECT_FALSE (ThumbnailPicture::looksBlank (middle));
    std::set<juce::uint32> colours;

    for (int y = 0; y < middle.getHeight(); y += 3)
        for (int x = 0; x < middle.getWidth(); x += 3)
            colours.insert (middle.getPixelAt (x, y).getARGB() & 0xfff0f0f0);

    EXPECT_GT (colours.size(), 20u);
    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { result.thumbnailPath }));
}

// An editor that grows from 400 x 200 to 600 x 400 once on screen, inside a
// window that keeps its size: the window is made to fit the editor before
// the capture, and the picture shows the editor whole at its new size, not
// the old window nor what lies behind it. One that grows a second into the
// fixed settling wait is fitted at the capture; one that grows soon after its
// window is shown is fitted while its picture is watched, its frames are
// compared at the new size, and the capture needs no redraw wait of its own.
struct GrowthCase
{
    const char* name;
    SettleMode mode;
    Behaviour behaviour;
    juce::StringArray order;   // the lines between the window's and the capture's
    int heldStill;             // "Picture held still after " lines
};

class EditorThatGrows : public PresetRunnerTest,
                        public ::testing::WithParamInterface<GrowthCase> {};

TEST_P (EditorThatGrows, IsCapturedWholeAtItsNewSize)
{
    runnerOf (queue).setSettleMode (GetParam().mode);
    const auto list = loadList ({ { writeFixturePreset (preset ("Grower"), GetParam().behaviour) } });

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (pumpUntilComplete (10000)) << recorder.log.joinIntoString ("\n");

    ASSERT_EQ (recorder.results.size(), 1u);
    ASSERT_TRUE (recorder.results[0].madeThumbnail()) << recorder.results[0].errorMessage;
    auto order = juce::StringArray { "Creating window at size: 400x200", "Window bounds: 50,50 size: 400x200" };
    order.addArray (GetParam().order);
    order.add ("Captured screenshot: 600x400");
    EXPECT_TRUE (containsInOrder (recorder.log, order));
    EXPECT_EQ (countOf (recorder.log, "Adjusting window to match editor: "), 1);
    EXPECT_EQ (countOf (recorder.log, "Picture held still after "), GetParam().heldStill);
    EXPECT_EQ (countOf (recorder.log, "Cropping to editor size: "), 0);
    EXPECT_EQ (countOf (recorder.log, "WARNING: Screenshot appears blank"), 0);
    expectFramedThumbnail (juce::File (recorder.results[0].thumbnailPath), fixture::lateGrownWidth, fixture::lateGrownHeight);
}

INSTANTIATE_TEST_SUITE_P (ProcessingQueueTests, EditorThatGrows, ::testing::Values (
    GrowthCase { "WhileSettlingFixed", SettleMode::fixed, Behaviour::lateGrowingEditor,
                 { "Final window bounds: 50,50 size: 400x200", "Final editor size before capture: 600x400",
                   "Adjusting window to match editor: 600x400" }, 0 },
    GrowthCase { "WhileItsPictureIsWatched", SettleMode::untilStill, Behaviour::soonGrowingEditor,
                 { "Adjusting window to match editor: 600x400", "Final window bounds: 50,50 size: 600x400",
                   "Final editor size before capture: 600x400" }, 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The waits in ticks of the queue's timer, with the fixed settling wait
// (the rule's ticks are SettleRule's): an editor larger than 100 x 100
// gets its window at once and is captured on the 40th tick after it; one of
// 100 in a side waits for its size, for 20 ticks at most; a size reported
// during that wait opens the window at once and starts a whole settling wait.
// The next preset starts 100 ms or more after the previous one's result.
TEST_F (PresetRunnerTest, WaitsCountedInTicks)
{
    enum class SizeWait { none, timeout, sizeReported };

    struct Case
    {
        const char* name;
        Behaviour behaviour;
        fixture::EditorSize size;
        const char* shownAt; // the editor's size when its window opens
        SizeWait sizeWait;
    };

    const Case cases[] = {
        { "At Once", Behaviour::patternEffect, { 101, 101 }, "101x101", SizeWait::none },
        { "Tall",    Behaviour::patternEffect, { 100, 600 }, "100x600", SizeWait::timeout },
        { "Wide",    Behaviour::patternEffect, { 600, 100 }, "600x100", SizeWait::timeout },
        { "Grow",    Behaviour::growingEditor, { 400, 200 }, "400x200", SizeWait::sizeReported },
    };

    std::vector<Favorite> favorites;

    for (const auto& c : cases)
        favorites.push_back ({ writeFixturePreset (preset (c.name), c.behaviour, fixture::defaultColours, c.size) });

    runnerOf (queue).setSettleMode (SettleMode::fixed);
    const auto list = loadList (favorites);
    Timeline timeline (queue);
    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (pumpUntilComplete (30000)) << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 4/0");

    const auto& moments = timeline.moments;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto start = timeline.find (juce::String ("progress ") + c.name);
        const auto end = timeline.find (juce::String ("result ") + c.name, start);
        ASSERT_LT (end, moments.size());

        const auto tickOf = [&] (const juce::String& prefix)
        {
            const auto index = timeline.find (prefix, start, end);
            EXPECT_LT (index, end) << "no line \"" << prefix << "\"";
            return index < end ? moments[index].tick : -1;
        };

        const auto visible = tickOf ("Editor size after setVisible: ");
        const auto window = tickOf ("Window bounds: ");
        EXPECT_EQ (moments[timeline.find ("Creating window at size: ", start, end)].what,
                   juce::String ("Creating window at size: ") + c.shownAt);

        if (c.sizeWait == SizeWait::none)
        {
            EXPECT_EQ (timeline.find ("Waiting for AU plugin to report actual size...", start, end), end);
            EXPECT_EQ (window, visible);
        }
        else
        {
            const auto waitEnd = c.sizeWait == SizeWait::timeout
                                     ? "Timeout waiting for AU plugin size, using current size: "
                                     : "AU plugin reported size: ";
            const auto waited = tickOf (waitEnd) - tickOf ("Waiting for AU plugin to report actual size...");
            EXPECT_EQ (moments[timeline.find (waitEnd, start, end)].what.fromLastOccurrenceOf (" ", false, false), c.shownAt);

            if (c.sizeWait == SizeWait::timeout)
                EXPECT_EQ (waited, 20);
            else
                EXPECT_TRUE (waited > 0 && waited < 20) << waited;

            EXPECT_EQ (window, tickOf (waitEnd)); // on the tick that ends the wait
        }

        EXPECT_EQ (tickOf ("Final window bounds: ") - window, 40);
        EXPECT_EQ (tickOf ("Captured screenshot: ") - window, 40);

        if (const auto next = timeline.find ("progress ", end); next < moments.size())
        {
            EXPECT_GE (moments[next].ms - moments[end].ms, 100.0);
        }
    }
}

// Stop while the editor has not reported its size: the editor and the
// plug-in go at once, no window ever opens, and nothing is reported or saved.
TEST_F (PresetRunnerTest, StopDuringTheSizeWait)
{
    const auto list = loadList ({ { writeFixturePreset (preset ("Tiny"), Behaviour::tinyEditor) },
                                  { writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect) } });
    const auto listBefore = listFile.loadFileAsString();
    const auto peersBefore = juce::ComponentPeer::getNumPeers();

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return runnerOf (queue).getState() == PresetRunner::State::waitingForEditorSize
                                                           && runnerOf (queue).getStateTicks() >= 5; }, 5000));
    ASSERT_NE (runnerOf (queue).getEditor(), nullptr);
    queue.stopProcessing();

    EXPECT_FALSE (runnerOf (queue).isWaiting());
    EXPECT_EQ (runnerOf (queue).getEditorWindow(), nullptr);
    EXPECT_EQ (runnerOf (queue).getEditor(), nullptr);
    EXPECT_EQ (runnerOf (queue).getPluginHost().pluginEditor, nullptr);
    EXPECT_EQ (runnerOf (queue).getPluginHost().currentPlugin, nullptr);
    EXPECT_EQ (runnerOf (queue).getState(), PresetRunner::State::idle);
    EXPECT_FALSE (queue.isProcessing());
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);

    // Longer than the rest of the size wait and a settling wait: not one more tick.
    const auto ticks = runnerOf (queue).getTicksRun();
    testing_support::pumpFor (2500);
    EXPECT_EQ (runnerOf (queue).getTicksRun(), ticks);
    EXPECT_EQ (recorder.events, juce::StringArray ({ "progress 1/2 Tiny" }));
    EXPECT_EQ (countOf (recorder.log, "Timeout waiting for AU plugin size"), 0);
    EXPECT_EQ (countOf (recorder.log, "Creating window at size: "), 0);
    EXPECT_EQ (listFile.loadFileAsString(), listBefore);
    EXPECT_FALSE (thumbnailFolder().exists());
}

// An editor that draws nothing for its first 2.5 seconds on screen is still
// black when the settling wait ends: its picture is taken again, 10 ticks
// (500 ms) apart, until it shows the editor, and no blank warning is logged.
TEST_F (PresetRunnerTest, BlankPictureIsTakenAgainOnceTheEditorHasPainted)
{
    const fixture::Colours colours { juce::Colour (0xff2060c0), juce::Colour (0xffc06020) };
    const auto list = loadList ({ { writeFixturePreset (preset ("Late"), Behaviour::latePaintingEditor, colours) } });
    Timeline timeline (queue);

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (pumpUntilComplete (15000)) << recorder.log.joinIntoString ("\n");

    ASSERT_EQ (recorder.results.size(), 1u);
    ASSERT_TRUE (recorder.results[0].madeThumbnail()) << recorder.results[0].errorMessage;
    EXPECT_EQ (countOf (recorder.log, "WARNING: Screenshot appears blank"), 0);
    expectPatternThumbnail (juce::File (recorder.results[0].thumbnailPath), colours);

    const auto retries = countOf (recorder.log, "Screenshot appears blank, capturing again in 500 ms");
    EXPECT_GE (retries, 1) << recorder.log.joinIntoString ("\n");
    EXPECT_LE (retries, ThumbnailGenerator::blankRetries);

    std::vector<int> captureTicks;

    for (auto i = timeline.find ("Captured screenshot: "); i < timeline.moments.size();
         i = timeline.find ("Captured screenshot: ", i + 1))
        captureTicks.push_back (timeline.moments[i].tick);

    ASSERT_EQ ((int) captureTicks.size(), retries + 1);

    for (size_t i = 1; i < captureTicks.size(); ++i)
        EXPECT_EQ (captureTicks[i] - captureTicks[i - 1], 10);
}

// The picture checks in a run. An editor of one flat colour gives the blank
// warning and is still saved and counted a success. A window that is a few
// pixels larger on screen than the editor (as a window manager may leave it)
// is still found, and its picture is cropped to the editor.
TEST_F (PresetRunnerTest, BlankWarningAndCropInARun)
{
    const fixture::Colours colours { juce::Colour (0xff2060c0), juce::Colour (0xffc06020) };
    const auto list = loadList ({ { writeFixturePreset (preset ("Flat"), Behaviour::flatEditor, colours) },
                                  { writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect, colours) } });

    // Just before the second capture, the window grows on the X server.
    queue.onLog = [this, forward = queue.onLog] (const juce::String& line)
    {
        forward (line);

        if (line.startsWith ("Final window bounds: ") && queue.getFinishedCount() == 1)
            NativeWindow (*runnerOf (queue).getEditorWindow()).growBy (4);
    };

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (pumpUntilComplete (12000)) << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 2/0");

    EXPECT_TRUE (containsInOrder (recorder.log, { "Final editor size before capture: 400x200",
                                                  "Captured screenshot: 400x200",
                                                  "Screenshot appears blank, capturing again in 500 ms",
                                                  "Captured screenshot: 400x200",
                                                  "Screenshot appears blank, capturing again in 500 ms",
                                                  "Captured screenshot: 400x200",
                                                  "Screenshot appears blank, capturing again in 500 ms",
                                                  "Captured screenshot: 400x200",
                                                  "WARNING: Screenshot appears blank, but saving anyway for inspection",
                                                  "Final editor size before capture: 400x200",
                                                  "Captured screenshot: 404x204",
                                                  "Cropping to editor size: 400x200" }));
    EXPECT_EQ (countOf (recorder.log, "Screenshot appears blank, capturing again in "), ThumbnailGenerator::blankRetries);
    EXPECT_EQ (countOf (recorder.log, "WARNING: Screenshot appears blank"), 1);
    EXPECT_EQ (countOf (recorder.log, "Cropping to editor size: "), 1);
    EXPECT_EQ (countOf (recorder.log, "Adjusting window to match editor: "), 0);

    ASSERT_EQ (recorder.results.size(), 2u);
    ASSERT_TRUE (recorder.results[0].madeThumbnail()) << recorder.results[0].errorMessage;
    const auto flat = loadJpeg (juce::File (recorder.results[0].thumbnailPath));
    ASSERT_TRUE (flat.isValid());

    for (int y = 1; y < 300; y += 13)
        for (int x = 1; x < 600; x += 13)
            ASSERT_TRUE (isNear (flat.getPixelAt (x, y), colours.left, 8)) << x << ", " << y;

    ASSERT_TRUE (recorder.results[1].madeThumbnail()) << recorder.results[1].errorMessage;
    expectPatternThumbnail (juce::File (recorder.results[1].thumbnailPath), colours);
    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { recorder.results[0].thumbnailPath,
                                                                     recorder.results[1].thumbnailPath }));
}

// The editor's window sits 50, 50 from the corner of the primary display's
// user area, not of the screen, borderless, always on top and temporary
// (override-redirect on X11: no window manager frames or moves it).
TEST_F (PresetRunnerTest, WindowPlaceAndKind)
{
    const ShiftedUserArea userArea ({ 30, 70 });
    const auto list = loadList ({ { writeFixturePreset (preset ("Pattern"), Behaviour::patternEffect) } });

    queue.startProcessing (list, &fx, &inst);
    ASSERT_TRUE (testing_support::pumpUntil ([this] { return runnerOf (queue).getState() == PresetRunner::State::waitingToCapture; }, 5000));

    auto& window = *runnerOf (queue).getEditorWindow();
    EXPECT_EQ (window.getScreenBounds(), juce::Rectangle<int> (80, 120, 400, 200));
    EXPECT_TRUE (recorder.log.contains ("Window bounds: 80,120 size: 400x200")) << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (window.getDesktopWindowStyleFlags(), juce::ComponentPeer::windowIsTemporary);
    ASSERT_NE (window.getPeer(), nullptr);
    EXPECT_EQ (window.getPeer()->getStyleFlags() & ~juce::ComponentPeer::windowIsTemporary, 0);
    EXPECT_TRUE (window.isAlwaysOnTop());
    EXPECT_FALSE (window.isUsingNativeTitleBar());
    EXPECT_FALSE (window.isResizable());
    EXPECT_EQ (window.getContentComponent(), runnerOf (queue).getEditor());
    EXPECT_TRUE (NativeWindow (window).isOverrideRedirect());

    // The picture is taken where the window is.
    ASSERT_TRUE (pumpUntilComplete (5000));
    EXPECT_TRUE (recorder.log.contains ("Final window bounds: 80,120 size: 400x200"));
    ASSERT_EQ (recorder.results.size(), 1u);
    expectPatternThumbnail (juce::File (recorder.results[0].thumbnailPath), fixture::defaultColours);
}
