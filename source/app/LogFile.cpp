/*
 * Gives each start of the tool a log file of its own, named by local time, and limits both its
 * size and how many such files stay. The constructor lists the folder, picks a free name, creates
 * the file and then removes the oldest ones; names are parsed back into a stem and a number, which
 * decide what counts as a log file and which is older. Lines come in through logLine, which shows
 * each one before LogFile::write appends it. When the file stops taking lines, write reports that
 * once, and logLine logs the report like any other line.
 */
#include "app/LogFile.h"
#include "app/CommandLine.h"
#include "files/HostTextFile.h"
#include "files/LogLine.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// "YYYY-MM-DD_HH-MM-SS": '9' stands for any digit.
constexpr const char* stemPattern = "9999-99-99_99-99-99";

// Checks the form only, not the calendar: a month of 99 passes.
bool isLogFileStem (const juce::String& stem)
{
    const auto pattern = juce::String (stemPattern);

    if (stem.length() != pattern.length())
        return false;

    for (int i = 0; i < stem.length(); ++i)
        if (pattern[i] == '9' ? ! juce::CharacterFunctions::isDigit (stem[i]) : stem[i] != pattern[i])
            return false;

    return true;
}

// A log file name's stem and number (1 without one); nothing for another name.
std::optional<std::pair<juce::String, int>> parseLogFileName (const juce::String& name)
{
    const auto stemLength = juce::String (stemPattern).length();
    const auto stem = name.substring (0, stemLength);

    if (! name.endsWith (".log") || ! isLogFileStem (stem))
        return std::nullopt;

    // A name ending in "_12.log" leaves "_12" here; a bare stem with ".log" leaves nothing.
    const auto rest = name.substring (stemLength).dropLastCharacters (4);

    if (rest.isEmpty())
        return std::pair { stem, 1 };

    // "_" and a number of 2 or more without leading zeros, short enough for an int.
    const auto digits = rest.substring (1);

    // Each accepted name has a key of its own: "_1" would share the bare name's key, and "_02"
    // that of "_2".
    if (! rest.startsWithChar ('_') || digits.isEmpty() || digits.length() > 9 || digits[0] == '0'
        || ! digits.containsOnly ("0123456789") || digits.getIntValue() < 2)
        return std::nullopt;

    return std::pair { stem, digits.getIntValue() };
}

juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());

    return names;
}

// Room kept for the size limit's line: its text, a time stamp and the line break.
juce::int64 roomForLastLine (const juce::String& lastLine)
{
    // "[23:59:59] " and the line break take 12 bytes, so 32 leaves some to spare.
    return (juce::int64) lastLine.getNumBytesAsUTF8() + 32;
}

juce::String describeSizeLimit (const juce::File& file, juce::int64 maxBytes)
{
    return warningLine ("The log file reached its size limit of ", juce::File::descriptionOfSizeInBytes (maxBytes),
                        ", later lines are only in this window: ", file.getFullPathName());
}
}

//==============================================================================
juce::File getLogFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Logs")
        .getChildFile (VERRIN_APP_NAME);
}

bool isLogFileName (const juce::String& name)
{
    return parseLogFileName (name).has_value();
}

juce::String formatLogLine (const juce::Time& time, const juce::String& message)
{
    return "[" + time.toString (false, true, true, true) + "] " + message + "\n";
}

// Calls itself at most once: after a failure write either takes one last line or drops what
// follows, and reports done in both cases.
void logLine (LogFile& file, const juce::String& message, const std::function<void (const juce::String&)>& show)
{
    const auto line = formatLogLine (juce::Time::getCurrentTime(), message);
    show (line);

    // The file's one problem (it stops) is logged like any line.
    if (const auto written = file.write (line); ! written)
        logLine (file, written.getReason(), show);
}

// Must keep the form of stemPattern, or the tool would not recognise its own files when it sorts
// and removes them.
juce::String logFileStem (const juce::Time& start)
{
    return start.formatted ("%Y-%m-%d_%H-%M-%S");
}

juce::String logFileNameFor (const juce::Time& start, const juce::StringArray& takenNames)
{
    const auto stem = logFileStem (start);
    auto name = stem + ".log";

    for (int number = 2; takenNames.contains (name); ++number)
        name = stem + "_" + juce::String (number) + ".log";

    return name;
}

juce::StringArray sortLogFileNames (const juce::StringArray& names)
{
    std::vector<std::pair<std::pair<juce::String, int>, juce::String>> logFiles;

    for (const auto& name : names)
        if (const auto key = parseLogFileName (name))
            logFiles.emplace_back (*key, name);

    // Compares numbers as ints, so "_2" comes before "_10", which sorting the plain names would
    // reverse.
    std::sort (logFiles.begin(), logFiles.end());

    juce::StringArray sorted;

    for (const auto& logFile : logFiles)
        sorted.add (logFile.second);

    return sorted;
}

juce::String newestLogFileName (const juce::StringArray& names)
{
    const auto sorted = sortLogFileNames (names);
    return sorted.isEmpty() ? juce::String() : sorted[sorted.size() - 1];
}

juce::StringArray logFilesToRemove (const juce::StringArray& names, int keep, const juce::String& own)
{
    auto others = names;
    auto kept = keep;

    if (own.isNotEmpty() && others.contains (own))
    {
        others.removeString (own);
        --kept;
    }

    auto sorted = sortLogFileNames (others);
    // With keep at 0 and own present, kept is -1 by now.
    kept = std::max (kept, 0);
    // Takes the newest off the list, so that those left are the ones to delete: 25 others with 19
    // kept leaves the first 6.
    sorted.removeRange (std::max (sorted.size() - kept, 0), kept);
    return sorted;
}

//==============================================================================
LogFile::LogFile (const juce::File& folder, juce::int64 maxBytesToUse)
    : maxBytes (maxBytesToUse)
{
    // Read before the file is created, so the newest name found belongs to an earlier start.
    const auto namesBefore = fileNamesIn (folder);

    if (const auto newest = newestLogFileName (namesBefore); newest.isNotEmpty())
        previousFile = folder.getChildFile (newest);

    file = folder.getChildFile (logFileNameFor (juce::Time::getCurrentTime(), namesBefore));

    const bool created = createFolderSynced (folder) && createFile (folder, namesBefore);
    // Built only now because createFile may have moved on to another name, and the line contains
    // the path.
    sizeLimitLine = describeSizeLimit (file, maxBytes);

    if (! created)
        return;

    state = State::writing;

    // Lists the folder again, so that this start's file and those created meanwhile are counted.
    for (const auto& name : logFilesToRemove (fileNamesIn (folder), logFilesKept, file.getFileName()))
        folder.getChildFile (name).deleteFile();
}

LogFile::~LogFile()
{
    if (fd >= 0)
        ::close (fd);
}

// Opens this start's file, which must be new: a name that exists already (a
// start in the same second, since the folder was read) is taken, and the
// next one is tried. No buffer: each line goes to the file in one write() of
// its own.
bool LogFile::createFile (const juce::File& folder, juce::StringArray takenNames)
{
    constexpr int maxTries = 100;

    for (int i = 0; i < maxTries; ++i)
    {
        // O_EXCL makes the check and the creation one step, so two starts cannot both get the same
        // file. O_CLOEXEC keeps the descriptor out of programs started through exec.
        fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);

        if (fd >= 0)
            return true;

        // Another name helps only against a taken one; other errors, such as a missing permission,
        // would just repeat.
        if (errno != EEXIST)
            return false;

        takenNames.add (file.getFileName());
        file = folder.getChildFile (logFileNameFor (juce::Time::getCurrentTime(), takenNames));
    }

    return false;
}

StepResult LogFile::write (const juce::String& line)
{
    if (state == State::stopped)
        return StepResult::done();

    const auto bytes = (juce::int64) line.getNumBytesAsUTF8();

    // With a limit of 1000 bytes and 200 kept as room, a 50-byte line still fits after 750 bytes,
    // a 51-byte one does not. The check is skipped in the lastLine state, so that the closing line
    // can use that room.
    if (state == State::writing && bytesWritten + bytes > maxBytes - roomForLastLine (sizeLimitLine))
    {
        state = State::lastLine;
        return StepResult::failure (sizeLimitLine);
    }

    if (writeAll (fd, line.toRawUTF8(), (size_t) bytes))
    {
        bytesWritten += bytes;
        state = state == State::lastLine ? State::stopped : State::writing;
        return StepResult::done();
    }

    // After the size limit's line the panel knows already that the file stops.
    const bool told = state == State::lastLine;
    // Set only after told has read the old state. The descriptor stays open until the destructor.
    state = State::stopped;

    if (told)
        return StepResult::done();

    return StepResult::failure (warningLine ("Could not write the log file, later lines are only in this window: ",
                                             file.getFullPathName()));
}

juce::String LogFile::describe() const
{
    // Asks the descriptor, not the state, so a file that was created and stopped later is still
    // described by its path.
    if (fd < 0)
        return warningLine ("Could not create the log file, the log is only in this window: ", file.getFullPathName());

    return describeLogFile (file);
}

juce::String describeLogFile (const juce::File& file)
{
    return "Log file: " + file.getFullPathName() + " (" + describeVersion() + ")";
}
