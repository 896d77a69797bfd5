#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Where a unit's log lines go; an empty sink takes none.
using LogSink = std::function<void (const juce::String&)>;

// Joins the parts (texts and numbers) of a log line, as juce::String's
// operator<< writes them.
template <typename... Parts>
juce::String joinLogLine (const Parts&... parts)
{
    juce::String line;
    (line << ... << parts);
    return line;
}

// The log's two marks, set only here so that every line that reports a
// problem starts the same way and a search of the log finds them all.
//
// A line that reports a failure.
template <typename... Parts>
juce::String errorLine (const Parts&... parts)
{
    return joinLogLine ("ERROR: ", parts...);
}

// A line that reports a problem the tool worked around.
template <typename... Parts>
juce::String warningLine (const Parts&... parts)
{
    return joinLogLine ("WARNING: ", parts...);
}

// Passes a line joined from the parts to the sink, building it only when
// there is a sink to take it.
template <typename Sink, typename... Parts>
void logTo (const Sink& sink, const Parts&... parts)
{
    if (sink)
        sink (joinLogLine (parts...));
}

// A count and its noun as the tool's own lines say it: "1 thumbnail", "2
// thumbnails", "0 thumbnails". The noun's plural is the noun and "s" unless
// given.
inline juce::String describeCount (int count, const juce::String& noun, const juce::String& plural = {})
{
    return juce::String (count) + " " + (count == 1 ? noun : plural.isNotEmpty() ? plural : noun + "s");
}
