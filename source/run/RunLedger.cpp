/*
 * Keeps one entry per preset and updates the counts and times as each verdict is recorded. begin()
 * must size the entries first: before it, numberAtStart() gives 0 and record() does nothing.
 */
#include "run/RunLedger.h"

#include <algorithm>

std::optional<double> estimateSecondsLeft (std::vector<double> presetSeconds, int presetsLeft, int workers)
{
    if (presetSeconds.size() < 3 || workers < 1)
        return std::nullopt;

    const auto middle = presetSeconds.begin() + (std::ptrdiff_t) (presetSeconds.size() / 2);
    // Only the middle element needs its sorted place; an even count takes the upper of the two, so
    // 10, 20, 30, 40 gives 30.
    std::nth_element (presetSeconds.begin(), middle, presetSeconds.end());
    // With a median of 30, 4 presets left and 2 workers this gives 60 seconds.
    return *middle * juce::jmax (0, presetsLeft) / workers;
}

//==============================================================================
void RunLedger::begin (size_t presetCount)
{
    entries.assign (presetCount, {});
    presetSeconds.clear();
    counts = RunCounts { (int) presetCount };
    presetsStarted = 0;
}

int RunLedger::numberAtStart (size_t index)
{
    if (index >= entries.size())
        return 0;

    auto& number = entries[index].number;
    return number != 0 ? number : (number = ++presetsStarted);
}

void RunLedger::record (size_t index, PresetVerdict verdict, const juce::String& reason, std::optional<double> seconds)
{
    // Counting a second verdict would let isComplete() turn true while presets are still
    // unfinished.
    if (index >= entries.size() || entries[index].verdict)
        return;

    entries[index].verdict = verdict;
    entries[index].reason = gotThumbnail (verdict) ? juce::String() : reason;
    countVerdict (counts, verdict);

    if (seconds)
        presetSeconds.push_back (*seconds);
}

std::optional<PresetVerdict> RunLedger::verdictOf (size_t index) const
{
    return index < entries.size() ? entries[index].verdict : std::nullopt;
}

juce::String RunLedger::reasonOf (size_t index) const
{
    return index < entries.size() ? entries[index].reason : juce::String();
}

std::vector<size_t> RunLedger::withoutThumbnail() const
{
    std::vector<size_t> left;

    for (size_t i = 0; i < entries.size(); ++i)
        if (! entries[i].verdict || ! gotThumbnail (*entries[i].verdict))
            left.push_back (i);

    return left;
}

std::optional<double> RunLedger::estimateSecondsLeft (int workers) const
{
    // The leading :: picks the free function; unqualified, the name would find this member.
    return ::estimateSecondsLeft (presetSeconds, counts.total - counts.finished(), workers);
}
