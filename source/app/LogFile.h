#pragma once

#include "files/Expected.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

// How many log files the folder keeps, this start's included.
constexpr int logFilesKept = 20;

// Where a log file stops taking lines.
constexpr juce::int64 maxLogFileBytes = 20 * 1024 * 1024;

// The folder of the log files: "Logs/Verrin Host Favorites Thumbnail
// Generator" in the user's application-data folder, which is
// ~/Library/Logs/... on macOS and ~/.config/Logs/... on Linux (the same
// layout the host folder has below it).
juce::File getLogFolder();

// The log file of one start of the tool: every line of the panel's log, as
// the panel shows it, appended as it is logged, so that the log outlives a
// closed window, a kill or a crash.
//
// JUCE's FileLogger does not fit: it writes a banner of its own and "\r\n"
// line ends (the file would not hold the panel's text), trims the file at
// start instead of capping it, and cannot tell that a write failed. Here each
// line is one unbuffered write(), so a kill or a crash loses at most the line
// being written; nothing is synced to the disk, which only a power cut needs.
// Message thread only.
class LogFile
{
public:
    // Creates the folder and this start's file in it, named by the time now
    // (logFileNameFor). The file is created only where no file is (O_EXCL),
    // so a name that another start took a moment earlier gets the next number.
    // Then the oldest log files beyond logFilesKept go, never this start's
    // own (whatever sorts after it: a clock set back, a time zone moved west)
    // and never a file of another name. The newest log file that was there
    // before is the previous file. A file that cannot be created is reported
    // by describe(); the object then takes no lines.
    explicit LogFile (const juce::File& folder, juce::int64 maxBytes = maxLogFileBytes);
    ~LogFile();

    // Appends the line (line break included). Fails once, when the file stops
    // taking lines, with a line for the panel to log: a write that failed
    // (the file stops at once), or the size limit (the reason is the one more
    // line that the file takes, room for it being kept; a line that would
    // have passed the limit is not written). Done otherwise, also for a line
    // that a file which has stopped, and said so, drops.
    StepResult write (const juce::String& line);

    // The panel's first line: where the log file is, with the tool's version
    // (describeLogFile), or a warning that it could not be created (the log
    // is then only in the window).
    juce::String describe() const;

    // This start's file, whether or not it could be created.
    const juce::File& getFile() const noexcept           { return file; }

    // The newest log file that was in the folder before this start's, or
    // juce::File() when there was none.
    const juce::File& getPreviousFile() const noexcept   { return previousFile; }

private:
    enum class State { writing, lastLine, stopped };

    bool createFile (const juce::File& folder, juce::StringArray takenNames);

    juce::File file, previousFile;
    juce::String sizeLimitLine;
    int fd = -1;
    juce::int64 maxBytes, bytesWritten = 0;
    State state = State::stopped;

    JUCE_DECLARE_NON_COPYABLE (LogFile)
};

// The log's line format: "[H:MM:SS] message\n".
juce::String formatLogLine (const juce::Time& time, const juce::String& message);

// Logs a message as the window and the command line log every line: stamped
// with the time now, handed to show (the window's log, the standard output)
// and appended to the file. When the file stops taking lines, the line that
// says so is logged the same way, after it.
void logLine (LogFile& file, const juce::String& message, const std::function<void (const juce::String& line)>& show);

// True for the name of a log file: logFileStem's form, then ".log" or "_"
// and a number of 2 or more, then ".log".
bool isLogFileName (const juce::String& name);

// The local time as "YYYY-MM-DD_HH-MM-SS", which sorts as the times do.
juce::String logFileStem (const juce::Time& start);

// The file name for a start at that time that none of takenNames has: the
// stem and ".log", or the stem, "_2", "_3", ... and ".log" when taken.
juce::String logFileNameFor (const juce::Time& start, const juce::StringArray& takenNames);

// The log file names among names (others left out), oldest first: by stem,
// then by number (a name without one first).
juce::StringArray sortLogFileNames (const juce::StringArray& names);

// The newest log file name among names (the last of sortLogFileNames), or
// an empty string when there is none.
juce::String newestLogFileName (const juce::StringArray& names);

// The log file names among names to remove so that the newest `keep` of them
// stay, oldest first; none when there are `keep` or fewer. `own`, the running
// start's file, always stays and counts as one of those kept.
juce::StringArray logFilesToRemove (const juce::StringArray& names, int keep, const juce::String& own = {});

// The first line of a start's log, for its file: "Log file: <path> (Verrin
// Host Favorites Thumbnail Generator 1.0.0)", so that every log says which
// version wrote it.
juce::String describeLogFile (const juce::File& file);
