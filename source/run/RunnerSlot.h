#pragma once

#include "run/FavoritesParser.h"
#include "run/PresetOutcome.h"
#include "run/PresetReads.h"
#include "run/ThumbnailWriter.h"
#include "worker/PluginStepRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One of a run's runners and the preset it works on, with what the run keeps
// of that preset until its end: its place in the run's list, its number in
// the order presets started, its file's read, its picture, whether it had its
// second try in a fresh worker and when it started.
//
// The slot passes its runner's reports on only while they belong to the
// current try of its preset: each start, new try and release gives it a new
// token, so a late report of an earlier preset or try does nothing. Its
// runner's callbacks hold the slot: it is made in place (never moved), and
// the handlers it is made with must stay callable for as long as it lives.
class RunnerSlot
{
public:
    // What the runner reports of the slot's current try.
    struct Handlers
    {
        std::function<void (RunnerSlot&, const juce::String& line)> onLine;
        std::function<void (RunnerSlot&, const juce::Image& thumbnail)> onPicture;
        std::function<void (RunnerSlot&, const StepResult&)> onFinished;
        std::function<void (RunnerSlot&, const PluginFault&)> onFault;
    };

    // place is the slot's own place among the run's slots.
    RunnerSlot (std::unique_ptr<PluginStepRunner> stepRunner, size_t place, const Handlers& handlers);

    PluginStepRunner& getRunner() const noexcept  { return *runner; }

    // The preset takes the slot (which must be free) at time now: no picture
    // yet and no second try.
    void start (FavoritesParser::PresetEntry& presetEntry, size_t presetIndex, int presetNumber,
                ReadPreset read, double now);

    // Hands the job to the runner as the current try.
    void run (const PresetJob& job);

    // Runs the job once more, in a fresh worker: what the earlier try
    // reported (its picture too) counts no longer.
    void runInFreshWorker (const PresetJob& job);

    // The preset leaves the slot: nothing its runner reports of it counts.
    void release();

    bool isFree() const noexcept  { return entry == nullptr; }

    // The verdict of a preset whose picture was saved: made, or madeButBlank
    // for a picture that looks like one colour throughout.
    PresetVerdict pictureVerdict() const noexcept  { return pictureLooksBlank ? PresetVerdict::madeButBlank : PresetVerdict::made; }

    // What the slot's preset came to as its plug-in work ended with result,
    // and why it got no thumbnail: the work's own reason when it failed,
    // "Failed to capture screenshot" when no picture came, the save's error
    // when it could not be saved; else pictureVerdict().
    std::pair<PresetVerdict, juce::String> verdictAfter (const StepResult& result) const;

    // A line of the slot's preset, marked with its number ("#3 ") where
    // presets are in work side by side, so a reader can tell them apart.
    juce::String lineOf (const juce::String& line, bool sideBySide) const;

    const size_t place;
    FavoritesParser::PresetEntry* entry = nullptr;   // null while the slot is free
    size_t index = 0;
    int number = 0;
    ReadPreset preset;
    std::optional<ThumbnailWriter::Written> picture;
    bool pictureLooksBlank = false;
    bool retriedInFreshWorker = false;
    double startedAt = 0;

private:
    void connect (const Handlers& handlers);

    std::unique_ptr<PluginStepRunner> runner;
    juce::uint64 token = 0;

    JUCE_DECLARE_NON_COPYABLE (RunnerSlot)
};
