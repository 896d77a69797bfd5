/*
 * Stamps each message, shows the line and then writes it to the file; both log overloads meet in
 * the second.
 */
#include "app/SessionLog.h"

SessionLog::SessionLog (Show showLine, const juce::File& folder, juce::int64 maxBytes)
    : show (std::move (showLine)), file (folder, maxBytes)
{
}

void SessionLog::begin()
{
    log (file.describe());
}

void SessionLog::log (const juce::String& message)
{
    log (message, show);
}

void SessionLog::log (const juce::String& message, const Show& elsewhere)
{
    const auto line = formatLogLine (juce::Time::getCurrentTime(), message);
    // Shown before the write, so a line the file refuses is still seen.
    elsewhere (line);

    // The file's one problem (it stops) is logged like any line.
    if (const auto written = file.write (line); ! written)
        log (written.getReason(), elsewhere);
}
