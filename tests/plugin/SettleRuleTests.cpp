// When the settling wait ends: the rule as a decision over sequences of
// frames, and the fixture plug-ins' editors on the X server, in workers, each
// captured with the rule and with the fixed wait.
#include "RunFixture.h"
#include "capture/ThumbnailPicture.h"
#include "plugin/SettleRule.h"
#include "worker/WorkerStepRunner.h"

#include <map>
#include <optional>

using namespace queue_testing;
using fixture::Behaviour;
using Verdict = SettleRule::Verdict;

namespace
{
// A sequence of ticks' frames, one character each: a letter is a picture
// (the same letter the same picture), lower case one that looks blank; '-' a
// capture that failed; '|' stands before a frame whose tick fitted the window.
struct Judged
{
    Verdict verdict = Verdict::keepWatching;
    int tick = 0;
};

Judged judge (const std::string& frames)
{
    SettleRule rule;
    char previous = '-';

    for (const char c : frames)
    {
        if (c == '|')
        {
            rule.windowFitted();
            continue;
        }

        const bool captured = c != '-';
        const SettleRule::Frame frame { captured, captured && c == previous, captured && std::islower ((unsigned char) c) };
        previous = c;

        if (const auto verdict = rule.next (frame); verdict != Verdict::keepWatching)
            return { verdict, rule.getTicks() };
    }

    return { Verdict::keepWatching, rule.getTicks() };
}

std::string repeated (const std::string& part, int times)
{
    std::string whole;

    for (int i = 0; i < times; ++i)
        whole += part;

    return whole;
}
}

TEST (SettleRule, TakesThePictureOnceItHoldsStillElseAtTheLimit)
{
    const struct
    {
        const char* name;
        std::string frames;
        Verdict verdict;
        int tick;
    } cases[] = {
        { "still from the first frame",         "AAAA",                                   Verdict::heldStill,    4 },
        { "still after a change",               "ABCDDDD",                                Verdict::heldStill,    7 },
        { "a change in a still run",            "AAABBBB",                                Verdict::heldStill,    7 },
        { "changing until the limit",           repeated ("AB", 25),                      Verdict::limitReached, 40 },
        { "still for three frames at a time",   repeated ("AAAB", 12),                    Verdict::limitReached, 40 },
        { "blank, then painted",                "aaaaaaBBBB",                             Verdict::heldStill,    10 },
        { "blank throughout",                   repeated ("a", 45),                       Verdict::limitReached, 40 },
        { "blank throughout, in changing shades", repeated ("ab", 25),                    Verdict::limitReached, 40 },
        { "identical but blank, then painted",  "aaaaaaaaAAAA",                           Verdict::heldStill,    12 },
        { "painted, then blank for good",       "AAA" + repeated ("b", 45),               Verdict::limitReached, 40 },
        { "a failed capture breaks a run",      "AAA-AAAA",                               Verdict::heldStill,    8 },
        { "captures failing throughout",        repeated ("-", 45),                       Verdict::limitReached, 40 },
        { "a fitted window's redraw is not compared", "AA|" + repeated ("A", 12),         Verdict::heldStill,    12 },
        { "fitted just before the limit",       repeated ("AB", 18) + "A|" + repeated ("AB", 8), Verdict::limitReached, 43 },
        { "fitted at every tick",               repeated ("|A", 60),                      Verdict::limitReached, 46 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto judged = judge (c.frames);
        EXPECT_EQ ((int) judged.verdict, (int) c.verdict);
        EXPECT_EQ (judged.tick, c.tick);
    }
}

namespace
{
constexpr int workers = 6;

const fixture::Colours colours { juce::Colour (0xff3070c0), juce::Colour (0xffd0d040) };

// What one preset of a run gave: its log lines and its thumbnail.
struct Outcome
{
    juce::StringArray log;
    juce::File file;
    juce::Image thumbnail;
};

class SettleRun : public ::testing::Test
{
protected:
    // Runs one preset of each behaviour, in workers whose settling waits end
    // as the mode says; what each gave, by behaviour. Each run has a list of
    // its own, so that the second run makes every picture again.
    std::map<Behaviour, Outcome> runInWorkers (SettleMode mode, const std::vector<Behaviour>& behaviours)
    {
        auto runners = testing_support::quickWorkers (workers);

        for (auto& runner : runners)
            dynamic_cast<WorkerStepRunner&> (*runner).setSettleMode (mode);

        HostPlugins plugins;
        ProcessingQueue queue (std::move (runners), plugins);
        Recorder recorder (queue);
        std::vector<Favorite> favorites;

        for (const auto behaviour : behaviours)
            favorites.push_back ({ writeFixturePreset (home.home().getChildFile (juce::String ("Presets/") + fixture::nameOf (behaviour) + ".xml"),
                                                       behaviour, colours) });

        FavoritesParser list;
        EXPECT_TRUE (list.loadFavoritesFile (writeFavorites ("FXFavorites.xml", favorites)));
        queue.startProcessing (list.getPresetsNeedingThumbnails(), &list, nullptr);
        EXPECT_TRUE (testing_support::pumpUntil ([&recorder] { return recorder.completions > 0; }, 120000))
            << recorder.log.joinIntoString ("\n");

        std::map<Behaviour, Outcome> outcomes;

        for (const auto& result : recorder.results)
        {
            auto& outcome = outcomes[behaviours.at (result.index)];
            outcome.file = juce::File (result.thumbnailPath);
            outcome.thumbnail = loadJpeg (outcome.file);

            for (const auto& line : recorder.log)
                if (presetNumberOf (line) == (int) result.index + 1)
                    outcome.log.add (line.fromFirstOccurrenceOf (" ", false, false));
        }

        return outcomes;
    }

    testing_support::TempHome home;
};

// The line of the capture that was kept (a blank one is captured again).
juce::String lastCaptureOf (const juce::StringArray& log)
{
    juce::String last;

    for (const auto& line : log)
        if (line.startsWith ("Captured screenshot: "))
            last = line;

    return last;
}
}

// Each editor gets its final picture, and, but for the one that never holds
// still, the very picture of the fixed wait; only an editor still changing
// or blank waits the whole 2 s. One that changes after a second of standing
// still is taken as it stood: the fixed wait is the mode for such editors.
TEST_F (SettleRun, EachEditorGetsThePictureOfTheFixedWait)
{
    const struct
    {
        Behaviour behaviour;
        const char* verdictLine;   // how the rule's wait ended
        const char* capturedLine;  // the capture kept with the rule
        const char* fixedLine;     // the capture kept with the fixed wait
        std::optional<bool> sameAsFixed;
    } cases[] = {
        { Behaviour::patternEffect,      "Picture held still after ",                "Captured screenshot: 400x200", "Captured screenshot: 400x200", true },
        { Behaviour::growingEditor,      "Picture held still after ",                "Captured screenshot: 400x200", "Captured screenshot: 400x200", true },
        { Behaviour::stagedEditor,       "Picture held still after ",                "Captured screenshot: 400x200", "Captured screenshot: 400x200", true },
        { Behaviour::soonGrowingEditor,  "Picture held still after ",                "Captured screenshot: 600x400", "Captured screenshot: 600x400", true },
        { Behaviour::latePaintingEditor, "Still blank at 2 s: captured as it is",    "Captured screenshot: 400x200", "Captured screenshot: 400x200", true },
        { Behaviour::animatedEditor,     "Still changing at 2 s: captured as it is", "Captured screenshot: 400x200", "Captured screenshot: 400x200", std::nullopt },
        { Behaviour::lateGrowingEditor,  "Picture held still after ",                "Captured screenshot: 400x200", "Captured screenshot: 600x400", false },
    };

    std::vector<Behaviour> behaviours;

    for (const auto& c : cases)
        behaviours.push_back (c.behaviour);

    auto rule = runInWorkers (SettleMode::untilStill, behaviours);
    auto fixed = runInWorkers (SettleMode::fixed, behaviours);

    for (const auto& c : cases)
    {
        const auto& ruled = rule[c.behaviour];
        const auto& waited = fixed[c.behaviour];
        SCOPED_TRACE (juce::String (fixture::nameOf (c.behaviour)) + ", the rule:\n" + ruled.log.joinIntoString ("\n")
                      + "\nthe fixed wait:\n" + waited.log.joinIntoString ("\n"));

        EXPECT_EQ (countOf (ruled.log, c.verdictLine), 1);
        EXPECT_EQ (countOf (waited.log, "Picture held still after ") + countOf (waited.log, "Still "), 0);
        EXPECT_EQ (lastCaptureOf (ruled.log), c.capturedLine);
        EXPECT_EQ (lastCaptureOf (waited.log), c.fixedLine);
        ASSERT_TRUE (ruled.thumbnail.isValid());
        ASSERT_TRUE (waited.thumbnail.isValid());

        if (c.sameAsFixed.has_value())
            EXPECT_EQ (ThumbnailPicture::haveSamePixels (ruled.thumbnail, waited.thumbnail), *c.sameAsFixed);
    }

    // What each editor draws in the end: the whole pattern (every stage of
    // the staged one, the late painting), the growing one's frame at its
    // grown size.
    for (const auto behaviour : { Behaviour::patternEffect, Behaviour::growingEditor, Behaviour::stagedEditor,
                                  Behaviour::latePaintingEditor })
    {
        SCOPED_TRACE (fixture::nameOf (behaviour));
        expectPatternThumbnail (rule[behaviour].file, colours);
    }

    const auto grown = rule[Behaviour::soonGrowingEditor].thumbnail;
    EXPECT_TRUE (isNear (grown.getPixelAt (300, 150), fixture::sizeColour (fixture::lateGrownWidth, fixture::lateGrownHeight), 12))
        << grown.getPixelAt (300, 150).toDisplayString (false);
}
