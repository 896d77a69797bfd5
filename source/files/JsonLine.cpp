#include "files/JsonLine.h"

namespace
{
// Reads a line token by token as  [ value , value ... ]  where a value is a
// string or a whole number; spaces may stand between tokens. Checking the
// whole grammar, not just which characters appear, matters: JSON::parse reads
// some malformed lines (a sign followed by a string, say) as numbers made of
// what the line meant as text, and its reader of whole numbers does not check
// for overflow.
struct FlatArrayReader
{
    juce::String::CharPointerType p;

    void skipSpace()
    {
        while (juce::CharacterFunctions::isWhitespace (*p))
            ++p;
    }

    bool take (juce::juce_wchar c)
    {
        skipSpace();

        if (*p != c)
            return false;

        ++p;
        return true;
    }

    bool readString()
    {
        for (++p; ! p.isEmpty(); ++p)
        {
            if (*p == '"')
            {
                ++p;
                return true;
            }

            if (*p == '\\')
            {
                if ((p + 1).isEmpty())
                    return false;

                ++p;
            }
        }

        return false;
    }

    bool readNumber()
    {
        if (*p == '-')
            ++p;

        int digits = 0;

        for (; juce::CharacterFunctions::isDigit (*p); ++p)
            ++digits;

        return digits > 0 && digits <= maxJsonLineDigits;
    }

    bool readValue()
    {
        skipSpace();
        return *p == '"' ? readString() : readNumber();
    }
};

// True when the whole line is one flat array of strings and whole numbers.
bool hasFlatArrayShape (const juce::String& line)
{
    FlatArrayReader reader { line.getCharPointer() };

    if (! reader.take ('['))
        return false;

    reader.skipSpace();

    if (*reader.p != ']')
        do
        {
            if (! reader.readValue())
                return false;
        } while (reader.take (','));

    if (! reader.take (']'))
        return false;

    reader.skipSpace();
    return reader.p.isEmpty();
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
