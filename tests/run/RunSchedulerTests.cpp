// Which preset goes to which slot when: the list's order, the pauses, the
// hold-back of a plug-in that has given no thumbnail yet, a preset whose
// worker could not start, and slots set aside. Times are milliseconds given
// by the test.
#include "run/RunScheduler.h"

#include <gtest/gtest.h>

namespace
{
// Plug-ins of the presets by their place: "a" for presets 0, 1 and 3, "b"
// for 2, none (an unreadable file) for 4.
juce::String pluginOf (size_t index)
{
    const char* const plugins[] = { "a", "a", "b", "a", "" };
    return index < 5 ? plugins[index] : "c";
}

// Takes the slot's next preset and starts it, as the queue does.
std::optional<size_t> startNext (RunScheduler& scheduler, size_t slot, juce::StringArray* identified = nullptr)
{
    const auto index = scheduler.take (slot, [identified] (size_t i)
    {
        if (identified != nullptr)
            identified->add (juce::String ((int) i));

        return pluginOf (i);
    });

    if (index)
        scheduler.started (slot, pluginOf (*index));

    return index;
}
}

TEST (RunScheduler, PresetsOfAPluginWithoutAThumbnailNeverRunAtOnce)
{
    RunScheduler scheduler (3);
    scheduler.begin (5);
    juce::StringArray identified;

    EXPECT_EQ (startNext (scheduler, 0, &identified), 0u);
    EXPECT_TRUE (identified.isEmpty()) << "with nothing in work no preset can wait, so none is read ahead";

    // Preset 1 is "a" too: it waits, and "b" goes ahead.
    EXPECT_EQ (startNext (scheduler, 1, &identified), 2u);
    EXPECT_EQ (identified, juce::StringArray ("1", "2"));

    // 3 is "a" as well; 4 needs no plug-in, so nothing holds it back.
    EXPECT_EQ (startNext (scheduler, 2, &identified), 4u);
    EXPECT_EQ (scheduler.countBusy(), 3);

    // "a" gave its thumbnail: its waiting presets start first, in list order,
    // and now run side by side.
    EXPECT_EQ (scheduler.finished (0, true, 1000), 1100);
    EXPECT_EQ (scheduler.readySlots (1000), std::vector<size_t>());
    EXPECT_EQ (scheduler.readySlots (1100), std::vector<size_t> { 0 });
    EXPECT_EQ (startNext (scheduler, 0), 1u);
    scheduler.finished (2, false, 1200);
    EXPECT_EQ (startNext (scheduler, 2), 3u);
    EXPECT_EQ (startNext (scheduler, 2), std::nullopt) << "nothing is left";
}

TEST (RunScheduler, APluginThatFailedStillHoldsBackItsOtherPresets)
{
    RunScheduler scheduler (2);
    scheduler.begin (2);

    EXPECT_EQ (startNext (scheduler, 0), 0u);
    EXPECT_EQ (startNext (scheduler, 1), std::nullopt) << "preset 1 waits for plug-in a";
    scheduler.finished (0, false, 0);
    EXPECT_EQ (startNext (scheduler, 1), 1u) << "once a's preset is out of work, its next one may run";
}

// The slot pauses after a preset (longer while its last worker could not
// start); the earliest pause still running says when to look again.
TEST (RunScheduler, PausesBetweenASlotsPresets)
{
    const struct { const char* name; int failedStarts; bool ranAfter; double freeFrom; } cases[] = {
        { "a preset that ran",                        0, false, 1100 },
        { "after a worker that could not start",      1, false, 2000 },
        { "a worker ran after one that did not start", 1, true,  1100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RunScheduler scheduler (2);
        scheduler.begin (9);
        startNext (scheduler, 0);

        for (int i = 0; i < c.failedStarts; ++i)
            scheduler.workerDidNotStart (0);

        if (c.ranAfter)
            scheduler.workerRan (0);

        EXPECT_EQ (scheduler.finished (0, true, 1000), c.freeFrom);
        EXPECT_EQ (scheduler.firstPauseEnd (1000), c.freeFrom);
        EXPECT_EQ (scheduler.readySlots (c.freeFrom - 1), std::vector<size_t> { 1 });
        EXPECT_EQ (scheduler.readySlots (c.freeFrom), (std::vector<size_t> { 0, 1 }));
        EXPECT_EQ (scheduler.firstPauseEnd (c.freeFrom), std::nullopt);
    }
}

// A preset whose worker could not start waits at the front, for another
// slot; its own slot takes it back only once no other slot takes presets.
TEST (RunScheduler, APresetWhoseWorkerDidNotStartTriesAnotherSlot)
{
    RunScheduler scheduler (2);
    scheduler.begin (5);

    EXPECT_EQ (startNext (scheduler, 0), 0u);
    scheduler.workerDidNotStart (0);
    EXPECT_FALSE (scheduler.wasPutBack (0));
    EXPECT_EQ (scheduler.putBack (0, 0, 500), 1500);
    EXPECT_TRUE (scheduler.wasPutBack (0));
    EXPECT_FALSE (scheduler.wasPutBack (1));
    EXPECT_EQ (scheduler.countBusy(), 0);

    EXPECT_EQ (startNext (scheduler, 0), 1u) << "its own slot passes it by while another slot takes presets";
    scheduler.finished (0, false, 1500);
    EXPECT_EQ (startNext (scheduler, 1), 0u) << "the other slot takes it";

    // A slot set aside after its failed starts in a row takes no more presets;
    // then the slot it failed in takes it back.
    scheduler.workerDidNotStart (1);
    scheduler.putBack (1, 0, 2000);

    for (int i = 1; i < RunScheduler::maxStartFailures; ++i)
        scheduler.workerDidNotStart (0);

    EXPECT_TRUE (scheduler.isSetAside (0));
    EXPECT_FALSE (scheduler.allSetAside());
    EXPECT_EQ (scheduler.readySlots (9000), std::vector<size_t> { 1 });
    EXPECT_EQ (startNext (scheduler, 1), 0u);

    scheduler.workerDidNotStart (1);
    scheduler.workerDidNotStart (1);
    EXPECT_TRUE (scheduler.allSetAside());
    EXPECT_EQ (scheduler.readySlots (9000), std::vector<size_t>());
    EXPECT_EQ (scheduler.firstPauseEnd (0), std::nullopt) << "a slot set aside waits for nothing";
}

TEST (RunScheduler, AnEarlyEndTakesTheWaitingPresetsFirstThenTheRestOfTheList)
{
    RunScheduler scheduler (2);
    scheduler.begin (6);

    startNext (scheduler, 0);                          // 0 ("a") in work
    EXPECT_EQ (startNext (scheduler, 1), 2u);          // 1 waits, 2 ("b") goes ahead
    scheduler.workerDidNotStart (1);
    scheduler.putBack (1, 2, 0);                       // 2 waits at the front

    EXPECT_EQ (scheduler.takeAllLeft(), (std::vector<size_t> { 2, 1, 3, 4, 5 }));
    EXPECT_EQ (scheduler.takeAllLeft(), std::vector<size_t>());

    scheduler.clear();
    EXPECT_EQ (scheduler.countBusy(), 0);
    scheduler.begin (3);
    EXPECT_FALSE (scheduler.isSetAside (1)) << "a new run counts no failed start";
    EXPECT_FALSE (scheduler.wasPutBack (2)) << "nor any preset put back";
    EXPECT_EQ (startNext (scheduler, 1), 0u);
}
