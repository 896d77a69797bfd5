/*
 * Pins down how bytes on disk become text, lines or an XML tree, and what is refused on the way.
 * The whole-file checks are strict: one malformed sequence, or anything that is not a regular
 * file, gives nullopt. The line reader is lenient and keeps what it can around damaged lines. The
 * XML parser answers with a tree or with an error text, never both. The file tests work in a
 * temporary home, the others on bytes in memory.
 */
#include "HostTextFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

TEST (HostTextFile, OnlyWellFormedUtf8WithoutNulIsText)
{
    // Literals such as "\xc3" "A" are split because a hex escape swallows every hex digit after
    // it. Entries with a NUL pass their length, as std::string would otherwise stop at the NUL.
    const struct { const char* name; std::string bytes; bool isText; } cases[] = {
        { "empty",                          "",                       true },
        { "ASCII",                          "plain text\r\n",         true },
        { "two, three and four bytes",      "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", true },
        { "highest code point",             "\xf4\x8f\xbf\xbf",       true },
        { "byte order mark",                "\xef\xbb\xbf" "a",       true },
        { "a lone 0xFF",                    "\xff",                   false },
        { "0xFE",                           "a\xfe",                  false },
        { "a stray continuation byte",      "a\x80",                  false },
        { "cut off at the end",             "a\xe2\x82",              false },
        { "lead byte followed by ASCII",    "\xc3" "A",               false },
        { "lead byte followed by a NUL",    std::string ("\xc8\0", 2), false },
        { "a NUL",                          std::string ("a\0b", 3),  false },
        { "overlong two bytes",             "\xc0\xaf",               false },
        { "overlong three bytes",           "\xe0\x80\xaf",           false },
        { "overlong four bytes",            "\xf0\x80\x80\xaf",       false },
        { "surrogate",                      "\xed\xa0\x80",           false },
        { "above U+10FFFF",                 "\xf4\x90\x80\x80",       false },
        { "five-byte form",                 "\xf8\x88\x80\x80\x80",   false },
        { "Latin-1",                        "Caf\xe9",                false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isUtf8Text (c.bytes.data(), c.bytes.size()), c.isText) << c.name;
}

TEST (HostTextFile, ReadsRegularFilesThatAreText)
{
    testing_support::TempHome home;
    const auto folder = home.home();

    // Bytes must not be empty here: JUCE's replaceWithData deletes the file when given none.
    const auto write = [&folder] (const char* name, const std::string& bytes)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    };

    EXPECT_EQ (readTextFile (write ("text.txt", "\xef\xbb\xbf" "Caf\xc3\xa9\n")), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9\n")));
    // One cut-off sequence costs the whole file, unlike the line reader tested below.
    EXPECT_EQ (readTextFile (write ("cut.txt", "Caf\xc3")), std::nullopt);
    EXPECT_EQ (readTextFile (folder.getChildFile ("missing.txt")), std::nullopt);
    EXPECT_EQ (readTextFile (folder), std::nullopt);

    // A pipe would block the reader until someone writes to it.
    const auto pipe = folder.getChildFile ("pipe");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // JUCE counts a pipe as an existing file, so that test alone would not keep a reader from
    // blocking.
    EXPECT_TRUE (pipe.existsAsFile());
    EXPECT_EQ (readFileBytes (pipe), std::nullopt);
    EXPECT_EQ (readTextFile (pipe), std::nullopt);
}

TEST (HostTextFile, KeepsTheLinesThatAreText)
{
    const auto linesOf = [] (const std::string& bytes) { return getUtf8TextLines (juce::MemoryBlock (bytes.data(), bytes.size())); };

    // Splitting at each CR and each LF gives "one", an empty piece, 0xFF, "two é", an empty piece
    // and the cut-off "three". Without the two damaged pieces, the other four joined by newlines
    // are the expected text, so CRLF leaves an empty line behind.
    EXPECT_EQ (linesOf ("\xef\xbb\xbf" "one\r\n\xff\rtwo \xc3\xa9\n\nthree\xe2\x82"), juce::String (juce::CharPointer_UTF8 ("one\n\ntwo \xc3\xa9\n")));
    EXPECT_EQ (linesOf ("\xff"), juce::String());
    EXPECT_EQ (linesOf (""), juce::String());
}

// JUCE's parser loops for ever on a processing instruction between an
// element's contents; such a document must come back refused, not hang.
TEST (HostTextFile, RefusesInstructionsInsideElementsAndParsesTheRest)
{
    // Instructions before the root element are accepted; only those between its tags are refused.
    // The last case is plain malformed XML, which must fail too.
    const struct { const char* text; bool parses; } cases[] = {
        { "<a>x<?p?>y</a>",                                              false },
        { "<r><vrnhgroup><vrnhpreset file=\"a\"/>x<?p?>y</vrnhgroup></r>", false },
        { "<a><b/><?p?></a>",                                           false },
        { "<?xml version=\"1.0\"?>\n<?style x?>\n<!-- c --><a><b/></a>", true },
        { "<!DOCTYPE a>\n<a x=\"1\">text</a>",                          true },
        { "<a><b>",                                                     false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::String error;
        const auto root = parseHostXml (c.text, &error);

        EXPECT_EQ (root != nullptr, c.parses);
        EXPECT_EQ (error.isEmpty(), c.parses) << error;
    }

    juce::String error;
    // The loop only asks for some error text; this pins the wording for the instruction case.
    EXPECT_EQ (parseHostXml ("<a>x<?p?>y</a>", &error), nullptr);
    EXPECT_EQ (error, "processing instruction inside an element");
}
