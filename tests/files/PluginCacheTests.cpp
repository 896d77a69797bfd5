// PluginCache with real cache files in a temporary host folder, held against
// JUCE's own KnownPluginList::recreateFromXml, which the tool used to read the
// cache with.
#include "files/PluginCache.h"
#include "PluginHostTestHelpers.h"
#include "PluginLists.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace plugin_host_testing;
using testing_support::isOrderedPartOf;

namespace
{
// Relative to the host folder. It has to name the file that HostFolder().getPluginCache() gives,
// or the tests would write one file and read another.
const char* const cacheName = "scannedplugins.xml";

// Gives an empty cache when the read fails, so a test can put the same questions to it either way.
// The reason is dropped here, so tests of the messages go through LoggedHost instead.
PluginCache readCache()
{
    auto cache = readPluginCache (HostFolder());
    return cache ? std::move (*cache) : PluginCache();
}

// The path is asked of HostFolder at the call, so tables that use this are built inside the tests,
// where the fixture's home already exists.
juce::String unreadable (const juce::String& reason)
{
    return "WARNING: Could not read the plugin cache, so plug-ins are found without it: "
           + HostFolder().getPluginCache().getFullPathName() + ": " + reason;
}

// The list JUCE makes of a document's text (empty text: an empty list).
juce::Array<juce::PluginDescription> jucesList (const juce::String& text)
{
    juce::KnownPluginList list;

    // parseXML gives null for text that is not well formed, and the list then stays empty: this is
    // why the malformed cases expect 0 of JUCE too.
    if (const auto document = juce::parseXML (text))
        list.recreateFromXml (*document);

    return list.getTypes();
}

// Writes a cache of these entries and gives JUCE's list of it.
juce::Array<juce::PluginDescription> writeCacheOf (const juce::String& entries)
{
    // One text goes both to the file and to JUCE, so the two readers are compared on the same
    // document. The entries come without a root, which is added here.
    const auto text = "<KNOWNPLUGINS>" + entries + "</KNOWNPLUGINS>";
    writeHostFile (cacheName, text);
    return jucesList (text);
}

// Keeps order, repeats and empty names, so comparing two results also checks the order of the
// entries.
juce::StringArray namesOf (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray names;

    for (const auto& type : types)
        names.add (type.name);

    return names;
}

// Values go in as they stand, without XML escaping, so a quote or an ampersand in one would spoil
// the document. Whatever is passed as extra has to begin with a space, as nothing else parts it
// from the file attribute.
juce::String plugin (const juce::String& name, const juce::String& format, const juce::String& file,
                     const juce::String& extra = {})
{
    return "<PLUGIN name=\"" + name + "\" format=\"" + format + "\" file=\"" + file + "\"" + extra + "/>";
}

// GoogleTest builds a new fixture for each test, so each has its own TempHome, alive for the whole
// test body. The cases inside one test share it and must overwrite or delete the cache file of the
// case before.
class PluginCacheTest : public ::testing::Test
{
protected:
    testing_support::TempHome home;
};
}

//==============================================================================
// Counted as JUCE's list counts them; the message whenever a root element was
// read; the file never written.
TEST_F (PluginCacheTest, CacheFiles)
{
    struct Case
    {
        const char* name;
        // The whole file, root element included, unlike the entries given to writeCacheOf.
        juce::String text;
        // Compared with the whole log, so an additional message fails the case as well as a
        // missing one.
        juce::StringArray messages;
        // Expected both of the cache and of JUCE's list; 0 also stands for a cache that could not
        // be read.
        int numTypes;
    };

    // The same valid entry serves four rows, so their different results come from the root's name
    // or its missing end tag.
    const auto hall = plugin ("Hall", "VST3", "/p/hall.vst3", " manufacturer=\"M\"");

    // In "junk values" both PLUGIN elements have an empty file, yet they count as 2 because their
    // ids differ: the long row of f's is not 0, while a missing uniqueId reads as 0. OTHER is not
    // counted.
    const Case cases[] = {
        { "regular",            "<KNOWNPLUGINS>" + hall + "<BLACKLISTED id=\"x\"/></KNOWNPLUGINS>", { "Loaded plugin cache: 1 plugins" }, 1 },
        { "root in lower case", "<knownplugins>" + hall + "</knownplugins>",                        { "Loaded plugin cache: 1 plugins" }, 1 },
        { "other root",         "<OTHERROOT>" + hall + "</OTHERROOT>",                              { "Loaded plugin cache: 0 plugins" }, 0 },
        { "empty root",         "<KNOWNPLUGINS/>",                                                  { "Loaded plugin cache: 0 plugins" }, 0 },
        { "malformed",          "<KNOWNPLUGINS>" + hall,                                            { unreadable ("unmatched tags") }, 0 },
        { "not XML",            "just some text\n",                                                 { unreadable ("no XML document in the text") }, 0 },
        { "empty file",         "",                                                                 { unreadable ("not enough input") }, 0 },
        { "junk values",        "<KNOWNPLUGINS><PLUGIN name=\"Junk\" format=\"VST3\" fileTime=\"zz-top\" infoUpdateTime=\"-\" "
                                "numInputs=\"many\" numOutputs=\"-99999999999\" isInstrument=\"perhaps\" uid=\"not hex\" "
                                "uniqueId=\"ffffffffffffffffff\" isShell=\"2\" file=\"\"/><PLUGIN/><OTHER a=\"b\"/></KNOWNPLUGINS>",
                                { "Loaded plugin cache: 2 plugins" }, 2 },
        { "plugin in lower case", "<KNOWNPLUGINS><plugin name=\"Hall\" file=\"/p/hall.vst3\"/></KNOWNPLUGINS>",
                                { "Loaded plugin cache: 1 plugins" }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Written before LoggedHost is made, which has its messages and its cache ready as soon as
        // it is built.
        writeHostFile (cacheName, c.text);
        LoggedHost logged;
        EXPECT_EQ (logged.messages, c.messages);
        // An unreadable cache has no count and a readable empty one has 0; value_or makes them
        // alike here, and the messages tell them apart.
        EXPECT_EQ (logged.cache.getNumPlugins().value_or (0), c.numTypes);
        EXPECT_EQ (jucesList (c.text).size(), c.numTypes);

        // The cache is never written.
        EXPECT_EQ (hostFile (cacheName).loadFileAsString(), c.text);
    }
}

// Entries for one plug-in ("file", "uid" and "uniqueId" alike) count once,
// stand where the first stood and say what the last says, as in JUCE's list.
TEST_F (PluginCacheTest, DuplicatesAreKeptAsJucesListKeepsThem)
{
    // Ids are compared as hexadecimal numbers: "1f" equals "1F", and a uniqueId of "0" equals
    // none, so A and A2 are one and C makes 2. Files are compared exactly, letter case included.
    // In the last row A, A2 and A3 are one although A3 has another format and manufacturer, and
    // the blacklist element between them adds nothing.
    const struct { const char* name; juce::String text; int count; } cases[] = {
        { "same file, no ids",        plugin ("A", "VST3", "/p/a.vst3") + plugin ("B", "VST3", "/p/b.vst3")
                                      + plugin ("A2", "VST3", "/p/a.vst3"), 2 },
        { "ids written differently",  plugin ("A", "VST3", "/p/a.vst3", " uid=\"1f\" uniqueId=\"0\"")
                                      + plugin ("A2", "VST3", "/p/a.vst3", " uid=\"1F\"")
                                      + plugin ("C", "VST3", "/p/c.vst3"), 2 },
        { "other ids are others",     plugin ("A", "VST3", "/p/a.vst3", " uniqueId=\"1\"")
                                      + plugin ("A2", "VST3", "/p/a.vst3", " uniqueId=\"2\""), 2 },
        { "file differs in case",     plugin ("A", "VST3", "/p/a.vst3") + plugin ("A2", "VST3", "/p/A.vst3"), 2 },
        { "three of one, blacklist between", plugin ("A", "VST3", "/p/a.vst3") + "<BLACKLISTED id=\"a\"/>"
                                      + plugin ("B", "VST3", "/p/b.vst3") + plugin ("A2", "VST3", "/p/a.vst3")
                                      + plugin ("A3", "AudioUnit", "/p/a.vst3", " manufacturer=\"Last\""), 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Has to come before readCache, since it writes the file that is read there.
        const auto whole = writeCacheOf (c.text);
        const auto cache = readCache();

        EXPECT_EQ (cache.getNumPlugins(), c.count);
        EXPECT_EQ (whole.size(), c.count);

        // Every entry a job takes is the one JUCE's list holds, in its place.
        for (const auto& type : whole)
        {
            // Asked by name as well as by path, the answer may hold other entries too: "A2" also
            // finds an entry named "A" in another file. So it is checked as an ordered part of the
            // list that contains this entry, not for equality.
            const auto part = jucesList (cache.entriesFor (type.fileOrIdentifier, type.name, true));
            EXPECT_TRUE (isOrderedPartOf (part, whole)) << namesOf (part).joinIntoString (", ");
            EXPECT_TRUE (namesOf (part).contains (type.name));
        }
    }
}

// What an entry holds inside it (text, elements, elements in elements) is
// nothing to JUCE's list, which reads an entry's attributes alone: a job
// takes each entry with its attributes alone, just as the list holds it.
// Text followed by an element that holds another once made JUCE's
// single-line writer end the tool.
TEST_F (PluginCacheTest, EntriesWithContentAreTakenWithTheirAttributesAlone)
{
    // Left open on purpose: each row adds its content and closes the element itself.
    const auto a = juce::String ("<PLUGIN name=\"A\" format=\"VST3\" file=\"/p/a.vst3\" uid=\"1\">");
    const auto b = plugin ("B", "VST3", "/p/b.vst3", " uniqueId=\"2\"");

    // B stands before A because JUCE's list puts a later entry in front. In the last row the
    // second A replaces the first where it stands, so the order goes from A to B, A and stays B,
    // A. The inner entry is no direct child of the root and so is not in the list.
    const struct { const char* name; juce::String entries; juce::StringArray names; } cases[] = {
        { "text, then an element holding one", a + "note<X a=\"1\"><Y/></X></PLUGIN>" + b,           { "B", "A" } },
        { "element, text, element in element", a + "<X/>note<X><Y><Z/></Y></X>tail</PLUGIN>" + b,     { "B", "A" } },
        { "elements nested deeply",            a + "<X><Y><Z>deep<W/></Z></Y></X></PLUGIN>" + b,      { "B", "A" } },
        { "text only",                         a + "just a note</PLUGIN>" + b,                         { "B", "A" } },
        { "character data, then an element",   a + "<![CDATA[<raw>]]><X><Y/></X></PLUGIN>" + b,        { "B", "A" } },
        { "an entry inside an entry",          a + "note<PLUGIN name=\"Inner\" file=\"/p/a.vst3\"><Y/></PLUGIN></PLUGIN>" + b,
                                               { "B", "A" } },
        { "a duplicate with content",          a + "</PLUGIN>" + b + a + "x<X><Y/></X></PLUGIN>",     { "B", "A" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = writeCacheOf (c.entries);
        const auto cache = readCache();

        // Ends the test if JUCE's list is not as expected, since the checks below are measured
        // against it.
        ASSERT_EQ (namesOf (whole), c.names);
        EXPECT_EQ (cache.getNumPlugins(), whole.size());

        for (const auto& type : whole)
        {
            SCOPED_TRACE (type.name.toStdString());
            const auto entries = cache.entriesFor (type.fileOrIdentifier, type.name, true);
            const auto document = juce::parseXML (entries);
            // The pointer is followed below, so text that does not parse has to end the test here.
            ASSERT_NE (document, nullptr) << entries;

            // JUCE holds text as child elements too, so a count of 0 rules out leftover text as
            // well as leftover elements.
            for (const auto* entry : document->getChildIterator())
                EXPECT_EQ (entry->getNumChildElements(), 0) << entries;

            const auto part = jucesList (entries);
            EXPECT_TRUE (isOrderedPartOf (part, whole)) << entries;
            // Exactly one entry can be asked for here, since A and B have different files and
            // neither name contains the other.
            EXPECT_EQ (namesOf (part), juce::StringArray (type.name)) << entries;
        }
    }
}

// What a job takes of the cache: the names its list holds, in the list's order
// (JUCE's list puts the file's last entry first).
TEST_F (PluginCacheTest, JobTakesTheEntriesItsLookUpCanConsult)
{
    // Near misses stand beside the entries to be found: a name within another name, one file with
    // two entries, an empty name, and Veq1 as an Audio Unit's code, in an Audio Unit's name and in
    // a VST3's name.
    writeHostFile (cacheName, "<KNOWNPLUGINS>"
                   + plugin ("Hall Reverb", "VST3", "/p/hall.vst3")
                   + plugin ("Hall", "VST3", "/p/other.vst3")
                   + plugin ("Plate", "VST3", "/p/plate.vst3")
                   + plugin ("Shell One", "VST3", "/p/shell.vst3", " uniqueId=\"1\"")
                   + plugin ("Shell Two", "VST3", "/p/shell.vst3", " uniqueId=\"2\"")
                   + plugin ("", "VST3", "/p/nameless.vst3")
                   + plugin ("Vintage EQ", "AudioUnit", "AudioUnit:Effects/aufx,Veq1,Vntg")
                   + plugin ("veq1 twin", "AudioUnit", "AudioUnit:Effects/aufx,Othr,Else")
                   + plugin ("Veq1 in VST3", "VST3", "/p/veq1.vst3")
                   + plugin ("Other Unit", "AudioUnit", "AudioUnit:Effects/aufx,Zzzz,Qqqq")
                   + "</KNOWNPLUGINS>");
    const auto cache = readCache();

    // By name, an entry is taken when either name contains the other in any letter case. The
    // nameless entry is contained in whatever name is asked for, so it comes along each time, but
    // asking for an empty name takes nothing. For Audio Units the second of three codes decides:
    // VEQ1 finds "Vintage EQ" by its identifier and "veq1 twin" by its name, while the VST3 of
    // that name stays out, and even "x" as the third code changes nothing.
    const struct { const char* name; juce::String path, pluginName; bool byName; juce::StringArray expected; } cases[] = {
        { "by path",                   "/p/plate.vst3",  "Plate",       false, { "Plate" } },
        { "a shell's every entry",     "/p/shell.vst3",  "",            false, { "Shell Two", "Shell One" } },
        { "path as a File spells it",  "/p/plate.vst3/", "",            false, { "Plate" } },
        { "path in other letter case", "/p/PLATE.vst3",  "",            false, {} },
        { "no name look-up by path",   "/p/none.vst3",   "Hall",        false, {} },
        { "by name, any letter case",  "",               "hALL",        true,  { "", "Hall", "Hall Reverb" } },
        { "name contained in it",      "",               "Hall Reverb Deluxe", true, { "", "Hall", "Hall Reverb" } },
        { "name containing it",        "",               "late",        true,  { "", "Plate" } },
        { "by name and by path",       "/p/plate.vst3",  "Shell",       true,  { "", "Shell Two", "Shell One", "Plate" } },
        { "empty name",                "",               "",            true,  {} },
        { "Audio Unit",                "AudioUnit:Effects/aufx,VEQ1,Vntg", "", false, { "veq1 twin", "Vintage EQ" } },
        { "Audio Unit, spaced codes",  "AudioUnit:Effects/ aufx , veq1 , x ", "", false, { "veq1 twin", "Vintage EQ" } },
        { "Audio Unit, two codes",     "AudioUnit:Effects/aufx,Veq1", "", false, {} },
        { "Audio Unit, no slash",      "AudioUnit:Veq1",  "",           false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // JUCE turns the order round when it reads the entries, so they have to come in the file's
        // order for the names to match the list's. An empty answer gives an empty list, which is
        // what the rows without names expect.
        EXPECT_EQ (namesOf (jucesList (cache.entriesFor (c.path, c.pluginName, c.byName))), c.expected);
    }
}

// Without a readable cache there is nothing to count and nothing to take;
// only a cache file that is there and cannot be read is worth a warning.
TEST_F (PluginCacheTest, MissingOrDamagedCacheGivesNoEntries)
{
    // Each row's prepare sets up the host folder from a state without a cache. A folder in the
    // file's place counts as no cache file, so it brings no warning.
    const struct { const char* name; std::function<void()> prepare; juce::StringArray messages; } cases[] = {
        { "missing",     [] {}, {} },
        { "a folder",    [] { hostFile (cacheName).createDirectory(); }, {} },
        { "malformed",   [] { writeHostFile (cacheName, "<KNOWNPLUGINS>" + plugin ("Hall", "VST3", "/p/hall.vst3")); },
                         { unreadable ("unmatched tags") } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One case leaves a folder where the next writes its file, so whatever stands there has to
        // go first.
        hostFile (cacheName).deleteRecursively();
        c.prepare();
        const auto cache = readCache();
        // No count at all, which is not the same as the 0 of a readable cache without entries.
        EXPECT_FALSE (cache.getNumPlugins().has_value());
        // The damaged file does hold an entry with this path and name, so an empty answer shows
        // that nothing is taken from the part before the damage.
        EXPECT_EQ (cache.entriesFor ("/p/hall.vst3", "Hall", true), "");
        EXPECT_EQ (LoggedHost().messages, c.messages);
    }
}

// One bad byte anywhere makes the whole file unreadable, even after a complete document, and the
// file keeps its bytes. The cases are std::string because juce::String is for valid text and could
// not carry them.
TEST_F (PluginCacheTest, CacheThatIsNotUtf8TextIsIgnoredLikeAMalformedOne)
{
    const std::string cache = "<KNOWNPLUGINS><PLUGIN name=\"Hall\" format=\"VST3\" file=\"/p/hall.vst3\"/></KNOWNPLUGINS>";

    // The bytes e2 82 begin a sequence of three and lack the last; e9 followed by a quote is no
    // UTF-8 sequence either. The NUL is given with its length of 1, as it would otherwise end the
    // literal and add nothing. After 20 characters it falls inside the tag name, between PLUGI and
    // N.
    const struct { const char* name; std::string bytes; } cases[] = {
        { "a lone 0xFF",                    "\xff" },
        { "valid cache, then a lone 0xFF",  cache + "\xff" },
        { "ending in a cut-off sequence",   cache + "<!-- \xe2\x82" },
        { "Latin-1 text in a name",         "<KNOWNPLUGINS><PLUGIN name=\"Caf\xe9\" format=\"VST3\" file=\"/p/hall.vst3\"/></KNOWNPLUGINS>" },
        { "a NUL inside the cache",         cache.substr (0, 20) + std::string ("\0", 1) + cache.substr (20) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeHostBytes (cacheName, c.bytes);
        LoggedHost logged;
        EXPECT_EQ (logged.messages, juce::StringArray (unreadable ("not a readable file of UTF-8 or UTF-16 text")));
        EXPECT_FALSE (logged.cache.getNumPlugins().has_value());
        // Compared as bytes, since reading the file as text could change the very bytes in
        // question.
        EXPECT_EQ (stringOf (bytesOf (file)), c.bytes);
    }

    // The same cache without the damage is read, so the refusals above come from the added bytes
    // and not from the document.
    writeHostBytes (cacheName, cache);
    EXPECT_EQ (LoggedHost().messages, juce::StringArray ("Loaded plugin cache: 1 plugins"));
}

// What JUCE's own reader takes for text is read: UTF-16 after its byte order
// mark, and NULs after the document.
TEST_F (PluginCacheTest, CacheInEveryTextFormIsRead)
{
    const std::string cache = "<KNOWNPLUGINS><PLUGIN name=\"Hall\" format=\"VST3\" file=\"/p/hall.vst3\"/></KNOWNPLUGINS>";

    for (const auto& [form, encode] : textForms())
    {
        SCOPED_TRACE (form);
        // Written as bytes, because the encoded form may hold NULs and a byte order mark that have
        // to reach the file unchanged.
        writeHostBytes (cacheName, encode (cache));

        LoggedHost logged;
        EXPECT_EQ (logged.messages, lines ({ "Loaded plugin cache: 1 plugins" }));
        // Asked by path alone, so the path has to come through the decoding intact for the entry
        // to be found.
        EXPECT_EQ (namesOf (jucesList (logged.cache.entriesFor ("/p/hall.vst3", {}, false))), lines ({ "Hall" }));
    }
}

// The version a scan compares with a picture's record: the first entry of
// the file's (a file of two plug-ins, a shell, has one version per entry),
// as written, and nothing for a file the cache does not hold or an entry
// without one.
TEST_F (PluginCacheTest, VersionOfAPluginFile)
{
    // "A Second" has another uid, so it is no duplicate that would replace A: both entries stay,
    // and the version of the first in the file counts, although JUCE's list would put it last.
    writeCacheOf (plugin ("A", "VST3", "/p/a.vst3", " version=\"2.1.0\"") + plugin ("B", "VST3", "/p/b.vst3")
                  + plugin ("A Second", "VST3", "/p/a.vst3", " uid=\"2\" version=\"9\"")
                  + plugin ("Shell", "VST3", "/p/Shell.vst3", " uid=\"1\" version=\" 1.0 beta \""));
    const auto cache = readCache();

    // The spaces around "1.0 beta" have to survive, as the version is not trimmed. "/p/A.vst3"
    // differs from a known file in letter case alone and still finds nothing.
    const struct { const char* file; const char* version; } cases[] = {
        { "/p/a.vst3", "2.1.0" },
        { "/p/b.vst3", "" },
        { "/p/Shell.vst3", " 1.0 beta " },
        { "/p/A.vst3", "" },
        { "/p/missing.vst3", "" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (cache.versionOf (c.file), juce::String (c.version)) << c.file;

    // A cache that was never read, such as readCache gives after a failure, answers like one that
    // does not hold the file.
    EXPECT_EQ (PluginCache().versionOf ("/p/a.vst3"), "");
}
