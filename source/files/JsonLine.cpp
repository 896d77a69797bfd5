/*
 * Writes and reads the one-line records that the tool keeps on disk. A line read back must pass a
 * character scan before the JSON parser sees it. The typed field readers then judge each value on
 * its own, so a bad field can be told from a bad line.
 */
#include "files/JsonLine.h"

namespace
{
// True when the line, outside its strings, has the shape of one flat array of
// strings and whole numbers.
bool hasFlatArrayShape (const juce::String& line)
{
    int depth = 0, digits = 0;
    bool inString = false;

    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            // The character after a backslash is skipped, so the inner quote of "a\"b" does not
            // end the string. A backslash at the very end has nothing to skip.
            if (c == '\\' && ! (p + 1).isEmpty())
                ++p;
            else if (c == '"')
                inString = false;

            continue;
        }

        const bool isDigit = juce::CharacterFunctions::isDigit (c);
        // Any other character restarts the run: "12,345" counts to 2, then to 3.
        digits = isDigit ? digits + 1 : 0;

        if (c == '"')
        {
            inString = true;
            continue;
        }

        if ((c == '[' && ++depth > 1) || (c == ']' && --depth < 0) || digits > maxJsonLineDigits)
            return false;

        if (! (isDigit || c == '[' || c == ']' || c == ',' || c == '-' || juce::CharacterFunctions::isWhitespace (c)))
            return false;
    }

    return true;
}
}

juce::String formatJsonLine (const juce::Array<juce::var>& fields)
{
    const auto options = juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none)
                                                   .withEncoding (juce::JSON::Encoding::utf8);
    return juce::JSON::toString (fields, options) + "\n";
}

std::optional<juce::Array<juce::var>> parseJsonLine (const juce::String& line)
{
    juce::var parsed;

    // The scan asks for no bracket, so an empty line passes it; isArray ensures that getArray has
    // an array to give.
    if (! hasFlatArrayShape (line) || juce::JSON::parse (line, parsed).failed() || ! parsed.isArray())
        return std::nullopt;

    return *parsed.getArray();
}

std::optional<int> parseIndexField (const juce::var& field)
{
    // JUCE holds 3000000000 as a 64-bit value, for which isInt is false, so the cast cannot cut a
    // number short.
    if (! field.isInt() || (int) field < 0)
        return std::nullopt;

    return (int) field;
}

Expected<juce::String> parsePathField (const juce::var& field)
{
    if (! field.isString())
        return Expected<juce::String>::failure ("not a string");

    if (! juce::File::isAbsolutePath (field.toString()))
        return Expected<juce::String>::failure ("not an absolute path");

    return field.toString();
}
