#include "worker/WorkerCount.h"
#include "files/LogLine.h"

#include <optional>
#include <utility>

namespace WorkerCount
{
namespace
{
std::optional<int> parseCount (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 2)
        return std::nullopt;

    const auto count = trimmed.getIntValue();
    return count >= 1 && count <= most ? std::optional<int> (count) : std::nullopt;
}

juce::String describeBadValue (const juce::String& source, const juce::String& value)
{
    return joinLogLine (source, " takes a whole number from 1 to ", most, ", not \"", value, "\"");
}

// The value asked for and where it came from; nothing when none was.
std::optional<std::pair<juce::String, juce::String>> requestedValue (const juce::StringArray& commandLine,
                                                                     const juce::String& variable)
{
    const auto option = commandLine.indexOf ("--workers");

    if (option >= 0)
        return std::pair<juce::String, juce::String> { commandLine[option + 1], "--workers" };

    if (variable.isNotEmpty())
        return std::pair<juce::String, juce::String> { variable, "VERRIN_WORKERS" };

    return std::nullopt;
}
}

juce::String checkCommandLine (const juce::StringArray& commandLine)
{
    const auto option = commandLine.indexOf ("--workers");

    if (option < 0 || parseCount (commandLine[option + 1]))
        return {};

    return describeBadValue ("--workers", commandLine[option + 1]);
}

Choice choose (const juce::StringArray& commandLine, const juce::String& variable, int memoryMegabytes,
               bool coveredWindowsCaptured)
{
    Choice choice { juce::jlimit (1, byDefault, memoryMegabytes / megabytesPerWorker), {} };

    if (const auto requested = requestedValue (commandLine, variable))
    {
        if (const auto count = parseCount (requested->first))
            choice.count = *count;
        else
            choice.problem = warningLine (describeBadValue (requested->second, requested->first), "; working on up to ",
                                          describeCount (choice.count, "preset"), " at once");
    }

    if (choice.count > 1 && ! coveredWindowsCaptured)
    {
        choice.count = 1;
        choice.problem = warningLine ("The display cannot capture windows that cover each other (no Composite "
                                      "extension), working on one preset at a time");
    }

    return choice;
}
}
