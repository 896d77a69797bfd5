#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// How many presets are worked on at once, each in a worker of its own.
namespace WorkerCount
{
    // A run is bound by each preset's fixed waits, during which a worker
    // hardly uses the processor; on a machine of two cores each worker up to
    // this many made a 20-preset run at least 10 % faster, and the next one
    // did not (bench ProcessingQueueWorkers20).
    inline constexpr int byDefault = 6;
    inline constexpr int most = 8;

    // Each worker may host a big instrument, and such a worker can take a
    // GB; the default leaves the machine half its memory.
    inline constexpr int megabytesPerWorker = 2048;

    // A count written as one or two decimal digits (spaces around it
    // ignored) from 1 to most; nothing for anything else.
    std::optional<int> parseCount (const juce::String& text);

    struct Choice
    {
        int count = 1;
        juce::String problem;   // why the value asked for was not taken, for the log
    };

    // Why the value of "--workers" on the command line is refused: it is not
    // a whole number from 1 to most ("--workers takes a whole number from 1
    // to 8, not \"abc\""); empty when it is one, or there is none.
    juce::String checkCommandLine (const juce::StringArray& commandLine);

    // "--workers N" on the command line, else the value of the environment
    // variable VERRIN_WORKERS, else the default capped by the memory. A value
    // that is not a whole number from 1 to most is refused (the default
    // stays, with the problem said), and so is more than one worker where
    // windows that cover each other cannot be captured whole.
    Choice choose (const juce::StringArray& commandLine, const juce::String& variable, int memoryMegabytes,
                   bool coveredWindowsCaptured);
}
