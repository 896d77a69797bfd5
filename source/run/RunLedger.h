#pragma once

#include "run/PresetOutcome.h"

#include <optional>
#include <vector>

// How long the presets left may take: the median of the finished presets'
// times (from the start of each to its result), for each preset left, shared
// among the workers. Nothing until three presets have finished, as one or
// two say little of the rest.
std::optional<double> estimateSecondsLeft (std::vector<double> presetSeconds, int presetsLeft, int workers);

// What became of each preset of a run, by its place in the run's list: its
// number in the order presets started, its verdict and reason once it has
// one, and the run's counts and finished presets' times that follow from
// them. Holds no preset and reads no file: the queue tells it each fact as it
// happens, and a view or a summary reads it back.
class RunLedger
{
public:
    // A new run of this many presets: none started, none finished.
    void begin (size_t presetCount);

    // The preset's number in the order presets started, counted from 1: a new
    // one at its first start, the same at a later start of it (after a worker
    // could not start for it).
    int numberAtStart (size_t index);

    // How many presets have started, each counted once.
    int getStartedCount() const noexcept  { return presetsStarted; }

    // A preset's verdict and, for one without a thumbnail, its reason. seconds
    // is its time from its start, nothing for a preset that never started
    // (it then says nothing of how long the others take). A preset gets one
    // verdict; a second one for the same place is ignored.
    void record (size_t index, PresetVerdict verdict, const juce::String& reason, std::optional<double> seconds);

    const RunCounts& getCounts() const noexcept  { return counts; }

    // Every preset of the run has its verdict.
    bool isComplete() const noexcept  { return counts.finished() >= counts.total; }

    // The preset's verdict; nothing before it has one, or for a place the run
    // does not have.
    std::optional<PresetVerdict> verdictOf (size_t index) const;

    // The reason of a preset without its thumbnail; empty otherwise.
    juce::String reasonOf (size_t index) const;

    // The places of the presets that have not got their thumbnail (no verdict
    // yet, or one without a thumbnail), in the run's order.
    std::vector<size_t> withoutThumbnail() const;

    // estimateSecondsLeft over the finished presets' times and the presets
    // that have no verdict yet.
    std::optional<double> estimateSecondsLeft (int workers) const;

private:
    struct Entry
    {
        int number = 0;   // 0 before it starts
        std::optional<PresetVerdict> verdict;
        juce::String reason;
    };

    std::vector<Entry> entries;
    std::vector<double> presetSeconds;
    RunCounts counts;
    int presetsStarted = 0;
};
