#pragma once

#include "app/LogFile.h"

#include <functional>

// This start's log, kept one way by the window and the command line: each
// line is stamped with the time now (formatLogLine), handed to where it is
// shown (the window's log, the standard output) and appended to this start's
// log file. When the file stops taking lines, the line that says so is logged
// the same way, after it. Message thread only.
class SessionLog
{
public:
    using Show = std::function<void (const juce::String& line)>;

    // Creates this start's log file in folder, taking lines up to maxBytes
    // (LogFile); show gets each line, and must stay callable for as long as
    // the log.
    explicit SessionLog (Show show, const juce::File& folder = getLogFolder(), juce::int64 maxBytes = maxLogFileBytes);

    // The log's first line: where the log file is, or a warning that it
    // could not be created (LogFile::describe).
    void begin();

    // The log's first line (LogFile::describe), also for showing elsewhere.
    juce::String describe() const  { return file.describe(); }

    void log (const juce::String& message);

    // Logs the message to the file and to elsewhere in place of show (an
    // error that goes to the standard error).
    void log (const juce::String& message, const Show& elsewhere);

    // This start's file, whether or not it could be created, and the newest
    // one there was before it (LogFile).
    const juce::File& getFile() const noexcept          { return file.getFile(); }
    const juce::File& getPreviousFile() const noexcept  { return file.getPreviousFile(); }

private:
    Show show;
    LogFile file;

    JUCE_DECLARE_NON_COPYABLE (SessionLog)
};
