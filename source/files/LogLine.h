#pragma once

#include <juce_core/juce_core.h>

// Joins the parts (texts and numbers) of a log line, as juce::String's
// operator<< writes them.
template <typename... Parts>
juce::String joinLogLine (const Parts&... parts)
{
    juce::String line;
    (line << ... << parts);
    return line;
}

// Passes a line joined from the parts to the sink, building it only when
// there is a sink to take it.
template <typename Sink, typename... Parts>
void logTo (const Sink& sink, const Parts&... parts)
{
    if (sink)
        sink (joinLogLine (parts...));
}
