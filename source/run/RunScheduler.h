#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

// Which preset of a run goes to which slot, and when. Pure: it holds places
// in the run's list, plug-in identities (pluginIdentity) and times, reads no
// file and starts nothing; times are milliseconds on one clock, given by the
// caller.
//
// - Presets start in the list's order, each slot pausing between its presets
//   (longer after a worker could not start in it).
// - Two presets of a plug-in that has not yet given a thumbnail in the run
//   never run at once (some plug-ins keep global state or a single licence):
//   the later one waits, and the presets after it go ahead. Waiting presets
//   start first, in list order, once they may.
// - A preset whose worker could not start waits at the front, for another
//   slot; its own slot takes it again only when no other slot takes presets.
// - A slot whose workers could not start maxStartFailures times in a row is
//   set aside for the run; once every slot is, no preset can start.
class RunScheduler
{
public:
    static constexpr int maxStartFailures = 3;
    static constexpr double nextPresetPauseMs = 100;

    // A loaded machine may refuse a start for a moment (EAGAIN), so a slot
    // waits longer before its next try.
    static constexpr double startFailurePauseMs = 1000;

    explicit RunScheduler (size_t slotCount);

    // A new run over this many presets: every slot free, with no pause and
    // no failed start; nothing waits, and no plug-in has given a thumbnail.
    void begin (size_t presetCount);

    // The plug-in of the preset at a place, read from its file (empty when
    // it needs none).
    using Identify = std::function<juce::String (size_t index)>;

    // The next preset the free slot may take now, if any: the first waiting
    // one that may run, else the next of the list, reading on past those that
    // must wait (they join the waiting ones). identify is asked only while
    // some slot is busy: with none, nothing can hold a preset back.
    std::optional<size_t> take (size_t slot, const Identify& identify);

    // The slots that may take a preset at time now (free, not set aside, and
    // their pause over), and the earliest end of a pause still running.
    std::vector<size_t> readySlots (double now) const;
    std::optional<double> firstPauseEnd (double now) const;

    // The slot works on a preset of this plug-in now.
    void started (size_t slot, const juce::String& plugin);

    // Its preset ended, whatever came of it: the slot is free after its
    // pause (the longer one while its last worker could not start), and the
    // plug-in may run side by side once it gave a thumbnail. The time the
    // slot is free from.
    double finished (size_t slot, bool gotThumbnail, double now);

    // No worker could start in the slot, or one started and ran: a slot's
    // failed starts count while they come in a row.
    void workerDidNotStart (size_t slot);
    void workerRan (size_t slot);

    // The slot's preset, whose worker could not start, waits at the front for
    // another try; the slot is free after the longer pause, from the time
    // returned.
    double putBack (size_t slot, size_t index, double now);

    // The preset was put back once in this run: it gets no other try.
    bool wasPutBack (size_t index) const  { return index < putBackOnce.size() && putBackOnce[index]; }

    bool isBusy (size_t slot) const               { return slots[slot].busy; }
    int countBusy() const;
    bool isSetAside (size_t slot) const           { return slots[slot].startFailures >= maxStartFailures; }
    bool allSetAside() const;

    // Every preset not started yet, the waiting ones first, taken out: a run
    // that ends early gives each its result.
    std::vector<size_t> takeAllLeft();

    // Every slot is free and nothing waits (a stop).
    void clear();

private:
    struct SlotState
    {
        bool busy = false;
        juce::String plugin;
        double freeFrom = 0;
        int startFailures = 0;
    };

    struct Waiting
    {
        size_t index = 0;
        juce::String plugin;
        std::optional<size_t> startFailedIn;
    };

    std::optional<size_t> takeWaiting (size_t slot);
    bool mayTake (size_t slot, const Waiting& preset) const;
    bool isHeldBack (const juce::String& plugin) const;
    double free (size_t slot, double from);

    std::vector<SlotState> slots;
    size_t presetCount = 0;
    size_t nextUntaken = 0;
    std::deque<Waiting> waiting;
    std::vector<bool> putBackOnce;
    juce::StringArray pluginsWithThumbnail;
};
