/*
 * Turns the requested settling mode into a SettleMode or a refusal message. Both entry points use
 * the same parser and the same wording, so they accept the same values.
 */
#include "worker/SettleChoice.h"
#include "files/LogLine.h"
#include "worker/RequestedValue.h"

#include <optional>

namespace
{
std::optional<SettleMode> modeNamed (const juce::String& value)
{
    // Spaces around the value are dropped, but letter case counts: " fixed " is taken, "Fixed" is
    // not.
    for (const auto mode : { SettleMode::untilStill, SettleMode::fixed })
        if (value.trim() == nameOf (mode))
            return mode;

    return std::nullopt;
}

juce::String describeBadValue (const juce::String& source, const juce::String& value)
{
    return joinLogLine (source, " takes ", nameOf (SettleMode::untilStill), " or ", nameOf (SettleMode::fixed),
                        ", not \"", value, "\"");
}
}

SettleChoice SettleChoice::choose (const juce::StringArray& commandLine, const juce::String& variable)
{
    // A bad option does not fall back to the variable: "--settle Fixed" with VERRIN_SETTLE=fixed
    // still ends in untilStill.
    const auto requested = findRequestedValue (commandLine, "--settle", variable, "VERRIN_SETTLE");

    if (! requested.has_value())
        return {};

    if (const auto mode = modeNamed (requested->value))
        return { *mode, {} };

    return { SettleMode::untilStill,
             warningLine (describeBadValue (requested->source, requested->value), "; each picture is taken once it holds still") };
}

juce::String SettleChoice::checkCommandLine (const juce::StringArray& commandLine)
{
    const auto requested = findRequestedValue (commandLine, "--settle", {}, {});

    if (! requested.has_value() || modeNamed (requested->value))
        return {};

    return describeBadValue (requested->source, requested->value);
}
