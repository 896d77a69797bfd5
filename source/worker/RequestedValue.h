#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// A value of an option the tool takes on its command line or from the
// environment, and where it came from, for the log line of a value refused.
struct RequestedValue
{
    juce::String value;
    juce::String source;   // the option ("--workers"), or the variable's name ("VERRIN_WORKERS")
};

// The argument after the first `option` on the command line (empty when it is
// the last one), else the variable's value when it is not empty; nothing when
// neither asks for a value.
inline std::optional<RequestedValue> findRequestedValue (const juce::StringArray& commandLine, const juce::String& option,
                                                         const juce::String& variable, const juce::String& variableName)
{
    if (const auto index = commandLine.indexOf (option); index >= 0)
        return RequestedValue { commandLine[index + 1], option };

    if (variable.isNotEmpty())
        return RequestedValue { variable, variableName };

    return std::nullopt;
}
