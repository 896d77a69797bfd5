/*
 * Drives the favorites parser from load to save against real files in a temporary home folder, and
 * checks which favorites are listed as needing a picture, which already have one, and how new
 * thumbnails get back into the list. The usual path is writeList, loadFavoritesFile,
 * getPresetsNeedingThumbnails, setThumbnail and saveChanges, followed by a look at the bytes or
 * the parsed document left on disk. To play a host that edits the list during a run, tests rewrite
 * the file between load and save or from the beforeReading and beforeReplacing hooks. The final
 * test calls mergeWriteBacks on documents in memory, without files.
 */
#include "run/FavoritesParser.h"
#include "TestSupport.h"
#include "Bytes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::bytesOf;
using testing_support::sameBytes;
using testing_support::writeBytes;
using testing_support::listDocument;

namespace
{
// Sets a favorite's thumbnail as a run does: on its element, and remembered
// for the save.
void setThumbnail (FavoritesParser& parser, const FavoritesParser::PresetEntry& entry, const juce::String& image)
{
    // Both steps are needed. The attribute changes the loaded document, while the write-back gives
    // saveChanges something to write and is what a merge works from when the host changed the
    // file. With the attribute alone the save reports unchanged, as
    // SaveLeavesAListWithoutThumbnailsAlone shows.
    entry.xmlElement->setAttribute ("image", image);
    // The path and the two indices say where the favorite stood when the list was loaded. The
    // optional fifth value, the picture that a new one replaces, is left out here, so a usable
    // picture that the host sets meanwhile is kept.
    parser.addWriteBack ({ entry.presetPath, entry.groupIndex, entry.presetIndex, image });
}

// One favorite that should be returned. A case gives them in document order, because the test
// compares by position.
struct ExpectedEntry
{
    juce::String presetPath;
    // The image attribute as the list spells it: ~ stays unexpanded, and a missing or differently
    // spelled attribute gives an empty string. {home} is filled in just before the comparison.
    juce::String thumbnailPath;
    // Counts the vrnhgroup elements directly under the document element, from 0. An element of
    // another name in front, such as <other/>, does not shift it.
    int groupIndex;
    // Counts the vrnhpreset elements of the group, from 0, including those left out of the result.
    // In group B of the last case B.xml is 0, Done.xml is 1 and D.xml is 2: the <note/> is not
    // counted, but Done.xml is, although it already has a picture.
    int presetIndex;
};

// A list body and the favorites it should yield. An empty expected vector still requires the list
// to load; it only means that nothing in it needs a picture.
struct SelectionCase
{
    const char* name;
    const char* body; // "{home}" stands for the temporary home folder
    std::vector<ExpectedEntry> expected;
};

// The home folder holds "existing.jpg" (a file) and "folder.jpg" (a folder).
const std::vector<SelectionCase> selectionCases {
    { "missing file attribute", "<vrnhgroup><vrnhpreset/></vrnhgroup>", {} },
    { "empty file attribute", "<vrnhgroup><vrnhpreset file=\"\"/></vrnhgroup>", {} },
    { "mxmli in capitals", "<vrnhgroup><vrnhpreset file=\"/p/Pad.MXMLI\"/></vrnhgroup>", {} },
    { "mxmlf with a missing image", "<vrnhgroup><vrnhpreset file=\"/p/Pad.mxmlf\" image=\"{home}/gone.jpg\"/></vrnhgroup>", {} },
    { "plain preset without image", "<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>", { { "/p/Pad.xml", "", 0, 0 } } },
    { "empty image", "<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\" image=\"\"/></vrnhgroup>", { { "/p/Pad.xml", "", 0, 0 } } },
    { "image naming a folder", "<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\" image=\"{home}/folder.jpg\"/></vrnhgroup>",
      { { "/p/Pad.xml", "{home}/folder.jpg", 0, 0 } } },
    { "image naming a missing file", "<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\" image=\"{home}/gone.jpg\"/></vrnhgroup>",
      { { "/p/Pad.xml", "{home}/gone.jpg", 0, 0 } } },
    { "image naming an existing file", "<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>", {} },
    { "image under ~ that exists", "<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\" image=\"~/existing.jpg\"/></vrnhgroup>", {} },
    { "image under ~ that is missing", "<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\" image=\"~/gone.jpg\"/></vrnhgroup>",
      { { "/p/Pad.xml", "~/gone.jpg", 0, 0 } } },
    { "element names in other case", "<VRNHGROUP><VrnhPreset file=\"/p/Pad.xml\"/></VRNHGROUP>", { { "/p/Pad.xml", "", 0, 0 } } },
    { "file attribute in other case", "<vrnhgroup><vrnhpreset File=\"/p/Pad.xml\"/></vrnhgroup>", {} },
    { "image attribute in other case", "<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\" IMAGE=\"{home}/existing.jpg\"/></vrnhgroup>",
      { { "/p/Pad.xml", "", 0, 0 } } },
    { "favorite nested in a favorite",
      "<vrnhgroup><vrnhpreset file=\"/p/Outer.xml\" image=\"{home}/existing.jpg\"><vrnhpreset file=\"/p/Inner.xml\"/></vrnhpreset></vrnhgroup>", {} },
    { "group nested in a group", "<vrnhgroup><vrnhgroup><vrnhpreset file=\"/p/Deep.xml\"/></vrnhgroup></vrnhgroup>", {} },
    { "favorite directly under the document element", "<vrnhpreset file=\"/p/Loose.xml\"/>", {} },
    { "indices across skipped elements",
      "<other/><vrnhgroup name=\"A\"><vrnhpreset file=\"/p/A.xml\"/></vrnhgroup>"
      "<vrnhgroup name=\"B\"><vrnhpreset file=\"/p/B.xml\"/><note/>"
      "<vrnhpreset file=\"/p/Done.xml\" image=\"{home}/existing.jpg\"/><vrnhpreset file=\"/p/D.xml\" image=\"{home}/gone.jpg\"/></vrnhgroup>",
      { { "/p/A.xml", "", 0, 0 }, { "/p/B.xml", "", 1, 0 }, { "/p/D.xml", "{home}/gone.jpg", 1, 2 } } },
};

// GoogleTest builds a new fixture object for each TEST_F, so tests do not see each other's files.
// Cases looped over inside one test do share the folder and have to rewrite or clear what the case
// before left.
class FavoritesParserTest : public ::testing::Test
{
protected:
    juce::File writeList (const juce::String& body, const juce::String& name = "FXFavorites.xml")
    {
        // {home} is filled in first, so the file holds absolute image paths, while an image
        // written as ~/... reaches the parser unchanged. With the default name a looping test
        // rewrites one list instead of adding more, which the counts of files in the list's folder
        // rely on.
        return testing_support::writeHostFile (name, listDocument (body.replace ("{home}", home.home().getFullPathName())));
    }

    // A list of one favorite, loaded, whose favorite then gets a picture: a
    // save has a change to write.
    juce::File loadListWithAChange (FavoritesParser& parser)
    {
        // A function that returns a value cannot use the ASSERT macros, so a failed load is
        // recorded with ADD_FAILURE and the caller still gets the file. The size is checked before
        // front(), which must not be called on an empty vector.
        const auto list = writeList ("<vrnhgroup><vrnhpreset file=\"/p/Hall.xml\"/></vrnhgroup>");
        if (parser.loadFavoritesFile (list) && parser.getPresetsNeedingThumbnails().size() == 1)
            setThumbnail (parser, parser.getPresetsNeedingThumbnails().front(), "/Images/Hall.jpg");
        else
            ADD_FAILURE() << "the list of one favorite did not load";

        return list;
    }

    // Also the folder that ~ in an image attribute leads to: the case with ~/existing.jpg only
    // passes if the parser finds the file written here.
    testing_support::TempHome home;
};
}

TEST_F (FavoritesParserTest, SelectsFavoritesNeedingThumbnails)
{
    // The content is plain text, not a picture. For the selection it is enough that a file is
    // there.
    home.write ("existing.jpg", "jpeg");
    // A folder at the image's path must not pass for a picture, so the parser has to ask for a
    // file and not merely whether something exists there.
    home.home().getChildFile ("folder.jpg").createDirectory();
    const auto homePath = home.home().getFullPathName();

    for (const auto& c : selectionCases)
    {
        SCOPED_TRACE (c.name);

        FavoritesParser parser;
        ASSERT_TRUE (parser.loadFavoritesFile (writeList (c.body)));
        const auto entries = parser.getPresetsNeedingThumbnails();
        // A wrong count ends the test here, because the loop below uses the positions of entries
        // to index c.expected.
        ASSERT_EQ (entries.size(), c.expected.size());

        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& entry = entries[i];
            const auto& expected = c.expected[i];
            EXPECT_EQ (entry.presetPath, expected.presetPath);
            EXPECT_EQ (entry.thumbnailPath, expected.thumbnailPath.replace ("{home}", homePath));
            // This holds for the folder.jpg case too, where something does exist at the path but
            // is no file.
            EXPECT_FALSE (entry.thumbnailExists);
            EXPECT_EQ (entry.groupIndex, expected.groupIndex);
            EXPECT_EQ (entry.presetIndex, expected.presetIndex);
            ASSERT_NE (entry.xmlElement, nullptr);
            // JUCE's hasTagName ignores case, which the case with VrnhPreset needs. Attribute
            // names get no such leniency: File or IMAGE counts as missing.
            EXPECT_TRUE (entry.xmlElement->hasTagName ("vrnhpreset"));
            EXPECT_EQ (entry.xmlElement->getStringAttribute ("file"), expected.presetPath);
        }
    }
}

// The favorites with a usable picture are exactly those of presets that the
// selection above leaves out for their picture, counted the same way.
TEST_F (FavoritesParserTest, ListsTheFavoritesWithAPicture)
{
    home.write ("existing.jpg", "jpeg");
    home.home().getChildFile ("folder.jpg").createDirectory();
    const auto existing = home.home().getChildFile ("existing.jpg").getFullPathName();

    FavoritesParser parser;
    // Seven favorites, chosen so that each reason for being left out occurs: no image, a missing
    // image, a folder as image, an .mxmlf file and no file attribute. Only Done.xml and Also.xml
    // have both a preset and a usable picture.
    ASSERT_TRUE (parser.loadFavoritesFile (writeList (
        "<other/><vrnhgroup name=\"A\"><vrnhpreset file=\"/p/None.xml\"/><vrnhpreset file=\"/p/Done.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
        "<vrnhgroup name=\"B\"><note/><vrnhpreset file=\"/p/Gone.xml\" image=\"{home}/gone.jpg\"/>"
        "<vrnhpreset file=\"/p/Chain.mxmlf\" image=\"{home}/existing.jpg\"/><vrnhpreset file=\"/p/Folder.xml\" image=\"{home}/folder.jpg\"/>"
        "<vrnhpreset image=\"{home}/existing.jpg\"/><vrnhpreset file=\"/p/Also.xml\" image=\"~/existing.jpg\"/></vrnhgroup>")));

    const auto entries = parser.getFavoritesWithThumbnails();
    ASSERT_EQ (entries.size(), 2u);

    // Also.xml is at 4 because <note/> is not counted, while Gone.xml is 0, Chain.mxmlf 1,
    // Folder.xml 2 and the favorite without a file 3. Its image keeps the ~ it was written with.
    const struct { const char* file; juce::String image; int group, position; } expected[] = {
        { "/p/Done.xml", existing, 0, 1 },
        { "/p/Also.xml", "~/existing.jpg", 1, 4 },
    };

    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].presetPath, expected[i].file);
        EXPECT_EQ (entries[i].thumbnailPath, expected[i].image);
        EXPECT_EQ (entries[i].groupIndex, expected[i].group);
        EXPECT_EQ (entries[i].presetIndex, expected[i].position);
        EXPECT_TRUE (entries[i].thumbnailExists);
        EXPECT_FALSE (entries[i].makeAgain);
        ASSERT_NE (entries[i].xmlElement, nullptr);
        EXPECT_EQ (entries[i].xmlElement->getStringAttribute ("file"), expected[i].file);
    }

    // The three are None.xml, Gone.xml and Folder.xml. Chain.mxmlf and the favorite without a file
    // are in neither listing, so the two listings together give five of the seven favorites.
    EXPECT_EQ (parser.getPresetsNeedingThumbnails().size(), 3u);
    // A parser that never loaded a list answers with an empty vector.
    EXPECT_TRUE (FavoritesParser().getFavoritesWithThumbnails().empty());
}

TEST_F (FavoritesParserTest, LoadReplacesOrKeepsTheDocument)
{
    // Walks one parser through its states in order: no document, a loaded one, a refused load that
    // keeps it, and a failed parse that drops it. Each step starts from the state the step before
    // left.
    const auto list = writeList ("<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>");
    FavoritesParser parser;
    EXPECT_TRUE (parser.getPresetsNeedingThumbnails().empty());
    ASSERT_TRUE (parser.loadFavoritesFile (list));

    // A missing file or a folder is not loaded, and the earlier document stays.
    EXPECT_FALSE (parser.loadFavoritesFile (list.getSiblingFile ("Missing.xml")));
    EXPECT_FALSE (parser.loadFavoritesFile (list.getParentDirectory()));
    EXPECT_EQ (parser.getPresetsNeedingThumbnails().size(), 1u);

    // A file that fails to parse drops the earlier document, so nothing is listed or written.
    list.replaceWithText (listDocument ("<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\"/>").dropLastCharacters (20));
    // Read after the list was broken, so that the last check shows the refused save left even an
    // unparsable file as it was.
    const auto unparsable = bytesOf (list);
    EXPECT_FALSE (parser.loadFavoritesFile (list));
    EXPECT_TRUE (parser.getPresetsNeedingThumbnails().empty());
    // With a write-back waiting, the outcome noDocument cannot come from merely having nothing to
    // save.
    parser.addWriteBack ({ "/p/Pad.xml", 0, 0, "/new.jpg" });
    EXPECT_EQ (parser.saveChanges().outcome, FavoritesParser::SaveResult::noDocument);
    EXPECT_EQ (bytesOf (list), unparsable);
}

TEST_F (FavoritesParserTest, SaveAfterTheListWasDeletedWritesNothing)
{
    const auto list = writeList ("<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>");
    FavoritesParser parser;
    ASSERT_TRUE (parser.loadFavoritesFile (list));

    setThumbnail (parser, parser.getPresetsNeedingThumbnails().front(), "/new.jpg");
    // The list goes away after a thumbnail was remembered, so there is a change to write, and
    // still the save must not bring back a list that somebody removed.
    ASSERT_TRUE (list.deleteFile());
    EXPECT_EQ (parser.saveChanges().outcome, FavoritesParser::SaveResult::listGone);
    EXPECT_FALSE (list.exists());
    // The list was alone in its folder, so zero rules out both a list created anew and a temporary
    // file left behind.
    EXPECT_EQ (list.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (FavoritesParserTest, SaveRewritesTheListWithOnlyTheImagesChanged)
{
    home.write ("existing.jpg", "jpeg");
    // Holds things a rewrite could lose: an escaped ampersand, attributes the parser has no use
    // for, a non-ASCII character in UTF-8, and an element with text outside the groups.
    const juce::String body =
        "\t<vrnhgroup name=\"Reverbs &amp; Delays\" colour=\"#ff00ff\">\n"
        "\t\t<vrnhpreset file=\"/p/Hall.xml\" rating=\"5\"/>\n"
        "\t\t<vrnhpreset file=\"/p/Plate.xml\" image=\"{home}/gone.jpg\" note=\"caf\xc3\xa9\"/>\n"
        "\t\t<vrnhpreset file=\"/p/Done.xml\" image=\"{home}/existing.jpg\"/>\n"
        "\t\t<vrnhpreset file=\"/p/Pad.mxmlf\"/>\n"
        "\t</vrnhgroup>\n"
        "\t<settings sort=\"name\"><column width=\"120\">text</column></settings>";
    const auto list = writeList (body);
    // A separate parse from before the save. The new images are set on this copy further down to
    // build the expected document, so the expectation does not depend on the parser's own
    // document.
    const auto original = juce::parseXML (list);

    FavoritesParser parser;
    ASSERT_TRUE (parser.loadFavoritesFile (list));
    auto entries = parser.getPresetsNeedingThumbnails();
    // Hall.xml has no image and Plate.xml names a missing one. Done.xml has its picture and
    // Pad.mxmlf is not listed for its file type, which leaves two.
    ASSERT_EQ (entries.size(), 2u);

    // Neither picture is ever created: the save writes the paths it was given without needing the
    // files.
    const auto hallImage = home.home().getChildFile ("Images/Hall.jpg").getFullPathName();
    const auto plateImage = home.home().getChildFile ("Images/Plate.jpg").getFullPathName();
    setThumbnail (parser, entries[0], hallImage);
    setThumbnail (parser, entries[1], plateImage);
    ASSERT_EQ (parser.saveChanges().outcome, FavoritesParser::SaveResult::saved);

    const auto written = list.loadFileAsString();
    EXPECT_TRUE (written.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n")) << written;
    EXPECT_TRUE (written.contains ("\r\n"));
    // Taking out the CRLF pairs first leaves only line ends that stand alone, so a \n found after
    // that is a bare one. The next line does the same for \r.
    EXPECT_EQ (written.replace ("\r\n", "").indexOfChar ('\n'), -1) << "bare line feed";
    EXPECT_EQ (written.replace ("\r\n", "").indexOfChar ('\r'), -1) << "bare carriage return";

    // Same content as before, except for the two new "image" values.
    auto* group = original->getChildByName ("vrnhgroup");
    // JUCE's parser drops text that is only whitespace, so children 0 and 1 are Hall.xml and
    // Plate.xml in spite of the line breaks between the elements.
    group->getChildElement (0)->setAttribute ("image", hallImage);
    group->getChildElement (1)->setAttribute ("image", plateImage);
    const auto reread = juce::parseXML (list);
    ASSERT_NE (reread, nullptr);
    // The argument false makes the order of attributes count. A new image goes after the existing
    // attributes of Hall.xml, and on Plate.xml the changed one stays between file and note.
    EXPECT_TRUE (reread->isEquivalentTo (original.get(), false)) << written;

    // No temporary file is left beside the list.
    EXPECT_EQ (list.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

namespace
{
juce::String manyFavorites (int count)
{
    // The count sets the size of the list: an element takes 48 bytes plus the digits of its
    // number, so 100 favorites come to 4990 bytes and 1000 to 50890, before the outer tags.
    juce::String body ("<vrnhgroup>");

    for (int i = 0; i < count; ++i)
        body << "<vrnhpreset file=\"/presets/Preset number " << i << ".xml\"/>";

    return body + "</vrnhgroup>";
}
}

// Makes the save fail at three different points, then lets the same parser save again. Each case
// needs the old file intact, no temporary file, and a parser that still knows its thumbnails.
TEST_F (FavoritesParserTest, FailedSaveLeavesTheOldFileByteForByte)
{
    struct Case
    {
        const char* name;
        int favorites;
        rlim_t fileSizeLimit; // 0: the folder is made immutable instead
    };

    // The document of 100 favorites fits the stream's buffer, so its only write
    // is the final flush; the one of 1000 needs several.
    const Case cases[] {
        { "temporary file cannot be created", 100, 0 },
        { "short final write", 100, 1000 },
        { "write error part-way", 1000, 20000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto list = writeList (manyFavorites (c.favorites));
        const auto before = bytesOf (list);
        FavoritesParser parser;
        ASSERT_TRUE (parser.loadFavoritesFile (list));
        // The preset's extension stays in the name: /presets/Preset number 0.xml gets
        // /Images/Preset number 0.xml.jpg, which the check after the second save looks for.
        for (const auto& entry : parser.getPresetsNeedingThumbnails())
            setThumbnail (parser, entry, "/Images/" + entry.presetPath.fromLastOccurrenceOf ("/", false, false) + ".jpg");

        // Takes the save's result converted to bool. It starts as true, so the expectation below
        // can only pass on a save that reported a failure.
        bool saved = true;

        if (c.fileSizeLimit == 0)
        {
            // Lives only in this block. The folder must be writable again before the second save
            // below.
            testing_support::ImmutableFlag immutable (list.getParentDirectory());

            if (! immutable.isApplied())
                GTEST_SKIP() << "this file system cannot make a folder immutable";

            saved = parser.saveChanges();
        }
        else
        {
            // The old list must already be over the limit. The new one, with its images added, is
            // longer still and is then sure to hit it: over 4990 bytes against 1000, or over 50890
            // against 20000.
            ASSERT_GT ((rlim_t) before.getSize(), c.fileSizeLimit);
            // Must end with this block too, or the second save would run into the same limit.
            testing_support::FileSizeLimit limit (c.fileSizeLimit);
            saved = parser.saveChanges();
        }

        EXPECT_FALSE (saved);
        EXPECT_EQ (bytesOf (list), before);
        EXPECT_EQ (list.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
            << "temporary file left behind";

        // Once writing works again the same document is saved.
        ASSERT_TRUE (parser.saveChanges());
        // The thumbnails were remembered before the failed save and are not set again, so finding
        // one here shows that a failure does not forget the write-backs.
        EXPECT_TRUE (list.loadFileAsString().contains ("image=\"/Images/Preset number 0.xml.jpg\""));
    }
}

// Feeds raw bytes to the parser. A list either loads whole, giving its one favorite, or not at
// all, with no document and nothing listed.
TEST_F (FavoritesParserTest, BadInputNeverLoadsGarbage)
{
    const auto valid = listDocument ("<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>");

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool loads;
    };

    // Measures with strlen and so stops at the first NUL. Cases that contain NULs are built by the
    // helpers below, which carry an explicit length.
    const auto text = [] (const char* s) { return juce::MemoryBlock (s, std::strlen (s)); };
    // 4096 times four bytes, 16384 in all. Each group of four starts with a NUL, so the length has
    // to be given to append.
    juce::MemoryBlock binary;
    for (int i = 0; i < 4096; ++i)
        binary.append ("\x00\x9f\x3c\xff", 4);

    // Puts a tail straight after a complete list. The tail is a std::string because that keeps
    // embedded NULs, as in std::string (3, '\0').
    const auto validThen = [&valid] (const std::string& tail)
    {
        juce::MemoryBlock block (valid.toRawUTF8(), valid.getNumBytesAsUTF8());
        block.append (tail.data(), tail.size());
        return block;
    };

    // Writes the byte order mark, then two bytes for each character, one of them zero. That is
    // right for ASCII text only, which the list used here is: the character < becomes 3c 00 in
    // little-endian order and 00 3c in big-endian order.
    const auto utf16 = [] (const juce::String& asciiText, bool bigEndian)
    {
        juce::MemoryBlock block (bigEndian ? "\xfe\xff" : "\xff\xfe", 2);

        // The temporary strings live until the end of the whole append expression, so their data()
        // stays valid while it is copied. The braces with two characters make a string of exactly
        // two bytes, the NUL included.
        for (const auto c : asciiText.toStdString())
            block.append (bigEndian ? std::string { '\0', c }.data() : std::string { c, '\0' }.data(), 2);

        return block;
    };

    // Bytes that are not text fail like an unparsable list, wherever they are;
    // UTF-16 after its byte order mark, and NULs after the document, are read
    // as JUCE's own reader reads them.
    const Case cases[] {
        { "empty file", {}, false },
        { "only whitespace", text ("  \r\n\t"), false },
        { "truncated", text (valid.substring (0, valid.length() / 2).toRawUTF8()), false },
        { "attribute without value", text ("<vrnhfavorites><vrnhgroup><vrnhpreset file/></vrnhgroup></vrnhfavorites>"), false },
        { "unterminated quote", text ("<vrnhfavorites><vrnhgroup><vrnhpreset file=\"/p/Pad.xml/></vrnhgroup></vrnhfavorites>"), false },
        { "unterminated comment", text ("<vrnhfavorites><!-- <vrnhgroup><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup></vrnhfavorites>"), false },
        { "binary noise", binary, false },
        { "Latin-1 text in a value", text ("<vrnhfavorites><vrnhgroup name=\"Caf\xe9s and more\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup></vrnhfavorites>"), false },
        { "Latin-1 text before a quote", text ("<vrnhfavorites><vrnhgroup name=\"Caf\xe9\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup></vrnhfavorites>"), false },
        { "lead byte at the end of the file", text ("<vrnhfavorites><vrnhgroup name=\"\xf0"), false },
        { "lead byte at the end of the text", text ("<vrnhfavorites>text\xf0"), false },
        { "a lone 0xFF", text ("\xff"), false },
        { "valid list, then a lone 0xFF", validThen ("\xff"), false },
        { "valid list ending in a cut-off sequence", validThen ("\xe2\x82"), false },
        { "lead byte followed by ASCII", validThen ("<!-- \xc3" "A -->"), false },
        { "a NUL inside the list", validThen (std::string ("\0", 1) + valid.toStdString()), false },
        { "valid list, then NULs", validThen (std::string (3, '\0')), true },
        { "UTF-16 LE", utf16 (valid, false), true },
        { "UTF-16 BE", utf16 (valid, true), true },
        { "byte order mark and UTF-8 text", text ("\xef\xbb\xbf<vrnhfavorites><vrnhgroup name=\"Caf\xc3\xa9 \xf0\x9f\x8e\xb9\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup></vrnhfavorites>"), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto list = home.hostDirectory().getChildFile ("FXFavorites.xml");
        ASSERT_TRUE (writeBytes (list, c.bytes));

        FavoritesParser parser;
        EXPECT_EQ ((bool) parser.loadFavoritesFile (list), c.loads);
        // Must agree with the result of the load: a refused file may not leave half a document
        // behind.
        EXPECT_EQ (parser.hasDocument(), c.loads);
        // Each list that loads holds just /p/Pad.xml without an image, so one entry shows that the
        // encoding was read correctly and not merely accepted.
        EXPECT_EQ (parser.getPresetsNeedingThumbnails().size(), c.loads ? 1u : 0u);
        // Loading only reads, so the file has to keep its bytes, whether it was accepted or
        // refused.
        EXPECT_TRUE (sameBytes (bytesOf (list), c.bytes));
    }
}

TEST_F (FavoritesParserTest, LoadsAFiftyMegabyteList)
{
    // 50 MB of favorites, one in ten needing a thumbnail.
    home.write ("existing.jpg", "jpeg");
    const auto existing = home.home().getChildFile ("existing.jpg").getFullPathName();
    const juce::String padding (juce::String::repeatedString ("x", 400));
    juce::MemoryOutputStream out;
    // Takes the opening part from listDocument and cuts off its closing tag, so that the favorites
    // can be streamed in and the document closed by hand below.
    out << listDocument ("").upToLastOccurrenceOf ("</vrnhfavorites>", false, false) << "<vrnhgroup>";
    int favorites = 0;

    // The loop stops by size, 52428800 bytes, and not by number, so the total is known only
    // afterwards. Numbers divisible by 10 get no image and are the ones to be found.
    for (; out.getDataSize() < 50 * 1024 * 1024; ++favorites)
        out << "<vrnhpreset file=\"/p/P" << favorites << ".xml\" comment=\"" << padding << "\""
            << (favorites % 10 == 0 ? juce::String() : " image=\"" + existing + "\"") << "/>\n";

    out << "</vrnhgroup></vrnhfavorites>\n";
    const auto list = home.hostDirectory().getChildFile ("FXFavorites.xml");
    // This test writes the list itself instead of through writeList, so it makes the host's folder
    // first.
    list.getParentDirectory().createDirectory();
    ASSERT_TRUE (list.replaceWithData (out.getData(), out.getDataSize()));

    FavoritesParser parser;
    ASSERT_TRUE (parser.loadFavoritesFile (list));
    const auto entries = parser.getPresetsNeedingThumbnails();
    // Rounds up, since favorite 0 already counts: 25 favorites would give 0, 10 and 20, and (25 +
    // 9) / 10 is 3.
    ASSERT_EQ ((int) entries.size(), (favorites + 9) / 10);
    // Everything is in one group, so the index equals the running number. With 25 favorites the
    // last one found would be (24 / 10) * 10, which is 20.
    EXPECT_EQ (entries.back().presetIndex, ((favorites - 1) / 10) * 10);
}

//==============================================================================
namespace
{
// The list a run worked on: Hall, Plate and Pad got thumbnails, Room had one.
const char* const workedOnList =
    "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\"/><vrnhpreset file=\"/p/Plate.xml\" rating=\"3\"/>"
    "<vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
    "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>";

// One change the host makes during a run, and what the save must make of it. The run itself is the
// same in each case: workedOnList with new pictures for Hall, Plate and Pad.
struct MergeCase
{
    const char* name;
    const char* hostList; // the list as the host left it; "" unchanged, nullptr deleted
    FavoritesParser::SaveResult::Outcome outcome;
    // Thumbnails placed in the host's version. It is 0 when the list was unchanged, since nothing
    // had to be merged, and also when the outcome is merged but no worked-on favorite was left;
    // the file then keeps the host's bytes.
    int merged;
    const char* expected; // the list after the save; nullptr: as the host left it, byte for byte
};

// {img} is the folder of the run's thumbnails.
const std::vector<MergeCase> mergeCases {
    { "list unchanged", "", FavoritesParser::SaveResult::saved, 0,
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\" image=\"{img}/Hall.jpg\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\" image=\"{img}/Plate.jpg\"/>"
      "<vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\" image=\"{img}/Pad.jpg\"/></vrnhgroup>" },

    { "favorite added at the top of a group",
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/New.xml\"/><vrnhpreset file=\"/p/Hall.xml\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\"/><vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>",
      FavoritesParser::SaveResult::merged, 3,
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/New.xml\"/><vrnhpreset file=\"/p/Hall.xml\" image=\"{img}/Hall.jpg\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\" image=\"{img}/Plate.jpg\"/>"
      "<vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\" image=\"{img}/Pad.jpg\"/></vrnhgroup>" },

    { "group added in front",
      "<vrnhgroup name=\"Drums\"><vrnhpreset file=\"/p/Kit.xml\"/></vrnhgroup>"
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\"/><vrnhpreset file=\"/p/Plate.xml\" rating=\"3\"/>"
      "<vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>",
      FavoritesParser::SaveResult::merged, 3,
      "<vrnhgroup name=\"Drums\"><vrnhpreset file=\"/p/Kit.xml\"/></vrnhgroup>"
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\" image=\"{img}/Hall.jpg\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\" image=\"{img}/Plate.jpg\"/>"
      "<vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\" image=\"{img}/Pad.jpg\"/></vrnhgroup>" },

    { "worked-on favorite removed",
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\"/>"
      "<vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>",
      FavoritesParser::SaveResult::merged, 2,
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\" image=\"{img}/Hall.jpg\"/>"
      "<vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\" image=\"{img}/Pad.jpg\"/></vrnhgroup>" },

    { "favorites reordered",
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\"/><vrnhpreset file=\"/p/Hall.xml\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>",
      FavoritesParser::SaveResult::merged, 3,
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\" image=\"{img}/Plate.jpg\"/>"
      "<vrnhpreset file=\"/p/Hall.xml\" image=\"{img}/Hall.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\" image=\"{img}/Pad.jpg\"/></vrnhgroup>" },

    { "host set a picture on a worked-on favorite",
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\" image=\"{home}/existing.jpg\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\"/><vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>",
      FavoritesParser::SaveResult::merged, 2,
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\" image=\"{home}/existing.jpg\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\" image=\"{img}/Plate.jpg\"/>"
      "<vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\" image=\"{img}/Pad.jpg\"/></vrnhgroup>" },

    { "host set a picture that does not exist",
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\" image=\"{home}/gone.jpg\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\"/><vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>",
      FavoritesParser::SaveResult::merged, 3,
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\" image=\"{img}/Hall.jpg\"/>"
      "<vrnhpreset file=\"/p/Plate.xml\" rating=\"3\" image=\"{img}/Plate.jpg\"/>"
      "<vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>"
      "<vrnhgroup name=\"Synths\"><vrnhpreset file=\"/p/Pad.xml\" image=\"{img}/Pad.jpg\"/></vrnhgroup>" },

    { "every worked-on favorite removed",
      "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Room.xml\" image=\"{home}/existing.jpg\"/></vrnhgroup>",
      FavoritesParser::SaveResult::merged, 0, nullptr },

    { "list deleted", nullptr, FavoritesParser::SaveResult::listGone, 0, nullptr },

    { "list made unparsable", "<vrnhgroup name=\"Reverbs\"><vrnhpreset file=\"/p/Hall.xml\"",
      FavoritesParser::SaveResult::listUnparsable, 0, nullptr },
};
}

// The host changes a list while a run works on it: the save carries the run's
// thumbnails into the list as the host left it.
TEST_F (FavoritesParserTest, SaveMergesTheRunIntoTheListAsTheHostLeftIt)
{
    // Makes {home}/existing.jpg a usable picture, which a merge must keep. {home}/gone.jpg is
    // never written, so a favorite naming it still takes the run's thumbnail.
    home.write ("existing.jpg", "jpeg");
    const auto images = home.home().getChildFile ("Images").getFullPathName();
    const auto fill = [&] (const char* body)
    {
        return listDocument (juce::String (body).replace ("{img}", images).replace ("{home}", home.home().getFullPathName()));
    };

    for (const auto& c : mergeCases)
    {
        SCOPED_TRACE (c.name);

        const auto list = writeList (workedOnList);
        FavoritesParser parser;
        ASSERT_TRUE (parser.loadFavoritesFile (list));

        // Yields Hall, Plate and Pad; Room already has a picture. /p/Hall.xml gets Hall.jpg in the
        // images folder, the name the expected lists spell as {img}/Hall.jpg.
        for (const auto& entry : parser.getPresetsNeedingThumbnails())
            setThumbnail (parser, entry, images + "/" + juce::File (entry.presetPath).getFileNameWithoutExtension() + ".jpg");

        // The null pointer has to be ruled out before *c.hostList is read. An empty string falls
        // through both branches and leaves the file as it was loaded, which must end in saved and
        // not in merged.
        if (c.hostList == nullptr)
        {
            ASSERT_TRUE (list.deleteFile());
        }
        else if (*c.hostList != 0)
        {
            ASSERT_TRUE (list.replaceWithText (fill (c.hostList)));
        }

        // Taken after the host's change and before the save, as the cases without an expected list
        // compare with what the host wrote, not with what the parser loaded.
        const auto hostBytes = bytesOf (list);
        const auto result = parser.saveChanges();
        EXPECT_EQ (result.outcome, c.outcome);
        EXPECT_EQ (result.mergedCount, c.merged);

        if (c.hostList == nullptr)
            EXPECT_FALSE (list.exists());
        else if (c.expected == nullptr)
            EXPECT_TRUE (sameBytes (bytesOf (list), hostBytes));
        else // byte for byte what saving the expected document gives
            EXPECT_EQ (list.loadFileAsString(), juce::parseXML (fill (c.expected))->toString());

        // Also checked for the refused saves: they must not leave a temporary file either, and a
        // deleted list must leave its folder empty.
        EXPECT_EQ (list.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories),
                   c.hostList == nullptr ? 0 : 1) << "temporary file left behind";
    }
}

// A list that got no thumbnail is never rewritten: its layout stays the
// host's, and no host edit can be lost while it is written.
TEST_F (FavoritesParserTest, SaveLeavesAListWithoutThumbnailsAlone)
{
    // JUCE writes attributes in double quotes, so the single quotes here make sure that a rewrite
    // would change the bytes.
    const auto list = testing_support::writeHostFile ("FXFavorites.xml", "<vrnhfavorites>\n\t<vrnhgroup><vrnhpreset file='/p/Pad.xml'/></vrnhgroup>\n</vrnhfavorites>");
    const auto before = bytesOf (list);
    const auto modified = list.getLastModificationTime();

    FavoritesParser parser;
    ASSERT_TRUE (parser.loadFavoritesFile (list));
    // Changes the element without calling addWriteBack. A change that exists only in memory must
    // not set off a save.
    parser.getPresetsNeedingThumbnails().front().xmlElement->setAttribute ("image", "/only/in/memory.jpg");

    const auto result = parser.saveChanges();
    EXPECT_EQ (result.outcome, FavoritesParser::SaveResult::unchanged);
    // Having nothing to write counts as success, unlike the other outcomes that leave the file
    // alone.
    EXPECT_TRUE (result.succeeded());
    EXPECT_TRUE (sameBytes (bytesOf (list), before));
    // The time of change would reveal a rewrite that happened to give the same bytes.
    EXPECT_EQ (list.getLastModificationTime(), modified);
}

// The host saves the list after the save read it and before the new list
// replaces it: the save notices just before the rename and merges into the
// host's version instead; a host that saves at every try wins, and the save
// fails with the list as the host wrote it last.
TEST_F (FavoritesParserTest, HostSaveJustBeforeTheRenameIsMergedAgain)
{
    // Builds the host's version from the files it has added so far. Added favorites go at the end,
    // so Hall.xml stays the first child, which the expected document below relies on.
    const auto hostList = [] (const juce::StringArray& added)
    {
        juce::String body ("<vrnhgroup><vrnhpreset file=\"/p/Hall.xml\"/><vrnhpreset file=\"/p/Plate.xml\"/>");

        for (const auto& file : added)
            body << "<vrnhpreset file=\"" << file << "\"/>";

        return listDocument (body + "</vrnhgroup>");
    };

    struct Case
    {
        const char* name;
        bool hostSavedBefore;    // the first try merges already
        // On how many tries the host saves just before the rename. The save gives up after three
        // tries, so 3 stands for a host that is faster each time.
        int hostSavesBeforeRename;
        FavoritesParser::SaveResult::Outcome outcome;
    };

    const Case cases[] = {
        { "own document, one host save", false, 1, FavoritesParser::SaveResult::merged },
        { "merged document, one host save", true, 1, FavoritesParser::SaveResult::merged },
        { "merged document, two host saves", true, 2, FavoritesParser::SaveResult::merged },
        { "a host save before every rename", false, 3, FavoritesParser::SaveResult::keptChanging },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto list = testing_support::writeHostFile ("FXFavorites.xml", hostList ({}));
        FavoritesParser parser;
        ASSERT_TRUE (parser.loadFavoritesFile (list));
        setThumbnail (parser, parser.getPresetsNeedingThumbnails().front(), "/Images/Hall.jpg");

        // Grows with each host save, so a later version holds the earlier additions too and the
        // final comparison can ask for all of them.
        juce::StringArray added;

        if (c.hostSavedBefore)
        {
            added.add ("/p/Early.xml");
            // The null line ending makes JUCE write the text as it stands instead of converting it
            // to CRLF. The comparison with hostList (added) after a failed save needs the exact
            // text.
            ASSERT_TRUE (list.replaceWithText (hostList (added), false, false, nullptr));
        }

        int tries = 0;
        parser.beforeReplacing = [&]
        {
            // The counter goes up before the name is built, so the first host save adds Late1.xml.
            // Once the host has had its saves the hook does nothing and the rename can go ahead.
            if (tries++ < c.hostSavesBeforeRename)
            {
                added.add ("/p/Late" + juce::String (tries) + ".xml");
                ASSERT_TRUE (list.replaceWithText (hostList (added), false, false, nullptr));
            }
        };

        const auto result = parser.saveChanges();
        EXPECT_EQ (result.outcome, c.outcome);
        // One host save takes two tries, the second undisturbed; two take three. With three the
        // last allowed try is disturbed as well, so the count stays at 3 and the save gives up.
        EXPECT_EQ (tries, juce::jmin (c.hostSavesBeforeRename + 1, 3));

        if (c.outcome == FavoritesParser::SaveResult::keptChanging)
        {
            EXPECT_EQ (list.loadFileAsString(), hostList (added));
            EXPECT_EQ (describeFailedSave (result, list),
                       "ERROR: Could not save favorites list, Verrin Host kept changing it: " + list.getFullPathName());
        }
        else
        {
            // Every host edit is there, and the run's thumbnail too.
            auto expected = juce::parseXML (hostList (added));
            expected->getChildByName ("vrnhgroup")->getChildElement (0)->setAttribute ("image", "/Images/Hall.jpg");
            EXPECT_EQ (list.loadFileAsString(), expected->toString());
            // The count belongs to the try that succeeded and is not added up over the tries, so
            // one thumbnail gives 1 even after two repeated merges.
            EXPECT_EQ (result.mergedCount, 1);
        }

        EXPECT_EQ (list.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
            << "temporary file left behind";
    }
}

// The host rewrites the list in place while the save reads it: a half-written
// list is read again after a pause, and the run's thumbnail goes into the
// host's finished list; a list still half written after three reads is left
// as the host wrote it and reported.
TEST_F (FavoritesParserTest, ListCaughtWhileTheHostWritesItIsReadAgain)
{
    // New.xml is missing from the list the parser loaded. Finding it after the save shows that the
    // thumbnail went into the host's list and not the loaded document over it.
    const auto whole = listDocument ("<vrnhgroup><vrnhpreset file=\"/p/Hall.xml\"/><vrnhpreset file=\"/p/New.xml\"/></vrnhgroup>");
    const auto half = whole.substring (0, whole.length() / 2);

    const struct { const char* name; int halfReads; FavoritesParser::SaveResult::Outcome outcome; } cases[] = {
        { "half written at the first read",   1, FavoritesParser::SaveResult::merged },
        { "half written at two reads",        2, FavoritesParser::SaveResult::merged },
        { "half written at every read",       3, FavoritesParser::SaveResult::listUnparsable },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FavoritesParser parser;
        const auto list = loadListWithAChange (parser);

        int reads = 0;
        // Set after the list was loaded, so only the reads of the save are counted. The hook
        // rewrites the file before each read: with halfReads at 1 the first read finds the half
        // list and the second the whole one.
        parser.beforeReading = [&]
        {
            ASSERT_TRUE (list.replaceWithText (++reads <= c.halfReads ? half : whole, false, false, nullptr));
        };

        const auto result = parser.saveChanges();
        EXPECT_EQ (result.outcome, c.outcome);
        // One read more than the half-written ones, and at most three: 2, 3 and 3 for the three
        // cases.
        EXPECT_EQ (reads, juce::jmin (c.halfReads + 1, 3));

        if (c.outcome == FavoritesParser::SaveResult::merged)
        {
            auto expected = juce::parseXML (whole);
            expected->getChildByName ("vrnhgroup")->getChildElement (0)->setAttribute ("image", "/Images/Hall.jpg");
            EXPECT_EQ (list.loadFileAsString(), expected->toString());
        }
        else
        {
            // The last half-written text stays as it is. The save may not replace what it could
            // not read, even though it has a thumbnail to write.
            EXPECT_EQ (list.loadFileAsString(), half);
            EXPECT_EQ (describeFailedSave (result, list),
                       "ERROR: Could not save favorites list, it no longer parses: " + list.getFullPathName()
                           + ": unmatched tags");
        }
    }
}

// A list that the host left as no text, or as text that is no XML, is not
// written, and the error line says why.
TEST_F (FavoritesParserTest, UnparsableListAtSaveIsReportedWithItsReason)
{
    // The first row is text with unclosed elements. The second is a little-endian UTF-16 byte
    // order mark and a single code unit, D83C, the first half of a surrogate pair without its
    // second, so it fails before any XML is parsed.
    const struct { const char* name; std::string bytes; const char* reason; } cases[] = {
        { "no XML",  "<vrnhfavorites><vrnhgroup>", "unmatched tags" },
        { "no text", "\xff\xfe\x3c\xd8",          "not UTF-8 or UTF-16 text" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FavoritesParser parser;
        const auto list = loadListWithAChange (parser);
        ASSERT_TRUE (list.replaceWithData (c.bytes.data(), c.bytes.size()));

        const auto result = parser.saveChanges();
        EXPECT_EQ (result.outcome, FavoritesParser::SaveResult::listUnparsable);
        EXPECT_EQ (describeFailedSave (result, list),
                   "ERROR: Could not save favorites list, it no longer parses: " + list.getFullPathName() + ": " + c.reason);
    }
}

// A save replaces the list's content, never what the list is: a symbolic link
// stays a link and its file gets the thumbnails, a private list stays private,
// the owner stays, and a list the user made read-only is not written at all.
TEST_F (FavoritesParserTest, SaveKeepsTheListsIdentity)
{
    enum class Kind { symbolicLink, linkToALink, private600, otherOwner, readOnly };

    struct Case
    {
        const char* name;
        Kind kind;
    };

    const Case cases[] = {
        { "symbolic link into another folder", Kind::symbolicLink },
        { "link to a link", Kind::linkToALink },
        { "mode 600", Kind::private600 },
        { "another user's list", Kind::otherOwner },
        { "read-only", Kind::readOnly },
    };

    const auto linked = home.home().getChildFile ("dotfiles/verrin/FXFavorites.xml");
    const auto body = listDocument ("<vrnhgroup><vrnhpreset file=\"/p/Pad.xml\"/></vrnhgroup>");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Earlier cases leave links, a foreign owner or changed permissions behind, so both
        // folders are removed and each case starts with a plain new file.
        home.hostDirectory().deleteRecursively();
        linked.getParentDirectory().deleteRecursively();

        auto list = testing_support::writeHostFile ("FXFavorites.xml", body);
        // The file that holds the content. It differs from list only in the two link cases, and
        // the checks below use that difference to tell whether list should still be a link.
        auto real = list;
        const auto path = [] (const juce::File& f) { return f.getFullPathName().toStdString(); };

        switch (c.kind)
        {
            case Kind::symbolicLink:
            case Kind::linkToALink:
                ASSERT_TRUE (list.deleteFile());
                ASSERT_TRUE (linked.getParentDirectory().createDirectory());
                ASSERT_TRUE (linked.replaceWithText (body));
                real = linked;

                if (c.kind == Kind::symbolicLink)
                {
                    ASSERT_EQ (::symlink (path (linked).c_str(), path (list).c_str()), 0);
                }
                else
                {
                    // Relative links, each from its own folder.
                    const auto middle = linked.getParentDirectory().getSiblingFile ("Middle.xml");
                    // A relative link is resolved from the folder it is in. Middle.xml lies in
                    // dotfiles, so verrin/FXFavorites.xml leads to
                    // dotfiles/verrin/FXFavorites.xml, and the list's own link is worked out from
                    // the host's folder.
                    ASSERT_EQ (::symlink ("verrin/FXFavorites.xml", path (middle).c_str()), 0);
                    ASSERT_EQ (::symlink (middle.getRelativePathFrom (list.getParentDirectory()).toRawUTF8(), path (list).c_str()), 0);
                }
                break;

            case Kind::private600:  ASSERT_EQ (::chmod (path (list).c_str(), 0600), 0); break;
            // Giving a file to another owner takes root rights, so this case needs them. Owner and
            // group get different numbers, so that a mix-up of the two would show.
            case Kind::otherOwner:  ASSERT_EQ (::chown (path (list).c_str(), 1234, 5678), 0); ASSERT_EQ (::chmod (path (list).c_str(), 0640), 0); break;
            case Kind::readOnly:    ASSERT_EQ (::chmod (path (list).c_str(), 0444), 0); break;
        }

        // Recorded after the switch has set up permissions and owner, as these are the values that
        // have to survive the save.
        struct stat before {};
        ASSERT_EQ (::stat (path (real).c_str(), &before), 0);
        const auto original = bytesOf (real);

        FavoritesParser parser;
        ASSERT_TRUE (parser.loadFavoritesFile (list));
        setThumbnail (parser, parser.getPresetsNeedingThumbnails().front(), "/Images/Pad.jpg");
        const auto result = parser.saveChanges();

        // stat follows links and describes the real file, while lstat describes the entry at the
        // list's own path. Both are needed to see that the link is still a link and that its
        // target was the file replaced.
        struct stat after {}, link {};
        ASSERT_EQ (::stat (path (real).c_str(), &after), 0);
        ASSERT_EQ (::lstat (path (list).c_str(), &link), 0);
        EXPECT_EQ (S_ISLNK (link.st_mode), real != list);
        // The save puts a new file in place of the old one, so mode, owner and group do not carry
        // over by themselves and have to be set on the new file.
        EXPECT_EQ (after.st_mode, before.st_mode);
        EXPECT_EQ (after.st_uid, before.st_uid);
        EXPECT_EQ (after.st_gid, before.st_gid);

        if (c.kind == Kind::readOnly)
        {
            EXPECT_EQ (result.outcome, FavoritesParser::SaveResult::readOnly);
            EXPECT_EQ (describeFailedSave (result, list),
                       "ERROR: Could not save favorites list, it is read-only: " + list.getFullPathName() + " (Permission denied)");
            EXPECT_TRUE (sameBytes (bytesOf (real), original));
        }
        else
        {
            // The file has not changed since it was loaded, so even through two links the outcome
            // is saved and not merged.
            EXPECT_EQ (result.outcome, FavoritesParser::SaveResult::saved);
            EXPECT_TRUE (real.loadFileAsString().contains ("image=\"/Images/Pad.jpg\""));
            EXPECT_NE (after.st_ino, before.st_ino) << "replaced whole, through a new file";
        }

        // No temporary file beside the list or beside its real file.
        for (const auto& folder : { list.getParentDirectory(), real.getParentDirectory() })
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
                EXPECT_FALSE (file.getFileName().startsWith (".vtmp-")) << file.getFullPathName();
    }
}

// Where mergeWriteBacks puts each write-back; "gone:" pictures are not usable.
TEST (MergeWriteBacks, PlacesEachThumbnailOnItsFavorite)
{
    // The rows fix the order of the search. A favorite of the same file at the remembered group
    // and position comes first, and if it has a usable picture that is not the one being replaced,
    // the thumbnail is dropped and no twin gets it. Only when the place holds another file, or
    // nothing, is the list searched for the first favorite of that file whose picture may be
    // replaced.
    struct Case
    {
        const char* name;
        const char* list;
        // Path, group, position and new image, with an optional fifth value for the picture made
        // again. A favorite that still names that old picture may be overwritten although the
        // picture is usable.
        std::vector<FavoritesParser::WriteBack> writeBacks;
        // Counts favorites that got a thumbnail, not write-backs: two for the same favorite give
        // 1.
        int merged;
        const char* expected;
    };

    // In the twins row, position 0 now holds B, so first.jpg has to search, while second.jpg still
    // finds A at position 1. Places that match are settled before any search, or first.jpg would
    // take that favorite. In the last row <other> is no group and <note/> no favorite, so X is 0
    // and A is 1 in group 0.
    const Case cases[] {
        { "favorite at its place", "<g0><vrnhpreset file=\"A\"/></g0>", { { "A", 0, 0, "a.jpg" } }, 1,
          "<g0><vrnhpreset file=\"A\" image=\"a.jpg\"/></g0>" },
        { "a missing picture is replaced", "<g0><vrnhpreset file=\"A\" image=\"gone:x\"/></g0>", { { "A", 0, 0, "a.jpg" } }, 1,
          "<g0><vrnhpreset file=\"A\" image=\"a.jpg\"/></g0>" },
        { "a picture at its place wins over a twin without one",
          "<g0><vrnhpreset file=\"A\" image=\"host.jpg\"/><vrnhpreset file=\"A\"/></g0>", { { "A", 0, 0, "a.jpg" } }, 0,
          "<g0><vrnhpreset file=\"A\" image=\"host.jpg\"/><vrnhpreset file=\"A\"/></g0>" },
        { "moved: the first favorite of that file without a picture",
          "<g0><vrnhpreset file=\"B\"/><vrnhpreset file=\"A\" image=\"host.jpg\"/><vrnhpreset file=\"A\"/></g0>",
          { { "A", 0, 0, "a.jpg" } }, 1,
          "<g0><vrnhpreset file=\"B\"/><vrnhpreset file=\"A\" image=\"host.jpg\"/><vrnhpreset file=\"A\" image=\"a.jpg\"/></g0>" },
        { "twins: the one still at its place keeps its own thumbnail",
          "<g0><vrnhpreset file=\"B\"/><vrnhpreset file=\"A\"/><vrnhpreset file=\"A\"/></g0>",
          { { "A", 0, 0, "first.jpg" }, { "A", 0, 1, "second.jpg" } }, 2,
          "<g0><vrnhpreset file=\"B\"/><vrnhpreset file=\"A\" image=\"second.jpg\"/><vrnhpreset file=\"A\" image=\"first.jpg\"/></g0>" },
        { "the same favorite twice: the last write-back wins", "<g0><vrnhpreset file=\"A\"/></g0>",
          { { "A", 0, 0, "stopped run.jpg" }, { "A", 0, 0, "last run.jpg" } }, 1,
          "<g0><vrnhpreset file=\"A\" image=\"last run.jpg\"/></g0>" },
        { "group and position beyond the list", "<g0><vrnhpreset file=\"A\"/></g0>", { { "A", 3, 7, "a.jpg" }, { "A", -1, -1, "b.jpg" } }, 1,
          "<g0><vrnhpreset file=\"A\" image=\"b.jpg\"/></g0>" },
        { "favorite gone", "<g0><vrnhpreset file=\"B\"/></g0>", { { "A", 0, 0, "a.jpg" } }, 0,
          "<g0><vrnhpreset file=\"B\"/></g0>" },
        { "made again: the picture it replaces gives way", "<g0><vrnhpreset file=\"A\" image=\"old.jpg\"/></g0>",
          { { "A", 0, 0, "new.jpg", "old.jpg" } }, 1,
          "<g0><vrnhpreset file=\"A\" image=\"new.jpg\"/></g0>" },
        { "made again: a picture the host set meanwhile stays", "<g0><vrnhpreset file=\"A\" image=\"host.jpg\"/></g0>",
          { { "A", 0, 0, "new.jpg", "old.jpg" } }, 0,
          "<g0><vrnhpreset file=\"A\" image=\"host.jpg\"/></g0>" },
        { "made again, the picture gone meanwhile", "<g0><vrnhpreset file=\"A\" image=\"gone:old.jpg\"/></g0>",
          { { "A", 0, 0, "new.jpg", "old.jpg" } }, 1,
          "<g0><vrnhpreset file=\"A\" image=\"new.jpg\"/></g0>" },
        { "made again, moved: the twin that still names the old picture",
          "<g0><vrnhpreset file=\"B\"/><vrnhpreset file=\"A\" image=\"host.jpg\"/><vrnhpreset file=\"A\" image=\"old.jpg\"/></g0>",
          { { "A", 0, 0, "new.jpg", "old.jpg" } }, 1,
          "<g0><vrnhpreset file=\"B\"/><vrnhpreset file=\"A\" image=\"host.jpg\"/><vrnhpreset file=\"A\" image=\"new.jpg\"/></g0>" },
        { "made again twice, the first one saved: the last one wins", "<g0><vrnhpreset file=\"A\" image=\"first.jpg\"/></g0>",
          { { "A", 0, 0, "first.jpg", "old.jpg" }, { "A", 0, 0, "second.jpg", "first.jpg" } }, 1,
          "<g0><vrnhpreset file=\"A\" image=\"second.jpg\"/></g0>" },
        { "counted as the reader counts",
          "<other><vrnhpreset file=\"A\"/></other><VRNHGROUP><note/><VrnhPreset file=\"X\"/><vrnhpreset file=\"A\"/></VRNHGROUP>",
          { { "A", 0, 1, "a.jpg" } }, 1,
          "<other><vrnhpreset file=\"A\"/></other><VRNHGROUP><note/><VrnhPreset file=\"X\"/><vrnhpreset file=\"A\" image=\"a.jpg\"/></VRNHGROUP>" },
    };

    // Takes the place of a look at the disk, so the rules can be tested without files. A name such
    // as host.jpg counts as usable unless it is empty or starts with "gone:".
    const auto isUsable = [] (const juce::String& image) { return image.isNotEmpty() && ! image.startsWith ("gone:"); };
    const auto parse = [] (const char* body)
    {
        // Opening and closing tags both end in "g0>", so one replacement turns <g0> and </g0> into
        // the real group element.
        return juce::parseXML ("<vrnhfavorites>" + juce::String (body).replace ("g0>", "vrnhgroup>") + "</vrnhfavorites>");
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto document = parse (c.list);
        ASSERT_NE (document, nullptr);
        // Changes the document in place and returns the count, so this line has to run before the
        // comparison below.
        EXPECT_EQ (mergeWriteBacks (*document, c.writeBacks, isUsable), c.merged);
        EXPECT_TRUE (document->isEquivalentTo (parse (c.expected).get(), false)) << document->toString();
    }
}
