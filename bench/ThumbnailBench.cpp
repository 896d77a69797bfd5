#include "capture/ThumbnailGenerator.h"
#include "capture/ThumbnailPicture.h"
#include "capture/WindowCapture.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

#include <algorithm>


namespace
{
// Something like a plug-in editor: gradients, panels, knobs and labels.
juce::Image makeEditorPicture (int width, int height)
{
    juce::Image picture (juce::Image::ARGB, width, height, true);
    juce::Graphics g (picture);
    g.setGradientFill (juce::ColourGradient (juce::Colour (30, 34, 48), 0.0f, 0.0f,
                                             juce::Colour (70, 60, 90), (float) width, (float) height, false));
    g.fillAll();

    // The width must be at least 12: a cell of 0 would keep row * cell at 0 and the row loop below
    // would never end. At 1920 x 1080 a cell is 160 pixels, giving 7 rows, the last starting at
    // 960 and cut off by the bottom edge.
    const auto cell = width / 12;

    for (int row = 0; row * cell < height; ++row)
    {
        for (int column = 0; column < 12; ++column)
        {
            const auto area = juce::Rectangle<int> (column * cell, row * cell, cell, cell).reduced (cell / 8).toFloat();
            g.setColour (juce::Colour::fromHSV ((float) (row * 12 + column) / 97.0f, 0.6f, 0.9f, 1.0f));
            g.fillEllipse (area.reduced (area.getWidth() / 6));
            g.setColour (juce::Colours::white);
            g.drawText ("Knob " + juce::String (row * 12 + column), area, juce::Justification::centredBottom);
        }
    }

    return picture;
}

juce::MemoryBlock encodeJpeg (const juce::Image& thumbnail)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (ThumbnailPicture::jpegQuality);
    jpeg.writeImageToStream (thumbnail, out);
    return out.getMemoryBlock();
}

// The bare JPEG encode of a finished canvas, the cost no thumbnail avoids.
double getFloorMilliseconds()
{
    // A static local, so the 31 encodes run on the first call only and later calls return the same
    // figure. The benchmarks call this after their loops, which keeps that first run out of their
    // timings.
    static const double floor = []
    {
        const auto canvas = ThumbnailPicture::makeThumbnail (makeEditorPicture (1920, 1080));
        std::vector<double> times;

        for (int i = 0; i < 31; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            benchmark::DoNotOptimize (encodeJpeg (canvas));
            times.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        }

        // The median, times[15] of the 31 sorted values, is not moved by a few slow runs as a mean
        // would be.
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }();

    return floor;
}

// Crop, blank test, fit and encode, as the capture step runs them.
void wholeStep (benchmark::State& state)
{
    const auto width = (int) state.range (0), height = (int) state.range (1);
    const auto capture = makeEditorPicture (width, height);
    double total = 0;

    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Copying a juce::Image shares its pixels, so this adds next to nothing to the time. A
        // fresh handle is needed each round because the crop below replaces it, and the next round
        // must start from the full capture.
        auto picture = capture;

        if (auto crop = ThumbnailPicture::getEditorCropArea (picture, width - 8, height - 8, 1.0))
            picture = picture.getClippedImage (*crop);

        benchmark::DoNotOptimize (ThumbnailPicture::looksBlank (picture));
        benchmark::DoNotOptimize (encodeJpeg (ThumbnailPicture::makeThumbnail (picture)));
        total += juce::Time::getMillisecondCounterHiRes() - start;
    }

    const auto perPicture = total / (double) state.iterations();
    state.counters["ms_per_picture"] = perPicture;
    // A ratio to the floor: 12 ms per picture over a floor of 4 ms reads as 3.
    state.counters["x_floor"] = perPicture / getFloorMilliseconds();
}

void blankTest (benchmark::State& state)
{
    const auto picture = makeEditorPicture ((int) state.range (0), (int) state.range (1));

    for (auto _ : state)
        benchmark::DoNotOptimize (ThumbnailPicture::looksBlank (picture));
}

// Two captures of a still editor, compared as the settling wait compares
// them: identical, so every line is read.
void stillFramesCompared (benchmark::State& state)
{
    const auto first = makeEditorPicture ((int) state.range (0), (int) state.range (1));
    // createCopy gives the second picture its own pixels, as two real captures have; plain
    // assignment would make both handles refer to the same ones.
    const auto second = first.createCopy();

    for (auto _ : state)
        benchmark::DoNotOptimize (ThumbnailPicture::haveSamePixels (first, second));
}

void jpegFloor (benchmark::State& state)
{
    const auto canvas = ThumbnailPicture::makeThumbnail (makeEditorPicture (1920, 1080));

    for (auto _ : state)
        benchmark::DoNotOptimize (encodeJpeg (canvas));

    // The shared median, not the mean of the loop above, so it is the very figure that x_floor
    // divides by.
    state.counters["ms_per_picture"] = getFloorMilliseconds();
}

class PictureWindow : public juce::Component
{
public:
    explicit PictureWindow (juce::Image pictureToShow) : picture (std::move (pictureToShow))
    {
        setOpaque (true);
        // The image's bounds start at 0, 0, so the window takes the picture's size with its corner
        // at 50, 50. Painting at 0, 0 then covers all of it, as setOpaque promises.
        setBounds (picture.getBounds() + juce::Point<int> (50, 50));
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override
    {
        g.drawImageAt (picture, 0, 0);
        // Set from inside the paint call, so it tells that painting has begun, not that the pixels
        // have reached the screen.
        painted = true;
    }

    juce::Image picture;
    bool painted = false;
};

// The capture of a real window: the window list, the lookup and the capture.
void x11Capture (benchmark::State& state)
{
    PictureWindow window (makeEditorPicture (800, 600));

    if (! testing_support::pumpUntil ([&] { return window.painted; }, 5000))
    {
        state.SkipWithError ("no X display to capture from (run under xvfb-run)");
        return;
    }

    // Gives the painted picture time to get to the display, since the flag is raised before paint
    // has even returned.
    testing_support::pumpFor (300);

    for (auto _ : state)
    {
        const auto picture = ThumbnailGenerator::captureWindowAt (WindowCapture::getWindowNumber (window), window.getScreenBounds());

        if (! picture || picture->getWidth() != 800)
        {
            // SkipWithError does not leave a range-based loop by itself, so the break must follow
            // it.
            state.SkipWithError ("the capture missed the window");
            break;
        }
    }
}
}

BENCHMARK (jpegFloor)->Name ("JpegEncodeFloor600x300")->Unit (benchmark::kMillisecond);
// The two numbers of each Args are the width and height that the function reads as range (0) and
// range (1).
BENCHMARK (wholeStep)->Name ("WholeStep")->Args ({ 800, 600 })->Args ({ 1920, 1080 })->Args ({ 3840, 2160 })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (blankTest)->Name ("BlankTest")->Args ({ 800, 600 })->Args ({ 1920, 1080 })->Args ({ 3840, 2160 })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (stillFramesCompared)->Name ("StillFramesCompared")->Args ({ 800, 600 })->Args ({ 1920, 1080 })->Args ({ 3840, 2160 })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (x11Capture)->Name ("X11Capture800x600")->Unit (benchmark::kMillisecond);
