#pragma once

#include "files/Expected.h"

#include <juce_core/juce_core.h>

#include <optional>

// The tool's own small files in the host folder (the record of finished
// thumbnails, the presets that failed in the last run) hold one flat JSON
// array per line. Their bytes come from disk and may be anything: a line cut
// short by a crash, another program's text, or bytes made to break a reader.

// The line of these fields, ending in "\n". No spacing, and a line break in
// a string is written as "\n", so a line holds no line break but its last.
juce::String formatJsonLine (const juce::Array<juce::var>& fields);

// The longest run of digits a line's number may have: far more than any
// size, time or index needs, and few enough that JSON::parse's reader of whole
// numbers, which does not check for overflow, stays within 64 bits.
constexpr int maxJsonLineDigits = 18;

// The fields of a line that is one flat JSON array of strings and whole
// numbers of at most maxJsonLineDigits digits; nothing for any other line.
// No other line reaches JSON::parse, whose recursion has no bound and whose
// number reader can overflow.
std::optional<juce::Array<juce::var>> parseJsonLine (const juce::String& line);

// A field that is a whole number from 0 to the largest int; nothing otherwise.
std::optional<int> parseIndexField (const juce::var& field);

// A field that is a string holding an absolute path; otherwise the failure
// "not a string" or "not an absolute path".
Expected<juce::String> parsePathField (const juce::var& field);
