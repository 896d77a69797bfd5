#pragma once

#include <juce_core/juce_core.h>

// What became of a preset in a run: the one word every count, filter, status
// and summary of the window and the command line is taken from, so that none
// of them reads a reason's text to tell a kind.
enum class PresetVerdict
{
    made,               // its thumbnail was saved and written back
    madeButBlank,       // the same, of a picture that looks like one colour throughout
    failed,             // it was tried and got no thumbnail
    skippedAsExcluded,  // its plug-in is on the exclude list: it was not tried
    notRun              // the run ended early before it could be tried
};

// True for the verdicts of a preset that got its thumbnail.
constexpr bool gotThumbnail (PresetVerdict verdict) noexcept
{
    return verdict == PresetVerdict::made || verdict == PresetVerdict::madeButBlank;
}

// The reason a preset fails with when its plug-in is on the exclude list.
inline const char* const excludedPluginReason = "Plugin is in exclude list (previously crashed)";

// A preset's end. index is its place in the run's list; seconds is the time
// from its start to its end (0 for a preset never started); reason is empty
// for a preset that got its thumbnail. A picture that looks like one colour
// throughout is saved all the same (madeButBlank).
struct PresetResult
{
    juce::String presetPath;
    juce::String presetName;
    juce::String thumbnailPath;
    PresetVerdict verdict = PresetVerdict::failed;
    juce::String errorMessage;
    size_t index = 0;
    double seconds = 0;

    bool madeThumbnail() const noexcept  { return gotThumbnail (verdict); }
};

// What a run came to so far: its presets, and how many got their thumbnail,
// failed (a preset an early end left unrun among them), or were skipped
// because their plug-in is on the exclude list.
struct RunCounts
{
    int total = 0;
    int made = 0;
    int failed = 0;
    int skipped = 0;

    int finished() const noexcept       { return made + failed + skipped; }

    // Every preset that did not get its thumbnail, skipped ones included.
    int withoutThumbnail() const noexcept  { return failed + skipped; }
};

// Adds a finished preset's verdict to the counts, once.
void countVerdict (RunCounts& counts, PresetVerdict verdict);

// How a run ended: its counts, whether every list that got thumbnails was
// saved, and why it ended before every preset was tried (empty when it did not).
struct RunSummary
{
    RunCounts counts;
    bool listsSaved = true;
    juce::String endedEarlyBecause;
};
