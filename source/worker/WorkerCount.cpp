/*
 * Settles the worker count in order: a default from memory, a valid request in its place, then a
 * cut to one where covered windows cannot be captured. The cut comes last so that it binds
 * requests too.
 */
#include "worker/WorkerCount.h"
#include "files/LogLine.h"
#include "worker/RequestedValue.h"

#include <optional>

namespace WorkerCount
{
// Two digits at most, so getIntValue cannot wrap.
std::optional<int> parseCount (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 2)
        return std::nullopt;

    const auto count = trimmed.getIntValue();
    // "0" and "9" pass the digit test and are refused here; "08" counts as 8.
    return count >= 1 && count <= most ? std::optional<int> (count) : std::nullopt;
}

namespace
{
juce::String describeBadValue (const juce::String& source, const juce::String& value)
{
    return joinLogLine (source, " takes a whole number from 1 to ", most, ", not \"", value, "\"");
}
}

juce::String checkCommandLine (const juce::StringArray& commandLine)
{
    const auto requested = findRequestedValue (commandLine, "--workers", {}, {});

    if (! requested || parseCount (requested->value))
        return {};

    return describeBadValue (requested->source, requested->value);
}

Choice choose (const juce::StringArray& commandLine, const juce::String& variable, int memoryMegabytes,
               bool coveredWindowsCaptured)
{
    // Whole division: 8192 MB gives 4; 1024 MB gives 0, raised to 1; 16384 MB gives 8, cut to 6.
    Choice choice { juce::jlimit (1, byDefault, memoryMegabytes / megabytesPerWorker), {} };

    if (const auto requested = findRequestedValue (commandLine, "--workers", variable, "VERRIN_WORKERS"))
    {
        // A valid request is not held to the memory bound: 8 is taken whatever memoryMegabytes
        // says.
        if (const auto count = parseCount (requested->value))
            choice.count = *count;
        else
            choice.problem = warningLine (describeBadValue (requested->source, requested->value), "; working on up to ",
                                          describeCount (choice.count, "preset"), " at once");
    }

    if (choice.count > 1 && ! coveredWindowsCaptured)
    {
        choice.count = 1;
        // Replaces a warning about a bad value, whose count no longer holds.
        choice.problem = warningLine ("The display cannot capture windows that cover each other (no Composite "
                                      "extension), working on one preset at a time");
    }

    return choice;
}
}
