#include "worker/SettleChoice.h"
#include "files/LogLine.h"
#include "worker/RequestedValue.h"

SettleChoice SettleChoice::choose (const juce::StringArray& commandLine, const juce::String& variable)
{
    const auto requested = findRequestedValue (commandLine, "--settle", variable, "VERRIN_SETTLE");

    if (! requested.has_value())
        return {};

    for (const auto mode : { SettleMode::untilStill, SettleMode::fixed })
        if (requested->value.trim() == nameOf (mode))
            return { mode, {} };

    return { SettleMode::untilStill,
             warningLine (requested->source, " takes ", nameOf (SettleMode::untilStill), " or ", nameOf (SettleMode::fixed),
                          ", not \"", requested->value, "\"; each picture is taken once it holds still") };
}
