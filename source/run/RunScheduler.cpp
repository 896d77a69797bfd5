/*
 * Hands out list indices to slots from two sources: the waiting queue and the counter nextUntaken,
 * which only moves forward within a run. take() marks no slot busy, so started() has to follow
 * before the next take(), or that call would not see the plug-in in work. finished() or putBack()
 * then frees the slot and sets freeFrom, which readySlots() and firstPauseEnd() compare with the
 * caller's time.
 */
#include "run/RunScheduler.h"

#include <algorithm>

RunScheduler::RunScheduler (size_t slotCount)
    : slots (slotCount)
{
}

void RunScheduler::begin (size_t count)
{
    presetCount = count;
    nextUntaken = 0;
    waiting.clear();
    putBackOnce.assign (count, false);
    pluginsWithThumbnail.clear();

    for (auto& slot : slots)
        slot = {};
}

std::optional<size_t> RunScheduler::take (size_t slot, const Identify& identify)
{
    if (auto index = takeWaiting (slot))
        return index;

    while (nextUntaken < presetCount)
    {
        // The counter moves on before the decision, so an index is either returned or queued
        // below, never read twice.
        const auto index = nextUntaken++;

        if (countBusy() == 0)
            return index;

        auto plugin = identify (index);

        if (! isHeldBack (plugin))
            return index;

        waiting.push_back ({ index, std::move (plugin), std::nullopt });
    }

    return std::nullopt;
}

std::optional<size_t> RunScheduler::takeWaiting (size_t slot)
{
    const auto found = std::find_if (waiting.begin(), waiting.end(),
                                     [this, slot] (const auto& preset) { return mayTake (slot, preset); });

    if (found == waiting.end())
        return std::nullopt;

    // Copied first, since erase() invalidates the iterator.
    const auto index = found->index;
    waiting.erase (found);
    return index;
}

bool RunScheduler::mayTake (size_t slot, const Waiting& preset) const
{
    if (isHeldBack (preset.plugin))
        return false;

    // A preset that was merely held back has no startFailedIn, and an empty optional differs from
    // every slot number.
    if (preset.startFailedIn != slot)
        return true;

    // A busy slot still counts as one that takes presets; with a single slot the loop finds no
    // other and the preset may return to it.
    for (size_t other = 0; other < slots.size(); ++other)
        if (other != slot && ! isSetAside (other))
            return false;

    return true;
}

// True while another preset of the same plug-in is in work and that plug-in
// has given no thumbnail in this run.
bool RunScheduler::isHeldBack (const juce::String& plugin) const
{
    if (plugin.isEmpty() || pluginsWithThumbnail.contains (plugin))
        return false;

    // The busy test is needed because a freed slot keeps its last plug-in name.
    return std::any_of (slots.begin(), slots.end(), [&plugin] (const auto& slot) { return slot.busy && slot.plugin == plugin; });
}

std::vector<size_t> RunScheduler::readySlots (double now) const
{
    std::vector<size_t> ready;

    for (size_t i = 0; i < slots.size(); ++i)
        if (! slots[i].busy && ! isSetAside (i) && slots[i].freeFrom <= now)
            ready.push_back (i);

    return ready;
}

std::optional<double> RunScheduler::firstPauseEnd (double now) const
{
    std::optional<double> first;

    // The strict comparison complements the one in readySlots(): a pause ending exactly now is
    // over.
    for (size_t i = 0; i < slots.size(); ++i)
        if (! slots[i].busy && ! isSetAside (i) && slots[i].freeFrom > now)
            first = juce::jmin (first.value_or (slots[i].freeFrom), slots[i].freeFrom);

    return first;
}

void RunScheduler::started (size_t slot, const juce::String& plugin)
{
    slots[slot].busy = true;
    slots[slot].plugin = plugin;
}

double RunScheduler::finished (size_t slot, bool gotThumbnail, double now)
{
    if (gotThumbnail && slots[slot].plugin.isNotEmpty())
        pluginsWithThumbnail.addIfNotAlreadyThere (slots[slot].plugin);

    // At now = 5000 the slot is free from 5100, or from 6000 after a failed start.
    return free (slot, now + (slots[slot].startFailures > 0 ? startFailurePauseMs : nextPresetPauseMs));
}

void RunScheduler::workerDidNotStart (size_t slot)
{
    ++slots[slot].startFailures;
}

double RunScheduler::putBack (size_t slot, size_t index, double now)
{
    // The failure itself is counted only by workerDidNotStart().
    waiting.push_front ({ index, slots[slot].plugin, slot });

    if (index < putBackOnce.size())
        putBackOnce[index] = true;

    return free (slot, now + startFailurePauseMs);
}

void RunScheduler::workerRan (size_t slot)
{
    slots[slot].startFailures = 0;
}

double RunScheduler::free (size_t slot, double from)
{
    slots[slot].busy = false;
    slots[slot].freeFrom = from;
    return from;
}

int RunScheduler::countBusy() const
{
    return (int) std::count_if (slots.begin(), slots.end(), [] (const auto& slot) { return slot.busy; });
}

bool RunScheduler::allSetAside() const
{
    for (size_t i = 0; i < slots.size(); ++i)
        if (! isSetAside (i))
            return false;

    return true;
}

std::vector<size_t> RunScheduler::takeAllLeft()
{
    std::vector<size_t> left;

    for (const auto& preset : waiting)
        left.push_back (preset.index);

    // Advancing the member itself leaves nothing for a later take().
    for (; nextUntaken < presetCount; ++nextUntaken)
        left.push_back (nextUntaken);

    waiting.clear();
    return left;
}

void RunScheduler::clear()
{
    // Pauses, failure counts and the place in the list stay until begin().
    waiting.clear();

    for (auto& slot : slots)
        slot.busy = false;
}
