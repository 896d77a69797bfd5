// The file of the presets that failed in the last run: its lines, what a
// damaged file still gives, the whole replace and the removal, and which
// favorite a line names.
#include "run/FailedPresets.h"
#include "files/HostFolder.h"
#include "Bytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using testing_support::bytesOf;
using testing_support::stringOf;

namespace
{
// Flattens a list to one text line per preset, so a single EXPECT_EQ checks number, order and all
// five fields at once, and a mismatch prints readably. An empty list gives an empty string, which
// the tables below rely on where they expect nothing.
juce::String describe (const std::vector<FailedPreset>& presets)
{
    juce::StringArray lines;

    for (const auto& p : presets)
        lines.add (p.listPath + "|" + juce::String (p.groupIndex) + "|" + juce::String (p.presetIndex) + "|" + p.presetPath
                   + "|" + p.reason);

    return lines.joinIntoString ("\n");
}

const FailedPreset plain { "/host/FXFavorites.xml", 0, 2, "/p/Pad.xml", "Plugin has no editor" };
// Puts quotes, brackets, a backslash, a tab, both kinds of line break and a two-byte UTF-8 letter
// into the fields, the characters that a line-based quoted format has to escape or carry through.
// The path goes through CharPointer_UTF8 because juce::String takes a plain char pointer as ASCII.
const FailedPreset awkward { "/host/Inst \"[Favorites]\".xml", 3, 12, juce::CharPointer_UTF8 ("/p/Back\\slash\nand Caf\xc3\xa9\r.xml"),
                             "Plugin crashed (SIGSEGV) while showing its editor: /p/\t\"x\".vst3\n" };
}

TEST (FailedPresetLines, ReadBackWhatWasWritten)
{
    const auto plainLine = formatFailedPreset (plain);
    // Pins the exact text of a line: list, group, position, preset file and reason, in that order,
    // closed by a line feed. A change to the format fails here even if writer and reader still
    // agree with each other.
    EXPECT_EQ (plainLine, "[\"/host/FXFavorites.xml\",0,2,\"/p/Pad.xml\",\"Plugin has no editor\"]\n");

    const auto awkwardLine = formatFailedPreset (awkward);
    // The first raw line break must be the last character. One left unescaped inside the path or
    // the reason would split the preset over several lines when read back.
    EXPECT_EQ (awkwardLine.indexOfAnyOf ("\r\n"), awkwardLine.length() - 1);

    // An empty reason is valid and has to survive the round trip, unlike an empty preset path,
    // which makes a line bad in the next test.
    const FailedPreset noReason { "/host/FXFavorites.xml", 1, 0, "/p/Quiet.xml", "" };
    EXPECT_EQ (describe (parseFailedPresets (bytesOf (plainLine + awkwardLine + formatFailedPreset (noReason)))),
               describe ({ plain, awkward, noReason }));
}

// Outside bytes: every line that is not one whole preset is left out, the
// others still count.
TEST (FailedPresetLines, DamagedLinesAreSkipped)
{
    const auto plainLine = formatFailedPreset (plain);
    const auto awkwardLine = formatFailedPreset (awkward);
    // The byte 0xff never occurs in valid UTF-8. The line is kept as a char array and copied as
    // raw bytes, so that no string conversion can alter it first.
    const char notUtf8Line[] = "[\"/host/L.xml\",0,0,\"/p/A\xff.xml\",\"x\"]\n";
    // The minus one leaves out the array's terminating null, which would otherwise land between
    // this line and the good one appended next.
    auto notUtf8 = juce::MemoryBlock (notUtf8Line, sizeof (notUtf8Line) - 1);
    notUtf8.append (plainLine.toRawUTF8(), plainLine.getNumBytesAsUTF8());

    struct Case { const char* name; juce::MemoryBlock bytes; juce::String expected; };
    // Most bad input is followed by a good line, to show that reading goes on after the damage. Of
    // the two cuts, dropping one character removes only the line feed, so the preset still counts;
    // keeping 40 characters stops right after /p/Pad.xml, before its closing quote, so it does
    // not. The index 4294967296 is 2^32, which would become a plausible 0 if it were merely
    // truncated to 32 bits.
    const Case cases[] {
        { "empty", {}, {} },
        { "the last line cut before its line break", bytesOf (awkwardLine + plainLine.dropLastCharacters (1)), describe ({ awkward, plain }) },
        { "the last line cut inside a field", bytesOf (awkwardLine + plainLine.substring (0, 40)), describe ({ awkward }) },
        { "CRLF line breaks and blank lines", bytesOf ("\r\n" + plainLine.replace ("\n", "\r\n") + "\r\n\n" + awkwardLine),
          describe ({ plain, awkward }) },
        { "bad lines among good ones",
          bytesOf (juce::String ("garbage\n")
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\"]\n"                  // a field short
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"x\",\"y\"]\n"      // a field too many
                   + "[\"/host/L.xml\",-1,0,\"/p/A.xml\",\"x\"]\n"           // not an index
                   + "[\"/host/L.xml\",0,\"2\",\"/p/A.xml\",\"x\"]\n"        // an index as text
                   + "[\"/host/L.xml\",0.5,0,\"/p/A.xml\",\"x\"]\n"          // a fraction
                   + "[\"/host/L.xml\",0,4294967296,\"/p/A.xml\",\"x\"]\n"   // beyond an int
                   + "[\"/host/L.xml\",0,0,\"\",\"x\"]\n"                    // no "file"
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",7]\n"                // a reason that is no text
                   + "[\"FXFavorites.xml\",0,0,\"/p/A.xml\",\"x\"]\n"        // not a full path
                   + "{\"list\":\"/host/L.xml\"}\n"                          // not an array
                   + plainLine + "\n" + awkwardLine),
          describe ({ plain, awkward }) },
        { "bytes that are not UTF-8", notUtf8, describe ({ plain }) },
        { "nested deeply", bytesOf (juce::String::repeatedString ("[", 16000) + "\n" + plainLine), describe ({ plain }) },
        { "a number too long for 64 bits", bytesOf ("[\"/host/L.xml\",0,66666666666666666666,\"/p/A.xml\",\"x\"]\n" + plainLine),
          describe ({ plain }) },
        // A sign then an unclosed string: JSON::parse would read the digits
        // inside the string as one number, and overflow.
        { "a string opened after a sign", bytesOf ("[\n[-\",[" + juce::String::repeatedString ("9", 120) + "t\n" + plainLine),
          describe ({ plain }) },
        { "a string right after a number", bytesOf ("[\"/host/L.xml\",0,0\"/p/A.xml\",\"x\"]\n" + plainLine), describe ({ plain }) },
        { "a record of finished thumbnails", bytesOf ("[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",4711,1700000000123]\n"),
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (describe (parseFailedPresets (c.bytes)), c.expected);
    }
}

// A line names one favorite: the same list, group, position and "file".
TEST (FailedPresetLines, NameTheirFavoriteByPlaceAndFile)
{
    const auto entry = [] (const char* file, int group, int position)
    {
        FavoritesParser::PresetEntry e;
        e.presetPath = file;
        e.groupIndex = group;
        e.presetIndex = position;
        return e;
    };

    // Every row after the first differs from the plain preset in exactly one respect, so a
    // comparison that skipped that respect would fail its own row. The last one shows that paths
    // are compared with case.
    const struct { const char* name; juce::String list; FavoritesParser::PresetEntry entry; bool named; } cases[] = {
        { "the same favorite", "/host/FXFavorites.xml", entry ("/p/Pad.xml", 0, 2), true },
        { "another list", "/host/InstFavorites.xml", entry ("/p/Pad.xml", 0, 2), false },
        { "another group", "/host/FXFavorites.xml", entry ("/p/Pad.xml", 1, 2), false },
        { "another position", "/host/FXFavorites.xml", entry ("/p/Pad.xml", 0, 1), false },
        { "another file at its place", "/host/FXFavorites.xml", entry ("/p/Other.xml", 0, 2), false },
        { "the file in other letter case", "/host/FXFavorites.xml", entry ("/p/pad.xml", 0, 2), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (plain.isFavorite (c.list, c.entry), c.named) << c.name;
}

// The record after a run: the lines of the favorites the run ran give way
// to their new failures (a success, a picture made again, drop the line);
// the lines of favorites it did not run stay, unless their favorite left
// the lists.
TEST (FailedPresetsRecord, ARunReplacesOnlyTheLinesOfThePresetsItRan)
{
    // The reason may be left out for presets that are only listed as tried, since a line is
    // matched by place and file.
    const auto at = [] (int position, const char* file, const char* reason = "")
    {
        return FailedPreset { "/host/FXFavorites.xml", 0, position, file, reason };
    };

    const auto a = at (0, "/p/A.xml", "Plugin has no editor");
    const auto b = at (1, "/p/B.xml", "Plugin file not found: /p/B.vst3");
    const auto c = at (2, "/p/C.xml", "Plugin crashed (SIGSEGV) while loading: /p/C.vst3");
    // Same place and file as a, with another reason: it must replace a's line, not stand beside
    // it.
    const auto aAgain = at (0, "/p/A.xml", "Plugin timed out while loading: /p/A.vst3");
    const auto d = at (3, "/p/D.xml", "Failed to capture screenshot");
    // Shares file, group and position with b; only the list differs.
    const auto bElsewhere = FailedPreset { "/host/InstFavorites.xml", 0, 1, "/p/B.xml", "Plugin has no editor" };
    const auto everyFavorite = [] (const FailedPreset&) { return true; };
    const auto notB = [] (const FailedPreset& line) { return line.presetPath != "/p/B.xml"; };

    const struct
    {
        const char* name;
        // The expected order is the kept lines as they stood, then the new failures. With a, b, c
        // recorded and a failing again, the result is b, c, aAgain, so a new failure does not take
        // its old line's place.
        std::vector<FailedPreset> recorded, tried, failedNow;
        // Lets one column hold either of the two lambdas, which have different types.
        std::function<bool (const FailedPreset&)> stillListed;
        std::vector<FailedPreset> expected;
    } cases[] = {
        { "a first run of all", {}, { a, b, c, at (3, "/p/D.xml") }, { a, b, c }, everyFavorite, { a, b, c } },
        { "a run of all, one made now", { a, b, c }, { a, b, c }, { a, c }, everyFavorite, { a, c } },
        { "a run of all without a failure", { a, b, c }, { a, b, c }, {}, everyFavorite, {} },
        { "a run of some (Generate Selected): the others stay", { a, b, c }, { b }, {}, everyFavorite, { a, c } },
        { "the selected one fails again, with a new reason", { a, b, c }, { aAgain }, { aAgain }, everyFavorite, { b, c, aAgain } },
        { "a picture made again of another favorite", { a, b }, { at (3, "/p/D.xml") }, {}, everyFavorite, { a, b } },
        { "a picture made again fails", { a }, { d }, { d }, everyFavorite, { a, d } },
        { "a retry of the failed ones, one made", { a, b, c }, { a, b, c }, { b }, everyFavorite, { b } },
        { "a favorite that left the lists loses its line", { a, b, c }, { c }, {}, notB, { a } },
        { "the same file elsewhere is another favorite", { a, bElsewhere }, { b }, {}, everyFavorite, { a, bElsewhere } },
        { "a run that tried nothing (all skipped, or stopped at once)", { a, b }, {}, {}, everyFavorite, { a, b } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describe (mergeFailedPresets (c.recorded, c.tried, c.failedNow, c.stillListed)), describe (c.expected)) << c.name;
}

// Written whole, read back; no failures remove the file; a file that is not
// there, or not a file, gives none.
TEST (FailedPresetsFile, WrittenWholeAndRemovedWhenEmpty)
{
    testing_support::TempHome home;
    const auto file = HostFolder().getFailedPresets();
    EXPECT_EQ (file.getFileName(), "ThumbnailGenerator-Failed.txt");
    EXPECT_TRUE (readFailedPresets (file).empty());

    ASSERT_TRUE (writeFailedPresets (file, { plain, awkward }));
    // The file is nothing but the lines joined together, with no header or trailer.
    EXPECT_EQ (stringOf (bytesOf (file)), (formatFailedPreset (plain) + formatFailedPreset (awkward)).toStdString());
    EXPECT_EQ (describe (readFailedPresets (file)), describe ({ plain, awkward }));

    // The second list is shorter on purpose: appending, or overwriting without cutting the file,
    // would leave traces of the first.
    ASSERT_TRUE (writeFailedPresets (file, { awkward }));
    EXPECT_EQ (describe (readFailedPresets (file)), describe ({ awkward }));

    ASSERT_TRUE (writeFailedPresets (file, {}));
    EXPECT_FALSE (file.exists());
    // Removing a file that is already gone counts as success.
    EXPECT_TRUE (writeFailedPresets (file, {}));

    // Creating the child turns the record's own path into a folder, which works only because the
    // file was removed just above. Having content, the folder cannot be deleted like a file
    // either.
    ASSERT_TRUE (file.getChildFile ("inside").createDirectory());
    const auto refused = writeFailedPresets (file, { plain });
    EXPECT_FALSE (refused);
    // The result keeps the system's error besides converting to false, so the cause can be told.
    EXPECT_EQ (describeWriteFailure (refused.systemError), " (Is a directory)");
    EXPECT_TRUE (readFailedPresets (file).empty());
    // A refused write must leave what stood at the path as it was.
    EXPECT_TRUE (file.getChildFile ("inside").isDirectory());
}
