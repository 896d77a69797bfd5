#pragma once

#include "run/FavoritesParser.h"
#include "files/HostFolder.h"
#include "plugin/PluginHost.h"
#include "run/ProcessingQueue.h"
#include "Runners.h"
#include "TestSupport.h"
#include "capture/ThumbnailPicture.h"
#include "fixtures/FixtureBehaviours.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

// Favorites lists, preset files and thumbnails for the tests of a whole
// thumbnail run. Each test points HOME at a temporary folder first
// (testing_support::TempHome), so the host folder is private to it.
namespace queue_testing
{
struct Favorite
{
    juce::File preset;
    juce::String image; // the "image" attribute; none when empty
};

// Writes a favorites list of one group into the host folder.
inline juce::File writeFavorites (const juce::String& fileName, const std::vector<Favorite>& favorites)
{
    juce::XmlElement root ("vrnhfavorites");
    auto* group = root.createNewChildElement ("vrnhgroup");
    group->setAttribute ("name", "Favorites");

    for (const auto& favorite : favorites)
    {
        auto* element = group->createNewChildElement ("vrnhpreset");
        element->setAttribute ("file", favorite.preset.getFullPathName());

        if (favorite.image.isNotEmpty())
            element->setAttribute ("image", favorite.image);
    }

    auto file = getVerrinHostDirectory().getChildFile (fileName);
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (root.writeTo (file));
    return file;
}

// The "image" attribute of each favorite of a list on disk, in document order.
inline std::vector<juce::String> imagesOnDisk (const juce::File& list)
{
    std::vector<juce::String> images;

    if (const auto root = juce::XmlDocument::parse (list))
        for (auto* group : root->getChildIterator())
            for (auto* preset : group->getChildIterator())
                images.push_back (preset->getStringAttribute ("image"));

    return images;
}

// A preset file as the host writes it; the state, when given, is what the
// fixture plug-in saves for those colours (and that editor size).
inline juce::File writePreset (const juce::File& file, const juce::String& pluginPath,
                               const juce::String& pluginName = {},
                               std::optional<fixture::Colours> colours = std::nullopt,
                               std::optional<fixture::EditorSize> editorSize = std::nullopt)
{
    juce::XmlElement preset ("preset");
    preset.setAttribute ("pluginPath", pluginPath);

    if (pluginName.isNotEmpty())
        preset.setAttribute ("pluginName", pluginName);

    if (colours.has_value() || editorSize.has_value())
        preset.setAttribute ("memoryBlock", fixture::createHostState (colours.value_or (fixture::defaultColours), editorSize)
                                                .toBase64Encoding());

    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (preset.writeTo (file));
    return file;
}

inline juce::File writeFixturePreset (const juce::File& file, fixture::Behaviour behaviour,
                                      std::optional<fixture::Colours> colours = std::nullopt,
                                      std::optional<fixture::EditorSize> editorSize = std::nullopt)
{
    return writePreset (file, fixture::bundleFor (behaviour).getFullPathName(), fixture::pluginName, colours, editorSize);
}

// Writes the host application's plug-in cache ("scannedplugins.xml"); a
// queue built afterwards reads it.
inline void writePluginCache (const juce::Array<juce::PluginDescription>& descriptions)
{
    juce::XmlElement root ("KNOWNPLUGINS");

    for (const auto& description : descriptions)
        root.addChildElement (description.createXml().release());

    const auto file = getVerrinHostDirectory().getChildFile ("scannedplugins.xml");
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithText (root.toString()));
}

// The plug-in work of a queue that runs it in this process.
inline PresetRunner& runnerOf (ProcessingQueue& queue)
{
    return dynamic_cast<InProcessStepRunner&> (queue.getRunner()).getRunner();
}

inline juce::File thumbnailFolder()
{
    return HostFolder().getThumbnailFolder();
}

inline juce::Image loadJpeg (const juce::File& file)
{
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {};

    juce::JPEGImageFormat jpeg;
    return jpeg.canUnderstand (stream) && stream.setPosition (0) ? jpeg.decodeImage (stream) : juce::Image();
}

inline bool isNear (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

// A 600 x 300 thumbnail of a 400 x 200 pattern editor fills the canvas: the
// left half in the left colour, the right half in the right one. Pixels near
// the seam are left out, JPEG blurs them.
inline void expectPatternThumbnail (const juce::File& file, fixture::Colours colours)
{
    SCOPED_TRACE (file.getFullPathName().toStdString());
    const auto image = loadJpeg (file);
    ASSERT_TRUE (image.isValid()) << "not a JPEG file";
    ASSERT_EQ (image.getWidth(), 600);
    ASSERT_EQ (image.getHeight(), 300);

    int wrong = 0;

    for (int y = 2; y < 300; y += 7)
    {
        for (int x = 2; x < 600; x += 7)
        {
            if (std::abs (x - 300) < 8)
                continue;

            const auto expected = x < 300 ? colours.left : colours.right;

            if (! isNear (image.getPixelAt (x, y), expected, 12) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << image.getPixelAt (x, y).toDisplayString (false)
                              << ", expected " << expected.toDisplayString (false);
        }
    }

    EXPECT_EQ (wrong, 0);
}

// True when the expected lines appear in this order among the lines,
// with any others between them; reports the first one missing.
inline ::testing::AssertionResult containsInOrder (const juce::StringArray& lines, const juce::StringArray& expected)
{
    int next = 0;

    for (const auto& line : expected)
    {
        while (next < lines.size() && lines[next] != line)
            ++next;

        if (next == lines.size())
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << line << "\"\nin:\n"
                                                 << lines.joinIntoString ("\n");
        ++next;
    }

    return ::testing::AssertionSuccess();
}

// The length of a line's "[H:MM:SS] " stamp (the hour of one or two digits),
// or 0 when it has none.
inline int stampLengthOf (const juce::String& line)
{
    const auto close = line.indexOf ("] ");
    const auto time = line.substring (1, close);
    const auto fields = juce::StringArray::fromTokens (time, ":", "");
    const bool stamped = line.startsWithChar ('[') && close > 0 && time.containsOnly ("0123456789:")
                         && fields.size() == 3 && fields[0].length() >= 1 && fields[0].length() <= 2
                         && fields[1].length() == 2 && fields[2].length() == 2;
    return stamped ? close + 2 : 0;
}

// The messages of a log's text (the panel's or a log file's) without their
// "[H:MM:SS] " stamps; fails on a line without one.
inline juce::StringArray logMessagesOf (const juce::String& logText)
{
    juce::StringArray messages;

    for (const auto& line : juce::StringArray::fromLines (logText.trimCharactersAtEnd ("\n")))
    {
        const auto stamp = stampLengthOf (line);
        EXPECT_GT (stamp, 0) << line;
        messages.add (line.substring (stamp));
    }

    return messages;
}

// The preset a line of a run with several workers belongs to, by its mark
// ("#3 "), or 0 for a line of the run as a whole.
inline int presetNumberOf (const juce::String& line)
{
    if (! line.startsWith ("#") || ! line.containsChar (' '))
        return 0;

    return line.substring (1, line.indexOfChar (' ')).getIntValue();
}

// The lines without their presets' marks.
inline juce::StringArray withoutPresetMarks (const juce::StringArray& lines)
{
    juce::StringArray unmarked;

    for (const auto& line : lines)
        unmarked.add (presetNumberOf (line) != 0 ? line.fromFirstOccurrenceOf (" ", false, false) : line);

    return unmarked;
}

inline int countOf (const juce::StringArray& lines, const juce::String& prefix)
{
    int count = 0;

    for (const auto& line : lines)
        if (line.startsWith (prefix))
            ++count;

    return count;
}

// The queue's reports in the order they came: "progress k/n Name",
// "result Name", "complete s/f"; log lines apart.
struct Recorder
{
    // Takes over the queue's callbacks; the ones set before still get every report.
    explicit Recorder (ProcessingQueue& q)
        : queue (q), before { q.onProgress, q.onResult, q.onComplete, q.onLog }
    {
        queue.onProgress = [this, forward = queue.onProgress] (const RunProgress& progress)
        {
            events.add ("progress " + juce::String (progress.current) + "/" + juce::String (progress.total) + " "
                        + progress.presetName);

            if (forward != nullptr)
                forward (progress);
        };

        queue.onResult = [this, forward = queue.onResult] (const PresetResult& result)
        {
            events.add ("result " + result.presetName);
            results.push_back (result);

            if (forward != nullptr)
                forward (result);
        };

        queue.onComplete = [this, forward = queue.onComplete] (const RunSummary& summary)
        {
            events.add ("complete " + juce::String (summary.counts.made) + "/" + juce::String (summary.counts.withoutThumbnail()));
            ++completions;
            listsSaved = summary.listsSaved;
            endedEarlyBecause = summary.endedEarlyBecause;

            if (forward != nullptr)
                forward (summary);
        };

        queue.onLog = [this, forward = queue.onLog] (const juce::String& message)
        {
            log.add (message);

            if (forward != nullptr)
                forward (message);
        };
    }

    // The queue may report after its recorder has gone (a stop at its end
    // names the presets in work), and those reports must not reach it.
    ~Recorder()
    {
        queue.onProgress = before.onProgress;
        queue.onResult = before.onResult;
        queue.onComplete = before.onComplete;
        queue.onLog = before.onLog;
    }

    Recorder (const Recorder&) = delete;
    Recorder& operator= (const Recorder&) = delete;

    ProcessingQueue& queue;

    struct Callbacks
    {
        decltype (ProcessingQueue::onProgress) onProgress;
        decltype (ProcessingQueue::onResult) onResult;
        decltype (ProcessingQueue::onComplete) onComplete;
        decltype (ProcessingQueue::onLog) onLog;
    } before;

    juce::StringArray events, log;
    std::vector<PresetResult> results;
    int completions = 0;
    bool listsSaved = true; // as the last completion said
    juce::String endedEarlyBecause;
};

// A queue with one runner in this process over a list of favorites in a
// temporary home, every report recorded.
class QueueTest : public ::testing::Test
{
protected:
    std::vector<FavoritesParser::PresetEntry> loadList (const std::vector<Favorite>& favorites)
    {
        listFile = writeFavorites ("FXFavorites.xml", favorites);
        EXPECT_TRUE (fx.loadFavoritesFile (listFile));
        return fx.getPresetsNeedingThumbnails();
    }

    bool pumpUntilComplete (int timeoutMs)
    {
        return testing_support::pumpUntil ([this] { return recorder.completions > 0; }, timeoutMs);
    }

    juce::File preset (const juce::String& name) const  { return home.home().getChildFile ("Presets/" + name + ".xml"); }

    testing_support::TempHome home;
    juce::File listFile;
    FavoritesParser fx, inst;
    HostPlugins plugins;
    ProcessingQueue queue { testing_support::inProcessRunner(), plugins };
    Recorder recorder { queue };
};
}
