#include "files/HostTextFile.h"
#include "Bytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using testing_support::bytesOf;
using testing_support::stringOf;

namespace
{
// The text of UTF-8 literals.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Everything in a folder, hidden files included.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (file.getFileName());

    names.sort (false);
    return names;
}
}

TEST (HostTextFile, OnlyWellFormedUtf8WithoutNulIsText)
{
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

// Each case's bytes sit in a heap block of exactly their size, so that a
// sanitized build reports any read past them.
TEST (HostTextFile, DecodesWhatJucesReaderTakesForText)
{
    const std::string nul (1, '\0');
    const struct { const char* name; std::string bytes; std::optional<juce::String> text; } cases[] = {
        { "UTF-8",                                 "Caf\xc3\xa9",                                utf8 ("Caf\xc3\xa9") },
        { "UTF-8 after a byte order mark",         "\xef\xbb\xbf<a/>",                            juce::String ("<a/>") },
        { "only a byte order mark",                "\xef\xbb\xbf",                                juce::String() },
        { "nothing",                               "",                                           juce::String() },
        { "one byte",                              "a",                                          juce::String ("a") },
        { "one byte that is no text",              "\xe9",                                       std::nullopt },
        { "NULs after the document",               "<a/>\n" + nul + nul + nul,                   juce::String ("<a/>\n") },
        { "a byte order mark, then NULs",          "\xef\xbb\xbf" + nul,                           juce::String() },
        { "a NUL before the end",                  "<a/>" + nul + "<b/>",                         std::nullopt },
        { "UTF-16 LE",                             std::string ("\xff\xfe<\0a\0/\0>\0\xe9\0", 12),  utf8 ("<a/>\xc3\xa9") },
        { "UTF-16 BE",                             std::string ("\xfe\xff\0<\0a\0/\0>\0\xe9", 12),  utf8 ("<a/>\xc3\xa9") },
        { "UTF-16 LE surrogate pair",              std::string ("\xff\xfe" "a\0\x3c\xd8\xb9\xdf", 8),  utf8 ("a\xf0\x9f\x8e\xb9") },
        { "UTF-16 BE surrogate pair",              std::string ("\xfe\xff\xd8\x3c\xdf\xb9", 6),        utf8 ("\xf0\x9f\x8e\xb9") },
        { "UTF-16 LE with NUL units at the end",   std::string ("\xff\xfe" "a\0\0\0\0", 7),           juce::String ("a") },
        { "UTF-16 BE with NUL units at the end",   std::string ("\xfe\xff\0a\0\0\0", 7),             juce::String ("a") },
        { "only a UTF-16 byte order mark",         "\xff\xfe",                                    juce::String() },
        { "UTF-16 cut in half",                    std::string ("\xff\xfe" "a\0b", 5),             std::nullopt },
        { "UTF-16 with a NUL unit inside",         std::string ("\xff\xfe" "a\0\0\0b\0", 8),        std::nullopt },
        { "UTF-16 high surrogate alone",           std::string ("\xff\xfe\x3c\xd8" "a\0", 6),       std::nullopt },
        { "UTF-16 high surrogate at the end",      std::string ("\xff\xfe" "a\0\x3c\xd8", 6),       std::nullopt },
        { "UTF-16 low surrogate alone",            std::string ("\xff\xfe\xb9\xdf", 4),             std::nullopt },
        { "malformed UTF-8",                       "Caf\xe9",                                    std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::MemoryBlock exact (c.bytes.data(), c.bytes.size());
        const auto text = decodeHostText (exact.getData(), exact.getSize());
        EXPECT_EQ (testing_support::valueOf (text), c.text);
        EXPECT_EQ (text.getReason(), c.text ? "" : "not UTF-8 or UTF-16 text");
    }
}

TEST (HostTextFile, ReadsRegularFilesThatAreText)
{
    testing_support::TempHome home;
    const auto folder = home.home();

    const auto write = [&folder] (const char* name, const std::string& bytes)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    };

    // A pipe would block the reader until someone writes to it.
    const auto pipe = folder.getChildFile ("pipe");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_TRUE (pipe.existsAsFile());
    EXPECT_EQ (testing_support::failureOf (readFileBytes (pipe)), "the file could not be read");

    const juce::String notText ("not UTF-8 or UTF-16 text"), unreadable ("the file could not be read");
    const struct { juce::File file; std::optional<juce::String> text; juce::String reason; } cases[] = {
        { write ("text.txt", "\xef\xbb\xbf" "Caf\xc3\xa9\n"),            utf8 ("Caf\xc3\xa9\n"), {} },
        { write ("cut.txt", "Caf\xc3"),                               std::nullopt,          notText },
        { write ("mark.txt", "\xef\xbb\xbf"),                          juce::String(),        {} }, // once read one byte past the file's bytes
        { write ("utf16.txt", std::string ("\xfe\xff\0a", 4)),        juce::String ("a"),    {} },
        { folder.getChildFile ("missing.txt"),                        std::nullopt,          unreadable },
        { folder,                                                     std::nullopt,          unreadable },
        { pipe,                                                       std::nullopt,          unreadable },
    };

    for (const auto& c : cases)
    {
        const auto text = readTextFile (c.file);
        EXPECT_EQ (testing_support::valueOf (text), c.text) << c.file.getFileName();
        EXPECT_EQ (text.getReason(), c.reason) << c.file.getFileName();
    }
}

// The head of a file is read as a whole file is: a regular file only, never
// waiting on a pipe; a file shorter than the head is read whole, and a file
// of any size gives its head.
TEST (HostTextFile, ReadsTheHeadOfARegularFile)
{
    testing_support::TempHome home;
    const auto folder = home.home();
    const auto pipe = folder.getChildFile ("pipe");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto file = folder.getChildFile ("ten.bin");
    ASSERT_TRUE (file.replaceWithText ("0123456789"));
    const auto empty = folder.getChildFile ("empty.bin");
    ASSERT_TRUE (empty.create());

    const struct { juce::File file; juce::int64 head; std::optional<std::string> bytes; juce::String reason; } cases[] = {
        { file,                                4,  "0123",       {} },
        { file,                                10, "0123456789", {} },
        { file,                                11, "0123456789", {} },
        { file,                                0,  "",           {} },
        { empty,                               4,  "",           {} },
        { pipe,                                4,  std::nullopt, "it is a pipe" },
        { folder,                              4,  std::nullopt, "it is a folder" },
        { folder.getChildFile ("missing.bin"), 4,  std::nullopt, "No such file or directory" },
    };

    for (const auto& c : cases)
    {
        const auto head = readRegularFileHead (c.file, c.head);
        EXPECT_EQ (head ? std::optional<std::string> (testing_support::stringOf (*head)) : std::nullopt, c.bytes)
            << c.file.getFileName() << " " << c.head;
        EXPECT_EQ (head.getReason(), c.reason) << c.file.getFileName();
    }
}

TEST (HostTextFile, KeepsTheLinesThatAreText)
{
    const auto linesOf = [] (const std::string& bytes) { return getUtf8TextLines (juce::MemoryBlock (bytes.data(), bytes.size())); };

    EXPECT_EQ (linesOf ("\xef\xbb\xbf" "one\r\n\xff\rtwo \xc3\xa9\n\nthree\xe2\x82"), juce::String (juce::CharPointer_UTF8 ("one\n\ntwo \xc3\xa9\n")));
    EXPECT_EQ (linesOf ("\xff"), juce::String());
    EXPECT_EQ (linesOf (""), juce::String());
}

// Documents that once hung JUCE's parser, read past its text or could
// overflow its stack: each now parses or is refused with a message. The text
// of a parsed document (all its text joined) shows how an instruction in an
// element's content is read: skipped like a comment, the text around it joins.
// Under the sanitized build, a read past the text is an error of its own.
TEST (HostTextFile, ParsesOrRefusesEveryDocument)
{
    const juce::String entities = "entity declarations in a document type";
    const juce::String unmatched = "unmatched tags";
    std::string instructions;

    for (int i = 0; i < 100000; ++i)
        instructions += "<?p?>";

    const auto nested = [] (int levels) { return juce::String::repeatedString ("<a>", levels).toStdString(); };

    struct Case { std::string text; std::optional<juce::String> subText; juce::String error; };
    const Case cases[] = {
        // An instruction followed by text in an element's content.
        { "<a>x<?p?>y</a>",                                                 "xy", {} },
        { "<a><?p?>y</a>",                                                  "y", {} },
        { "<r><vrnhgroup><vrnhpreset file=\"a\"/>x<?p?>y</vrnhgroup></r>",  "xy", {} },
        { "<a><b/> <!-- c --> <?p?> <?q?>\n y</a>",                         "   \n y", {} },
        { "<a><b x='&amp;'/><![CDATA[c]]><?p?>y</a>",                       "cy", {} },
        { "<r><a x=1><?p?>y</a></r>",                                       "1>y", {} },
        { "<r><\xc3\xa9><?p?>y</\xc3\xa9></r>",                             {}, "tag name missing" },
        { "<a>" + instructions + "y</a>",                                   "y", {} },
        { "<a>x<?p",                                                        {}, "unterminated processing instruction" },
        { "<a><?p",                                                         {}, unmatched },
        // Instructions elsewhere, as before.
        { "<a><b/><?p?></a>",                                               "", {} },
        { "<a>x<?p?> <?q?> <b/></a>",                                       "x  ", {} },
        { "<a><!-- <?p?>y --></a>",                                         "", {} },
        { "<a>x<![CDATA[<?p?>y]]>z</a>",                                    "x<?p?>yz", {} },
        { "<a x='<?p?>y' y=\"&lt;?p?&gt;y\">t</a>",                         "t", {} },
        { "<?xml version=\"1.0\"?>\n<?style x?>\n<!-- c --><a><b/></a>",    "", {} },
        { "<a/><?p?>y",                                                     "", {} },
        { "<a></a>\n<?p?>y<!-- <?q?>z -->",                                 "", {} },
        { "<a>" + instructions + "<b/></a>",                                "", {} },
        { "<r>&#60;?p?&#62;y</r>",                                          "<?p?>y", {} },
        // A character reference at the very end of the text.
        { "<a>&#x",                                                         {}, unmatched },
        { "<a>&#x41",                                                       {}, unmatched },
        { "<a>&#65",                                                        {}, unmatched },
        { "<a x=\"&#x41",                                                   {}, "unmatched quotes" },
        // A fatal error stays fatal after a later warning: the unknown
        // entity "<b c>" is read as an element (no value for its attribute),
        // then "&#xZ;" is an illegal reference the parser reads past (alone
        // it is only a warning).
        { "<r>&<b c>;&#xZ;</r>",                                            {}, "expected '=' after attribute 'c'" },
        { "<r>&#xZ;&<b c>;</r>",                                            {}, "expected '=' after attribute 'c'" },
        { "<r>&#xZ;</r>",                                                   ";", {} },
        // A document type: read unless it declares entities, which could
        // expand without end (an entity that names itself) or grow
        // exponentially.
        { "<!DOCTYPE a>\n<a x=\"1\">text</a>",                              "text", {} },
        { "<!DOCTYPE r [<!ENTITY e \"&e;\">]><r>&e;</r>",                   {}, entities },
        { "<!DOCTYPE r [<!entity e \"<b><?p?>y</b>\">]><r>&e;</r>",         {}, entities },
        // Elements nested as deep as the parser takes, one level more, and
        // far more than the stack would hold.
        { nested (1000) + juce::String::repeatedString ("</a>", 1000).toStdString(), "", {} },
        { nested (1001),                                                    {}, "elements nested too deeply" },
        { nested (200000),                                                  {}, "elements nested too deeply" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 80));
        const auto root = readHostXml (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));

        if (c.subText)
        {
            ASSERT_TRUE (root) << root.getReason();
            EXPECT_EQ ((*root)->getAllSubText(), *c.subText);
        }
        else
        {
            EXPECT_FALSE (root);
            EXPECT_EQ (root.getReason(), c.error);
        }
    }
}

// Attribute values with entities between runs of text read as before the
// parser gathered them in a stream, also one of many thousands of entities.
TEST (HostTextFile, ReadsEscapedAttributeValues)
{
    const auto many = juce::String::repeatedString ("&amp;&#x41;b", 50000);
    const struct { juce::String text; juce::String value; } cases[] = {
        { "<a v=\"\"/>",                            "" },
        { "<a v=\"plain\"/>",                       "plain" },
        { "<a v='x&amp;y&lt;&#65;z&quot;'/>",        "x&y<Az\"" },
        { utf8 ("<a v=\"&#x1F3B9; Caf\xc3\xa9&apos;\"/>"), utf8 ("\xf0\x9f\x8e\xb9 Caf\xc3\xa9'") },
        { "<a v=\"" + many + "\"/>",                  juce::String::repeatedString ("&Ab", 50000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substring (0, 80));
        const auto root = readHostXml (c.text);
        ASSERT_TRUE (root) << root.getReason();
        EXPECT_EQ ((*root)->getStringAttribute ("v"), c.value);
    }
}

// JUCE's writer, mended as its parser is: an element after text keeps
// single-line output (it used to write a null line break there and end the
// process), and a document read here is written back in either form.
TEST (HostTextFile, DocumentsWithTextBeforeElementsAreWrittenBack)
{
    const juce::String documents[] = {
        "<a>note<b><c/></b></a>",
        "<a>x<b y=\"1\">z<c><d/></c></b>tail<e>f<g><h/></g></e></a>",
        "<KNOWNPLUGINS><PLUGIN name=\"A\" uid=\"1\">note<X a=\"1\"><Y/></X></PLUGIN></KNOWNPLUGINS>",
    };
    const auto format = juce::XmlElement::TextFormat().withoutHeader();

    for (const auto& text : documents)
    {
        SCOPED_TRACE (text);
        const auto root = parseHostXml (text);
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->toString (format.singleLine()), text);

        const auto written = root->toString (format);
        const auto readBack = parseHostXml (written);
        ASSERT_NE (readBack, nullptr) << written;
        EXPECT_TRUE (readBack->isEquivalentTo (root.get(), false)) << written;
    }
}

//==============================================================================
TEST (HostTextFile, ReplacesAFileWhole)
{
    testing_support::TempHome home;
    const auto folder = home.home().getChildFile ("Host");
    const auto target = folder.getChildFile ("list.txt");

    // The folder is made on the way.
    ASSERT_TRUE (replaceFileWhole (target, juce::String ("a longer first version\n")));
    EXPECT_EQ (stringOf (bytesOf (target)), "a longer first version\n");

    ASSERT_TRUE (replaceFileWhole (target, utf8 ("Caf\xc3\xa9\n")));
    EXPECT_EQ (stringOf (bytesOf (target)), "Caf\xc3\xa9\n");

    const std::string binary ("\0\xff\n\x01", 4);
    ASSERT_TRUE (replaceFileWhole (target, binary.data(), binary.size()));
    EXPECT_EQ (stringOf (bytesOf (target)), binary);

    // Found by fuzzing: text that starts with U+FEFF lost it when read back.
    const auto startsWithMark = utf8 ("\xef\xbb\xbf# not a comment\n");
    ASSERT_TRUE (replaceFileWhole (target, startsWithMark));
    EXPECT_EQ (testing_support::valueOf (readTextFile (target)), startsWithMark);

    ASSERT_TRUE (replaceFileWhole (target, nullptr, 0));
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getSize(), 0);

    EXPECT_EQ (namesIn (folder), juce::StringArray ("list.txt"));
}

TEST (HostTextFile, AFailedReplacementLeavesTheOldFileAndNoTemporary)
{
    testing_support::TempHome home;
    const auto folder = home.home().getChildFile ("Host");
    const auto target = folder.getChildFile ("list.txt");
    ASSERT_TRUE (replaceFileWhole (target, juce::String ("the old list\n")));

    const std::string large (64 * 1024, 'x');
    {
        // The disk refuses the bytes part way through, as when it is full.
        testing_support::FileSizeLimit limit (1000);
        EXPECT_FALSE (replaceFileWhole (target, large.data(), large.size()));
        EXPECT_FALSE (replaceFileWhole (target, large.data(), 1001));
    }

    EXPECT_EQ (stringOf (bytesOf (target)), "the old list\n");
    EXPECT_EQ (namesIn (folder), juce::StringArray ("list.txt"));

    // A folder in the target's place stays as it is.
    const auto directory = folder.getChildFile ("folder.txt");
    ASSERT_TRUE (directory.getChildFile ("inside.txt").create());
    EXPECT_FALSE (replaceFileWhole (directory, juce::String ("text")));
    EXPECT_TRUE (directory.getChildFile ("inside.txt").existsAsFile());

    // A regular file where the target's folder should be.
    EXPECT_FALSE (replaceFileWhole (target.getChildFile ("below.txt"), juce::String ("text")));
    EXPECT_EQ (stringOf (bytesOf (target)), "the old list\n");

    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "folder.txt", "list.txt" }));

    // A folder that takes no new files: the temporary file cannot be made.
    testing_support::ImmutableFlag frozen (folder);

    if (! frozen.isApplied())
        GTEST_SKIP() << "this file system cannot make a folder immutable";

    EXPECT_FALSE (replaceFileWhole (target, juce::String ("new")));
    EXPECT_EQ (stringOf (bytesOf (target)), "the old list\n");
}

// The temporary file has a short name of its own: a target whose name is as
// long as a file name may be (255 bytes) is replaced like any other.
TEST (HostTextFile, ReplacesTargetsWithTheLongestNames)
{
    testing_support::TempHome home;
    const auto folder = home.home().getChildFile ("Images");

    const juce::String names[] = {
        juce::String::repeatedString ("n", 251) + ".jpg",
        juce::String::repeatedString (utf8 ("\xc3\xa9"), 125) + ".jpeg",
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.length());
        ASSERT_EQ (name.getNumBytesAsUTF8(), 255u);
        const auto target = folder.getChildFile (name);

        ASSERT_TRUE (replaceFileWhole (target, juce::String ("first")));
        ASSERT_TRUE (replaceFileWhole (target, juce::String ("second")));
        EXPECT_EQ (stringOf (bytesOf (target)), "second");
    }

    EXPECT_EQ (namesIn (folder).size(), 2);

    // One byte more is more than the file system takes.
    EXPECT_FALSE (replaceFileWhole (folder.getChildFile (juce::String::repeatedString ("n", 256)), juce::String ("x")));
    EXPECT_EQ (namesIn (folder).size(), 2);
}

// A caller's check just before the rename can still call the replacement off;
// a file the user may not write is refused. Either way nothing changes.
TEST (HostTextFile, ReplacementCalledOffOrRefusedChangesNothing)
{
    testing_support::TempHome home;
    const auto folder = home.home().getChildFile ("Host");
    const auto target = folder.getChildFile ("list.txt");
    ASSERT_TRUE (replaceFileWhole (target, juce::String ("the old list\n")));

    int checks = 0;
    const auto calledOff = replaceFileWhole (target, "new", 3, [&]
    {
        ++checks;
        EXPECT_EQ (namesIn (folder).size(), 2) << "the new file waits beside the old one";
        return false;
    });
    EXPECT_EQ (calledOff.outcome, FileWriteResult::changedMeanwhile);
    EXPECT_EQ (checks, 1);

    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0444), 0);
    EXPECT_EQ (replaceFileWhole (target, juce::String ("new")).outcome, FileWriteResult::readOnly);

    EXPECT_EQ (stringOf (bytesOf (target)), "the old list\n");
    EXPECT_EQ (namesIn (folder), juce::StringArray ("list.txt"));

    // A pipe is not a file to replace (nor to open: that could block).
    const auto pipe = folder.getChildFile ("pipe.txt");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_FALSE (isRegularFile (pipe));
    EXPECT_EQ (replaceFileWhole (pipe, juce::String ("text")).outcome, FileWriteResult::failed);
    EXPECT_FALSE (readFileBytes (pipe));
}

namespace
{
// Three folders of a temporary home: one on a read-only file system, one on
// a full one, and a plain one.
class FolderFaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (replaceFileWhole (readOnly.getChildFile ("old.txt"), juce::String ("old")));
        readOnlyMount.emplace (readOnly, testing_support::FaultyFolder::Fault::readOnly);
        fullMount.emplace (full, testing_support::FaultyFolder::Fault::full);
        ASSERT_TRUE (readOnlyMount->isMade()) << readOnlyMount->problem;
        ASSERT_TRUE (fullMount->isMade()) << fullMount->problem;
    }

    testing_support::TempHome home;
    const juce::File readOnly = home.home().getChildFile ("ReadOnly");
    const juce::File full = home.home().getChildFile ("Full");
    const juce::File plain = home.home().getChildFile ("Plain");
    std::optional<testing_support::FaultyFolder> readOnlyMount, fullMount;
};
}

// A write the system refuses says why, in the system's words: a read-only
// file system, a full disk, a size limit, a file without write permission, a
// folder in the way.
TEST_F (FolderFaultsTest, AWriteThatFailsCarriesTheSystemsReason)
{
    ASSERT_TRUE (replaceFileWhole (plain.getChildFile ("locked.txt"), juce::String ("old")));
    ASSERT_EQ (::chmod (plain.getChildFile ("locked.txt").getFullPathName().toRawUTF8(), 0444), 0);
    ASSERT_TRUE (plain.getChildFile ("folder.txt").createDirectory());

    const std::string large (256 * 1024, 'x');
    const auto write = [&large] (const juce::File& file) { return replaceFileWhole (file, large.data(), large.size()); };
    const auto create = [&large] (const juce::File& file) { return createFileWhole (file, large.data(), 1); };

    const struct { const char* name; std::function<FileWriteResult()> write; FileWriteResult::Outcome outcome; const char* reason; } cases[] = {
        { "replacing on a read-only file system", [&] { return write (readOnly.getChildFile ("old.txt")); }, FileWriteResult::readOnly, "Read-only file system" },
        { "a new file on a read-only file system", [&] { return write (readOnly.getChildFile ("new.txt")); }, FileWriteResult::failed, "Read-only file system" },
        { "creating on a read-only file system", [&] { return create (readOnly.getChildFile ("picture.jpg")); }, FileWriteResult::failed, "Read-only file system" },
        { "a full disk", [&] { return write (full.getChildFile ("list.txt")); }, FileWriteResult::failed, "No space left on device" },
        { "a picture on a full disk", [&] { return create (full.getChildFile ("big.jpg")); }, FileWriteResult::failed, "No space left on device" },
        { "a file without write permission", [&] { return write (plain.getChildFile ("locked.txt")); }, FileWriteResult::readOnly, "Permission denied" },
        { "a folder in the file's place", [&] { return write (plain.getChildFile ("folder.txt")); }, FileWriteResult::failed, "Is a directory" },
        { "a file in the folder's place", [&] { return write (plain.getChildFile ("locked.txt/below.txt")); }, FileWriteResult::failed, "Not a directory" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = c.write();
        EXPECT_EQ (result.outcome, c.outcome);
        EXPECT_EQ (describeWriteFailure (result.systemError), " (" + juce::String (c.reason) + ")");
    }

    {
        testing_support::FileSizeLimit limit (1000);
        EXPECT_EQ (describeSystemError (write (plain.getChildFile ("new.txt")).systemError), "File too large");
    }

    EXPECT_EQ (describeWriteFailure (replaceFileWhole (plain.getChildFile ("fine.txt"), juce::String ("new")).systemError), "");
    EXPECT_EQ (stringOf (bytesOf (readOnly.getChildFile ("old.txt"))), "old");
    EXPECT_EQ (namesIn (full), juce::StringArray ("filler"));
}

// A folder's trial write leaves nothing behind and says why a folder takes
// no file; a missing folder is made.
TEST_F (FolderFaultsTest, ATrialWriteFindsAFolderThatTakesNoFile)
{
    ASSERT_TRUE (plain.getChildFile ("a file").create());

    const struct { const char* name; juce::File folder; const char* reason; } cases[] = {
        { "a folder that takes files", plain, "" },
        { "a missing folder, made", plain.getChildFile ("Images/Favorites"), "" },
        { "a read-only file system", readOnly, "Read-only file system" },
        { "a missing folder on a read-only file system", readOnly.getChildFile ("Images"), "Read-only file system" },
        { "a full disk", full, "No space left on device" },
        { "a file in the folder's place", plain.getChildFile ("a file"), "Not a directory" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tried = tryWritingIn (c.folder);
        EXPECT_EQ (tried.getReason(), juce::String (c.reason));
        EXPECT_EQ ((bool) tried, juce::String (c.reason).isEmpty());
    }

    EXPECT_EQ (namesIn (plain), juce::StringArray ({ "Images", "a file" }));
    EXPECT_EQ (namesIn (plain.getChildFile ("Images/Favorites")), juce::StringArray());
    EXPECT_EQ (namesIn (full), juce::StringArray ("filler"));
    EXPECT_EQ (namesIn (readOnly), juce::StringArray ("old.txt"));
}

// A link whose file is missing gets its file made where it points; the link
// stays a link.
TEST (HostTextFile, ADanglingLinkGetsItsFile)
{
    testing_support::TempHome home;
    const auto real = home.home().getChildFile ("dotfiles/list.txt");
    const auto link = home.home().getChildFile ("Host/list.txt");
    ASSERT_TRUE (link.getParentDirectory().createDirectory());
    ASSERT_TRUE (real.createSymbolicLink (link, false));

    ASSERT_TRUE (replaceFileWhole (link, juce::String ("made\n")));
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (stringOf (bytesOf (real)), "made\n");
}

// What a killed write leaves behind goes; nothing else does, not even a name
// that only looks like one.
TEST (HostTextFile, RemovesOnlyStaleTemporaryFiles)
{
    testing_support::TempHome home;
    const auto folder = home.home().getChildFile ("Host");
    ASSERT_TRUE (folder.createDirectory());

    const char* const stale[] = { ".vtmp-0123456789abcdef", ".vtmp-ffffffffffffffff" };
    const char* const others[] = { ".vtmp-0123456789ABCDEF", ".vtmp-0123", ".vtmp-0123456789abcdef0",
                                   "x.vtmp-0123456789abcdef", "list.txt" };

    for (auto* name : stale)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("half"));

    for (auto* name : others)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("keep"));

    // A folder, and a link to a file elsewhere, with such a name are not ours.
    ASSERT_TRUE (folder.getChildFile (".vtmp-aaaaaaaaaaaaaaaa").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("list.txt").createSymbolicLink (folder.getChildFile (".vtmp-bbbbbbbbbbbbbbbb"), false));

    EXPECT_TRUE (removeStaleTemporaryFiles (folder));
    EXPECT_TRUE (removeStaleTemporaryFiles (home.home().getChildFile ("Missing")));

    juce::StringArray expected (others, (int) std::size (others));
    expected.addArray ({ ".vtmp-aaaaaaaaaaaaaaaa", ".vtmp-bbbbbbbbbbbbbbbb" });
    expected.sort (false);
    EXPECT_EQ (namesIn (folder), expected);

    // A folder that cannot be read through is reported, never thrown.
    EXPECT_FALSE (removeStaleTemporaryFiles (folder.getChildFile ("list.txt")));
}

// Folders the tool creates are made one level at a time, with their parent
// synced after each; what is there already stays, and a file in the way fails.
TEST (HostTextFile, CreatesFoldersOnTheWay)
{
    testing_support::TempHome home;
    const auto deep = home.home().getChildFile ("a/b/c");

    EXPECT_TRUE (createFolderSynced (deep));
    EXPECT_TRUE (deep.isDirectory());
    EXPECT_TRUE (createFolderSynced (deep));

    const auto file = home.write ("file", "not a folder");
    EXPECT_FALSE (createFolderSynced (file.getChildFile ("d")));
    EXPECT_FALSE (createFolderSynced (file));
    EXPECT_EQ (file.loadFileAsString(), "not a folder");
}
