// PluginHost with real files in a temporary host folder and real VST3 bundles:
// the project's fixture plug-ins and the Dragonfly reverbs.
#include "PluginHostTestHelpers.h"
#include "TestSupport.h"
#include "fixtures/FixtureBehaviours.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>

using namespace plugin_host_testing;

namespace
{
// These names must equal the ones PluginHost uses in its folder. If they differ, the tests write
// files the host does not read, and checks that a marker is absent pass without proving anything.
const char* const cacheName = "scannedplugins.xml";
const char* const excludeListName = "Plugin-Exclude-List.txt";
const char* const markerName = "ThumbnailGenerator-Loading.txt";

// Set in the child process that the crash test starts.
const char* const crashChildVariable = "VERRIN_PLUGINHOST_CRASH_CHILD";

juce::String bundlePath (fixture::Behaviour behaviour)
{
    return fixture::bundleFor (behaviour).getFullPathName();
}

// VERRIN_DRAGONFLY_DIR comes from the build and must be an absolute path, since juce::File does
// not take relative ones.
juce::File dragonfly (const char* bundleName)
{
    return juce::File (VERRIN_DRAGONFLY_DIR).getChildFile (bundleName);
}

// The descriptions JUCE's VST3 format finds in a bundle, as the host
// application would have cached them.
juce::Array<juce::PluginDescription> scanWithVst3 (const juce::String& path)
{
    juce::VST3PluginFormat format;
    // The array owns the descriptions found and deletes them on return, which is why the result
    // below holds copies.
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);

    juce::Array<juce::PluginDescription> result;

    for (const auto* description : found)
        result.add (*description);

    return result;
}

// A copy of a fixture bundle in the temporary home, its library cut short.
juce::File makeTruncatedBundle (const juce::File& home, const juce::String& name, bool keepModuleInfo)
{
    const auto bundle = home.getChildFile (name + ".vst3");
    fixture::bundleFor (fixture::Behaviour::patternEffect).copyDirectoryTo (bundle);

    const auto libraries = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux");
    // The VST3 format looks for a library named after its bundle, so the copy's library has to be
    // renamed along with the folder. Otherwise the bundle would fail for a missing library instead
    // of a damaged one.
    libraries.getChildFile ("PatternEffect.so").moveFileTo (libraries.getChildFile (name + ".so"));
    // Keeps the four bytes that mark an ELF file but stops after 14 in all, well short of a
    // 64-byte ELF header, so the system loader says "file too short". The literal is split because
    // the E would otherwise be read as part of the hex escape.
    libraries.getChildFile (name + ".so").replaceWithText ("\x7f" "ELF truncated");

    // The Resources folder lets the bundle describe its classes without its library being loaded.
    // With it, a load gets past the scan and fails at creation; without it, the scan itself finds
    // nothing. CreationFailures needs the first, PathsWithoutAPlugin the second.
    if (! keepModuleInfo)
        bundle.getChildFile ("Contents").getChildFile ("Resources").deleteRecursively();

    return bundle;
}

// Writes the bytes as they are, which need not be text.
juce::File writeHostBytes (const juce::String& name, const std::string& bytes)
{
    auto file = hostFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

// A missing file and an empty one both give an empty string, so tests that care about the
// difference must also check that the file exists.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The bytes of ASCII text in the forms that JUCE's reader takes for text.
std::vector<std::pair<const char*, std::function<std::string (const std::string&)>>> textForms()
{
    // Puts a byte order mark first and widens each character to two bytes: "A" becomes 41 00 in
    // little endian and 00 41 in big endian. This holds for ASCII only. The braces in the loop
    // matter, as parentheses would select the constructor that takes a count and a character.
    const auto utf16 = [] (const std::string& text, bool bigEndian)
    {
        std::string bytes (bigEndian ? "\xfe\xff" : "\xff\xfe");

        for (const auto c : text)
            bytes += bigEndian ? std::string { '\0', c } : std::string { c, '\0' };

        return bytes;
    };

    // The UTF-16 entries capture the lambda by copy because the returned functions outlive this
    // call. std::string (3, '\0') is three NUL bytes; with braces it would be two characters.
    return {
        { "UTF-8",                   [] (const std::string& text) { return text; } },
        { "UTF-8, byte order mark",  [] (const std::string& text) { return "\xef\xbb\xbf" + text; } },
        { "UTF-8, NULs after it",    [] (const std::string& text) { return text + std::string (3, '\0'); } },
        { "UTF-16 LE",               [utf16] (const std::string& text) { return utf16 (text, false); } },
        { "UTF-16 BE",               [utf16] (const std::string& text) { return utf16 (text, true); } },
    };
}

class PluginHostTest : public ::testing::Test
{
protected:
    // A new fixture object is made for each test, so each starts with an empty host folder. The
    // home is set up before the test body and removed after its locals are destroyed, so a
    // PluginHost in the body can still delete its marker in the right folder.
    testing_support::TempHome home;
};
}

//==============================================================================
TEST_F (PluginHostTest, HostDirectoryIsBelowTheUserDataFolderAndNotCreated)
{
    const auto expected = home.home().getChildFile (".config/Application Support/Verrin/Host");
    EXPECT_EQ (PluginHost::getVerrinHostDirectory(), expected);

    // Neither asking for the path nor constructing a host may create the folder. The second
    // comparison below shows that the answer is the same once the folder exists.
    PluginHost host;
    EXPECT_FALSE (expected.exists());
    expected.createDirectory();
    EXPECT_EQ (PluginHost::getVerrinHostDirectory(), expected);
}

TEST_F (PluginHostTest, ConstructionKeepsInstanceSettingsAndRegistersNoCacheWithoutFile)
{
    LoggedHost logged;

    EXPECT_EQ (logged.host.sampleRate, 44100.0);
    EXPECT_EQ (logged.host.blockSize, 512);
    EXPECT_EQ (logged.host.currentPlugin, nullptr);
    // With no files in the folder the host starts with empty lists and stays silent: a missing
    // cache or exclude list is a normal start, not an error.
    EXPECT_EQ (logged.host.getKnownPluginList().getNumTypes(), 0);
    EXPECT_TRUE (logged.host.getExcludedPlugins().isEmpty());
    EXPECT_TRUE (logged.messages.isEmpty());
}

TEST_F (PluginHostTest, StartupMessagesReachTheHookOnceInOrder)
{
    writeCache ({ makeDescription ("One", "VST3", "/p/one.vst3"), makeDescription ("Two", "VST3", "/p/two.vst3") });
    const auto listFile = writeHostFile (excludeListName, "/p/bad.vst3\n");
    writeHostFile (markerName, "/p/crashed.vst3");

    PluginHost host;
    juce::StringArray messages;
    host.logCallback = [&messages] (const juce::String& message) { messages.add (message); };

    // The hook can only be set after construction, so what the constructor finds is kept until
    // reportStartupMessages is called. A caller that sets the hook but skips that call misses
    // these messages.
    EXPECT_TRUE (messages.isEmpty());
    host.reportStartupMessages();
    // The order shows the order of work: the cache, the exclude list, then the marker. The list
    // line counts 1 because it comes before the crashed plug-in is added as the second entry.
    EXPECT_EQ (messages, lines ({ "Loaded plugin cache: 2 plugins",
                                              "Loaded 1 excluded plugins from: " + listFile.getFullPathName(),
                                              "Detected crashed plugin from previous session: /p/crashed.vst3",
                                              "Added to exclude list: /p/crashed.vst3" }));

    // Reporting hands each message over once, so the count stays at four.
    host.reportStartupMessages();
    EXPECT_EQ (messages.size(), 4);
}

//==============================================================================
TEST_F (PluginHostTest, PluginCacheFiles)
{
    struct Case
    {
        const char* name;
        juce::String text;
        juce::StringArray messages;
        int numTypes;
    };

    const auto plugin = juce::String ("<PLUGIN name=\"Hall\" format=\"VST3\" manufacturer=\"M\" file=\"/p/hall.vst3\"/>");

    // A document that parses is reported even with nothing usable in it ("0 plugins"), while one
    // that does not parse leaves no message. The root's name is compared without regard to case.
    // In the junk case both PLUGIN elements count, the bare one included, and OTHER does not,
    // which makes 2; unreadable numbers do not reject an entry.
    const Case cases[] = {
        { "regular",            "<KNOWNPLUGINS>" + plugin + "<BLACKLISTED id=\"x\"/></KNOWNPLUGINS>", { "Loaded plugin cache: 1 plugins" }, 1 },
        { "root in lower case", "<knownplugins>" + plugin + "</knownplugins>",                        { "Loaded plugin cache: 1 plugins" }, 1 },
        { "other root",         "<OTHERROOT>" + plugin + "</OTHERROOT>",                              { "Loaded plugin cache: 0 plugins" }, 0 },
        { "empty root",         "<KNOWNPLUGINS/>",                                                    { "Loaded plugin cache: 0 plugins" }, 0 },
        { "malformed",          "<KNOWNPLUGINS>" + plugin,                                            {}, 0 },
        { "not XML",            "just some text\n",                                                   {}, 0 },
        { "empty file",         "",                                                                   {}, 0 },
        { "junk values",        "<KNOWNPLUGINS><PLUGIN name=\"Junk\" format=\"VST3\" fileTime=\"zz-top\" infoUpdateTime=\"-\" "
                                "numInputs=\"many\" numOutputs=\"-99999999999\" isInstrument=\"perhaps\" uid=\"not hex\" "
                                "uniqueId=\"ffffffffffffffffff\" isShell=\"2\" file=\"\"/><PLUGIN/><OTHER a=\"b\"/></KNOWNPLUGINS>",
                                { "Loaded plugin cache: 2 plugins" }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeHostFile (cacheName, c.text);
        // A new host for every case, made after the file is written, because the cache is read
        // when the host starts.
        LoggedHost logged;
        EXPECT_EQ (logged.messages, c.messages);
        EXPECT_EQ (logged.host.getKnownPluginList().getNumTypes(), c.numTypes);

        // The cache is never written.
        EXPECT_EQ (hostFile (cacheName).loadFileAsString(), c.text);
    }
}

TEST_F (PluginHostTest, CacheEntriesGetJucesDefaults)
{
    writeHostFile (cacheName, "<KNOWNPLUGINS><PLUGIN name=\"Hall\" format=\"VST3\" file=\"/p/hall.vst3\" fileTime=\"1a\"/></KNOWNPLUGINS>");
    // A plain host is enough here: the list is filled without reportStartupMessages being called.
    PluginHost host;

    const auto types = host.getKnownPluginList().getTypes();
    ASSERT_EQ (types.size(), 1);
    // The entry has no descriptiveName, so the plug-in's name stands in for it.
    EXPECT_EQ (types[0].descriptiveName, "Hall");
    EXPECT_EQ (types[0].uniqueId, 0);
    // fileTime is hexadecimal milliseconds: 1a is 1 * 16 + 10 = 26.
    EXPECT_EQ (types[0].lastFileModTime.toMilliseconds(), 26);
}

TEST_F (PluginHostTest, CacheThatIsNotUtf8TextIsIgnoredLikeAMalformedOne)
{
    const std::string cache = "<KNOWNPLUGINS><PLUGIN name=\"Hall\" format=\"VST3\" file=\"/p/hall.vst3\"/></KNOWNPLUGINS>";

    // Each case but the first damages a cache that would otherwise load, so one bad byte is enough
    // to refuse the whole file. The NUL goes in after 20 characters: 14 for the root tag and 6 for
    // "<PLUGI", so it lands inside the element's name. It is built with an explicit length, as the
    // literal alone would count as empty.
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
        EXPECT_TRUE (logged.messages.isEmpty());
        EXPECT_EQ (logged.host.getKnownPluginList().getNumTypes(), 0);
        // A refused cache is left byte for byte as it was; the host neither repairs nor deletes
        // it.
        EXPECT_EQ (bytesOf (file), c.bytes);
    }

    // The counterpart to the cases above: the same cache without the damage loads, so they were
    // refused for their bytes and not for their contents.
    writeHostBytes (cacheName, cache);
    EXPECT_EQ (LoggedHost().messages, juce::StringArray ("Loaded plugin cache: 1 plugins"));
}

// What JUCE's own reader takes for text is read: UTF-16 after its byte order
// mark, and NULs after the document.
TEST_F (PluginHostTest, CacheAndExcludeListInEveryTextFormAreRead)
{
    const std::string cache = "<KNOWNPLUGINS><PLUGIN name=\"Hall\" format=\"VST3\" file=\"/p/hall.vst3\"/></KNOWNPLUGINS>";
    const std::string list = "# list\r\n/plugins/Old.vst3\n";

    // Both files are written in the same form and must give the same result in each: one cached
    // plug-in and one entry, since the list's first line is a comment. The CRLF behind that
    // comment also has to survive the encoding.
    for (const auto& [form, encode] : textForms())
    {
        SCOPED_TRACE (form);
        writeHostBytes (cacheName, encode (cache));
        const auto listFile = writeHostBytes (excludeListName, encode (list));

        LoggedHost logged;
        EXPECT_EQ (logged.messages, lines ({ "Loaded plugin cache: 1 plugins",
                                             "Loaded 1 excluded plugins from: " + listFile.getFullPathName() }));
        EXPECT_EQ (logged.host.getKnownPluginList().getNumTypes(), 1);
        EXPECT_EQ (logged.host.getExcludedPlugins(), juce::StringArray ("/plugins/Old.vst3"));
    }
}

TEST_F (PluginHostTest, CacheFolderInsteadOfFileIsIgnored)
{
    // A folder under the cache's name counts as no cache at all: no message and no failure.
    hostFile (cacheName).createDirectory();
    LoggedHost logged;
    EXPECT_TRUE (logged.messages.isEmpty());
}

//==============================================================================
TEST_F (PluginHostTest, ExcludeListFiles)
{
    struct Case
    {
        const char* name;
        const char* text;
        juce::StringArray entries;
    };

    // Lines end at LF, CR or CRLF and are trimmed before they are judged, so an indented "#" still
    // starts a comment. In the first case four lines leave two entries: the comment and the blank
    // line go, the padded path loses its spaces. Entries that differ only in case both stay,
    // although matching ignores case.
    const Case cases[] = {
        { "comments, blanks, padding", "   # indented comment\n\n   /plugins/Padded.vst3   \nX\n", { "/plugins/Padded.vst3", "X" } },
        { "CRLF endings",              "# c\r\n/a.vst3\r\n\r\n/b.vst3\r\n",                       { "/a.vst3", "/b.vst3" } },
        { "lone CR endings",           "/a.vst3\r/b.vst3\r#c\r",                                  { "/a.vst3", "/b.vst3" } },
        { "no final line break",       "\t/a.vst3",                                               { "/a.vst3" } },
        { "duplicates stay",           "/a.vst3\n/A.vst3\n",                                      { "/a.vst3", "/A.vst3" } },
        { "comments only",             "# one\n  # two\n\n",                                      {} },
        { "empty",                     "",                                                        {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The parser is checked by itself first and then through a host that reads the same text
        // from disk, so a failure shows which of the two steps is at fault.
        EXPECT_EQ (parseExcludeList (c.text), c.entries);

        const auto listFile = writeHostFile (excludeListName, c.text);
        LoggedHost logged;
        EXPECT_EQ (logged.host.getExcludedPlugins(), c.entries);

        // A list without entries is not announced, even though its file exists: there is no
        // "Loaded 0 excluded plugins" line.
        if (c.entries.isEmpty())
        {
            EXPECT_TRUE (logged.messages.isEmpty());
        }
        else
        {
            EXPECT_EQ (logged.messages, juce::StringArray ("Loaded " + juce::String (c.entries.size())
                                                           + " excluded plugins from: " + listFile.getFullPathName()));
        }
    }
}

TEST_F (PluginHostTest, ExclusionMatchesTheWholePathIgnoringCase)
{
    const juce::StringArray entries { "/plugins/Bad.vst3", "X" };

    struct Case { const char* path; bool excluded; };
    // Only case is ignored. A trailing slash, a longer path that ends in the entry or a shortened
    // name is a different plug-in. The entry "X" shows that an entry need not be a path and that
    // it does not match every path containing an x.
    const Case cases[] = {
        { "/plugins/Bad.vst3",       true },
        { "/PLUGINS/bad.VST3",       true },
        { "x",                       true },
        { "/plugins/Bad.vst3/",      false },
        { "/more/plugins/Bad.vst3",  false },
        { "/plugins/Bad",            false },
        { "",                        false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isOnExcludeList (entries, c.path), c.excluded) << c.path;

    // An empty path is never excluded, even by an empty entry. Such loads go on to fail with their
    // own message about the empty path.
    EXPECT_FALSE (isOnExcludeList ({ "" }, ""));
}

TEST_F (PluginHostTest, ExcludedLoadIsRefusedWithoutWritingAMarker)
{
    writeHostFile (excludeListName, "/plugins/Bad.vst3\n");
    LoggedHost logged;

    // No marker before: none is written.
    auto outcome = logged.load ("/PLUGINS/BAD.vst3", "Bad");
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (outcome.success);
    EXPECT_EQ (outcome.error, "Plugin is in exclude list (previously crashed)");
    // The log repeats the path as the caller spelled it, not as the list has it.
    EXPECT_EQ (logged.messages, juce::StringArray ("SKIPPED (excluded): /PLUGINS/BAD.vst3"));
    EXPECT_FALSE (hostFile (markerName).exists());

    // The marker of the plug-in loaded before goes with it, as the refused
    // load unloads it first; none is written for the refused one.
    const auto loaded = bundlePath (fixture::Behaviour::noEditor);
    // A successful load leaves its marker in place, which gives the refused load below something
    // to clear.
    ASSERT_TRUE (logged.load (loaded).success);
    EXPECT_EQ (hostFile (markerName).loadFileAsString(), loaded);
    // Looking up by name with an empty name falls back to the path, so the exclude list applies on
    // this route as well.
    outcome = logged.load ("/plugins/Bad.vst3", "", true);
    EXPECT_EQ (outcome.error, "Plugin is in exclude list (previously crashed)");
    EXPECT_EQ (logged.host.currentPlugin, nullptr);
    EXPECT_FALSE (hostFile (markerName).exists());

    // Not a whole-path match: the load goes on.
    outcome = logged.load ("/plugins/Bad.vst3/");
    // The error is the one for a missing plug-in, which shows that the exclude check let the path
    // through. A load that fails this way also removes the marker it wrote.
    EXPECT_EQ (outcome.error, "Could not find plugin at path: /plugins/Bad.vst3/");
    EXPECT_FALSE (hostFile (markerName).exists());
}

TEST_F (PluginHostTest, LeftOverMarkers)
{
    struct Case
    {
        const char* name;
        // nullopt means that there is no list file at all, before or after the start. That is
        // different from an empty file, and the loop checks for it separately.
        std::optional<juce::String> listBefore;
        juce::String marker;
        juce::StringArray markerMessages; // after the "Loaded ... excluded plugins" line
        std::optional<juce::String> listAfter;
        juce::StringArray entries;
    };

    const juce::String crashed = "/plugins/Crashed Plugin.vst3";
    // Mixes padding, blank lines and all three line endings, so that a rewritten list can be told
    // from an untouched one.
    const juce::String messyList = "  # kept comment  \r\n\r\n   /plugins/Old.vst3   \rX\n\n";

    // A new entry rewrites the list: lines are trimmed, blank ones dropped, comments kept, endings
    // made LF, and the crashed plug-in goes last. When there is nothing to add, because the marker
    // is blank or its plug-in is already listed in other case, the file keeps its exact bytes. A
    // marker may also hold a plain name, which becomes an entry like any path.
    const Case cases[] = {
        { "new entry, list rewritten", messyList, "  " + crashed + "\n",
          { "Detected crashed plugin from previous session: " + crashed, "Added to exclude list: " + crashed },
          "# kept comment\n/plugins/Old.vst3\nX\n" + crashed + "\n",
          { "/plugins/Old.vst3", "X", crashed } },
        { "no list yet", std::nullopt, crashed,
          { "Detected crashed plugin from previous session: " + crashed, "Added to exclude list: " + crashed },
          crashed + "\n",
          { crashed } },
        { "already listed in other case", "/PLUGINS/crashed plugin.VST3\n", crashed,
          { "Detected crashed plugin from previous session: " + crashed },
          "/PLUGINS/crashed plugin.VST3\n",
          { "/PLUGINS/crashed plugin.VST3" } },
        { "whitespace only", messyList, " \r\n\t ",
          {},
          messyList,
          { "/plugins/Old.vst3", "X" } },
        { "a name from a load without path", std::nullopt, "Some Synth",
          { "Detected crashed plugin from previous session: Some Synth", "Added to exclude list: Some Synth" },
          "Some Synth\n",
          { "Some Synth" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the list left by the case before, which a case without a list of its own would
        // otherwise read. The marker needs no such step, as every case writes it anew.
        hostFile (excludeListName).deleteFile();

        if (c.listBefore)
            writeHostFile (excludeListName, *c.listBefore);

        writeHostFile (markerName, c.marker);
        LoggedHost logged;

        auto messages = logged.messages;

        // The "Loaded" line appears only if the earlier list had entries, and it counts them
        // before the crash is added: 2 for the messy list. It is checked and removed here so that
        // the rest can be compared with the marker's own messages.
        if (c.listBefore && ! parseExcludeList (*c.listBefore).isEmpty())
        {
            EXPECT_TRUE (messages[0].startsWith ("Loaded " + juce::String (parseExcludeList (*c.listBefore).size()) + " excluded plugins from: "));
            messages.remove (0);
        }

        EXPECT_EQ (messages, c.markerMessages);
        EXPECT_EQ (logged.host.getExcludedPlugins(), c.entries);
        EXPECT_FALSE (hostFile (markerName).exists());

        const auto listFile = hostFile (excludeListName);
        EXPECT_EQ (listFile.existsAsFile(), c.listAfter.has_value());

        // A missing file reads as an empty string, so this comparison needs the existence check
        // above to tell the two apart.
        EXPECT_EQ (listFile.loadFileAsString(), c.listAfter.value_or (juce::String()));
    }
}

TEST_F (PluginHostTest, ExcludeListThatIsNotUtf8TextKeepsItsReadableLinesAndIsOnlyAppendedTo)
{
    const juce::String crashed = "/plugins/Crashed.vst3";

    // A line with a malformed byte is dropped whole, never repaired, because a guessed path could
    // name another plug-in. In the first case three lines leave two entries. In the last nothing
    // is left, so the error stands without a "Loaded" line.
    const struct
    {
        const char* name;
        std::string bytes;
        juce::StringArray entries;
    } cases[] = {
        { "a lone 0xFF line",             "/plugins/Old.vst3\n\xff\n/plugins/Caf\xc3\xa9.vst3\r\n",
          { "/plugins/Old.vst3", juce::String (juce::CharPointer_UTF8 ("/plugins/Caf\xc3\xa9.vst3")) } },
        { "cut-off sequence at the end",  "# list\n/plugins/Old.vst3\n/plugins/Caf\xc3",
          { "/plugins/Old.vst3" } },
        { "Latin-1 text in an entry",     "/plugins/Caf\xe9.vst3\r/plugins/Old.vst3",
          { "/plugins/Old.vst3" } },
        { "nothing readable",             "\xff",
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hostFile (markerName).deleteFile();
        const auto listFile = writeHostBytes (excludeListName, c.bytes);
        const auto notText = "ERROR: Exclude list is not UTF-8 text, only its readable lines are used: " + listFile.getFullPathName();
        const auto loaded = "Loaded " + juce::String (c.entries.size()) + " excluded plugins from: " + listFile.getFullPathName();

        {
            // This host has to be gone before the marker is written below, as its destructor
            // deletes the marker. The block sees to that.
            LoggedHost logged;
            EXPECT_EQ (logged.messages, c.entries.isEmpty() ? lines ({ notText }) : lines ({ notText, loaded }));
            EXPECT_EQ (logged.host.getExcludedPlugins(), c.entries);
            EXPECT_EQ (bytesOf (listFile), c.bytes);
        }

        // A crash is added behind what the file holds, never by rewriting it.
        writeHostFile (markerName, crashed);
        juce::StringArray afterCrash (c.entries);
        afterCrash.add (crashed);

        {
            LoggedHost logged;
            auto expected = c.entries.isEmpty() ? lines ({ notText }) : lines ({ notText, loaded });
            expected.addArray (lines ({ "Detected crashed plugin from previous session: " + crashed, "Added to exclude list: " + crashed }));
            EXPECT_EQ (logged.messages, expected);
            EXPECT_EQ (logged.host.getExcludedPlugins(), afterCrash);
            EXPECT_FALSE (hostFile (markerName).exists());
            // The line break in front ends an unfinished last line. Without it, the list ending in
            // "/plugins/Caf\xc3" would take the new path onto its damaged line, and both would be
            // dropped at the next start. Where the file already ends in a line break this only
            // leaves a blank line, which the parser skips.
            EXPECT_EQ (bytesOf (listFile), c.bytes + "\n" + crashed.toStdString() + "\n");
        }

        // A third start without a marker gets the same entries from the file alone, so the crash
        // was really saved.
        EXPECT_EQ (LoggedHost().host.getExcludedPlugins(), afterCrash);
    }
}

// Found by fuzzing: UTF-16 cut in half is no text, but with the new line
// behind it the bytes could read as UTF-16 again, the new entry lost in them.
TEST_F (PluginHostTest, BrokenUtf16ExcludeListKeepsTheNewEntryReadable)
{
    // Five bytes: the little-endian byte order mark, "a" as two bytes, and half of another
    // character. The length is given because of the NUL, and the literal is split because "a" is a
    // hex digit.
    const std::string list ("\xff\xfe" "a\0b", 5);
    const auto listFile = writeHostBytes (excludeListName, list);
    writeHostBytes (markerName, "/p/c.vst3");

    EXPECT_EQ (LoggedHost().host.getExcludedPlugins(), juce::StringArray ("/p/c.vst3"));
    // The second line break keeps the length odd. The 5 old bytes, a line break, the 9 of the path
    // and one more line break make 16, an even number that could pass as UTF-16; with another it
    // is 17, which cannot.
    EXPECT_EQ (bytesOf (listFile), list + "\n/p/c.vst3\n\n");
    // The second start has no marker, so the entry must come out of the file. This is the step
    // that fails if the bytes read as UTF-16 again.
    EXPECT_EQ (LoggedHost().host.getExcludedPlugins(), juce::StringArray ("/p/c.vst3"));
}

// A marker that is not text is reported; what can be read of it still names
// plug-ins to keep away. One in UTF-16 is text, as JUCE's reader takes it.
TEST_F (PluginHostTest, MarkerThatIsNotTextIsReportedAndItsReadableLinesExcluded)
{
    const std::string list = "/plugins/Old.vst3\n";
    const juce::String crashed = "/plugins/Crashed.vst3";

    // isText decides whether the error line is expected, and added lists the plug-ins that must
    // end up excluded. The UTF-16 marker is 2 bytes of byte order mark and 7 characters of 2
    // bytes, 16 in all. Its "3" is written as \x33 because a 3 straight after \0 would be read as
    // part of an octal escape.
    const struct
    {
        const char* name;
        std::string marker;
        bool isText;
        juce::StringArray added;
    } cases[] = {
        { "a lone 0xFF",                "\xff",                                      false, {} },
        { "a cut-off sequence",         "/plugins/Caf\xc3",                          false, {} },
        { "Latin-1 text",               "/plugins/Caf\xe9.vst3",                     false, {} },
        { "a readable line after noise", "\xff\x01\n  /plugins/Crashed.vst3 \r\n",  false, { crashed } },
        { "UTF-16",                     std::string ("\xff\xfe/\0p\0.\0v\0s\0t\0\x33\0", 16), true, { "/p.vst3" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto listFile = writeHostBytes (excludeListName, list);
        const auto marker = writeHostBytes (markerName, c.marker);

        auto expected = lines ({ "Loaded 1 excluded plugins from: " + listFile.getFullPathName() });

        if (! c.isText)
            expected.add ("ERROR: Loading marker is not UTF-8 text, only its readable lines are used: " + marker.getFullPathName());

        for (const auto& plugin : c.added)
            expected.addArray (lines ({ "Detected crashed plugin from previous session: " + plugin, "Added to exclude list: " + plugin }));

        LoggedHost logged;
        EXPECT_EQ (logged.messages, expected);

        auto entries = lines ({ "/plugins/Old.vst3" });
        entries.addArray (c.added);
        EXPECT_EQ (logged.host.getExcludedPlugins(), entries);
        // The marker goes even if nothing in it could be read; otherwise every later start would
        // report it again.
        EXPECT_FALSE (hostFile (markerName).exists());
        // Without a readable plug-in the list keeps its exact bytes. With one, the path and a line
        // break follow what was there.
        EXPECT_EQ (bytesOf (listFile), list + c.added.joinIntoString ("\n").toStdString() + (c.added.isEmpty() ? "" : "\n"));
    }
}

// The exclude list is replaced whole or not at all: a disk that refuses the
// new list part way through leaves the old one, and the failure is said.
TEST_F (PluginHostTest, ExcludeListThatCannotBeWrittenWholeIsLeftAsItWas)
{
    // 1414 characters: 9 for "/plugins/", 1400 for the repeated word and 5 for the ending. That is
    // far more than the 100 spare bytes allowed below.
    const juce::String crashed = "/plugins/" + juce::String::repeatedString ("Crashed", 200) + ".vst3";

    // The two lists take the two ways of saving, rewriting and appending. Both must leave the old
    // file intact on failure.
    const struct { const char* name; std::string list; } cases[] = {
        { "text",                 "# list\n/plugins/Old.vst3\n" },
        { "not text, appended to", "/plugins/Old.vst3\n\xff\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto listFile = writeHostBytes (excludeListName, c.list);
        writeHostBytes (markerName, crashed.toStdString());

        juce::StringArray messages;
        juce::StringArray entries;

        {
            // The old list fits within the limit and the new one does not. The first list has 25
            // bytes, so writing stops at 125, while the new list needs 25 + 1414 + 1 = 1440.
            // Messages and entries are copied out so that the checks run after the limit is
            // lifted.
            testing_support::FileSizeLimit limit (c.list.size() + 100);
            LoggedHost logged;
            messages = logged.messages;
            entries = logged.host.getExcludedPlugins();
        }

        EXPECT_TRUE (messages.contains ("ERROR: Failed to write to exclude list file: " + listFile.getFullPathName())) << messages.joinIntoString ("\n");
        EXPECT_FALSE (messages.contains ("Added to exclude list: " + crashed));
        EXPECT_TRUE (entries.contains (crashed)); // still kept away for this run
        EXPECT_EQ (bytesOf (listFile), c.list);
        // Only the list itself is left in the folder: no temporary file from the failed write, and
        // no marker.
        EXPECT_EQ (listFile.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    }
}

// A marker that cannot be written is said in the log; the load goes on.
TEST_F (PluginHostTest, MarkerThatCannotBeWrittenWholeIsReported)
{
    const auto path = "/plugins/" + juce::String::repeatedString ("Missing", 100) + ".vst3";
    LoggedHost logged;
    LoadOutcome outcome;

    {
        // The path has 714 characters, so the marker cannot fit in 100 bytes. The limit covers
        // this one load and is gone before the second load below.
        testing_support::FileSizeLimit limit (100);
        outcome = logged.load (path);
    }

    EXPECT_EQ (outcome.error, "Could not find plugin at path: " + path);
    // The marker's error is the first line, ahead of those about the missing plug-in, because the
    // marker is written before the plug-in's file is looked at. That order is what lets a crash
    // during scanning be traced to its plug-in.
    EXPECT_EQ (logged.messages[0], "ERROR: Failed to write loading marker file: " + hostFile (markerName).getFullPathName());
    EXPECT_FALSE (hostFile (markerName).exists());
    // An empty folder means that neither part of a marker nor a temporary file stayed behind. A
    // partial marker would put a cut-off path on the exclude list at the next start.
    EXPECT_TRUE (PluginHost::getVerrinHostDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());

    // Whole, it is written and cleared as always.
    outcome = logged.load ("/plugins/Short.vst3");
    EXPECT_EQ (logged.messages[0], "ERROR: Plugin file does not exist: /plugins/Short.vst3");
    EXPECT_FALSE (logged.messages.joinIntoString ("\n").contains ("loading marker"));
    EXPECT_FALSE (hostFile (markerName).exists());
}

TEST_F (PluginHostTest, MarkerThatIsAFolderIsLeftAlone)
{
    const auto marker = hostFile (markerName);
    // Creating a file inside makes the marker's name a folder that is not empty, so it can neither
    // be read as a marker nor be replaced by one.
    marker.getChildFile ("inside.txt").create();

    {
        // The block ends the host before the checks below, so they also cover its destructor,
        // which must not remove the folder either.
        LoggedHost logged;
        EXPECT_TRUE (logged.messages.isEmpty());
        EXPECT_TRUE (logged.host.getExcludedPlugins().isEmpty());

        // The marker cannot be written; the load goes on without it.
        const auto outcome = logged.load (bundlePath (fixture::Behaviour::noEditor));
        EXPECT_TRUE (outcome.success) << outcome.error;
    }

    EXPECT_TRUE (marker.isDirectory());
    EXPECT_FALSE (hostFile (excludeListName).exists());
}

TEST_F (PluginHostTest, UnwritableExcludeListStillExcludesForThisRun)
{
    const auto listFile = hostFile (excludeListName);
    // With a folder in its place the list can be neither read nor written, while the marker beside
    // it still works.
    listFile.getChildFile ("inside.txt").create();
    writeHostFile (markerName, "/plugins/Crashed.vst3");

    LoggedHost logged;
    EXPECT_EQ (logged.messages, lines ({ "Detected crashed plugin from previous session: /plugins/Crashed.vst3",
                                                     "ERROR: Failed to write to exclude list file: " + listFile.getFullPathName() }));
    // The marker is used up although the list could not be saved. The plug-in is therefore kept
    // away by this host's memory alone, which the refused load below confirms.
    EXPECT_FALSE (hostFile (markerName).exists());
    EXPECT_EQ (logged.load ("/plugins/Crashed.vst3").error, "Plugin is in exclude list (previously crashed)");
}

TEST_F (PluginHostTest, DestructionDeletesTheMarker)
{
    auto host = std::make_unique<PluginHost>();
    // Written after construction on purpose: a marker that is there before the host starts would
    // be taken for a crash and moved to the exclude list.
    const auto marker = writeHostFile (markerName, "/plugins/Loading.vst3");
    host.reset();
    EXPECT_FALSE (marker.exists());
}

//==============================================================================
TEST_F (PluginHostTest, ScansAFixtureBundleThenUsesTheCacheCopy)
{
    const auto path = bundlePath (fixture::Behaviour::patternEffect);
    LoggedHost logged;

    auto outcome = logged.load (path, fixture::pluginName);
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_TRUE (outcome.success);
    EXPECT_EQ (outcome.error, "");
    // The "Matched" line appears because a name was passed; the loads without a name in these
    // tests do not log one.
    EXPECT_EQ (logged.messages, lines ({ "Scanning plugin file: " + path,
                                                     "Found plugin: Verrin Fixture",
                                                     "Matched plugin: Verrin Fixture",
                                                     "Loading: Verrin Fixture by Verrin Tests",
                                                     "Plugin loaded successfully: Verrin Fixture" }));

    // The marker names the plug-in for as long as its instance lives.
    EXPECT_EQ (hostFile (markerName).loadFileAsString(), path);

    ASSERT_NE (logged.host.currentPlugin, nullptr);
    // The instance is prepared with the host's own settings, the 44100 and 512 checked in the
    // construction test.
    EXPECT_EQ (logged.host.currentPlugin->getSampleRate(), 44100.0);
    EXPECT_EQ (logged.host.currentPlugin->getBlockSize(), 512);
    EXPECT_EQ (logged.host.getKnownPluginList().getNumTypes(), 1);

    // The same host loads the path again and takes the description its first scan added to the
    // list, so nothing is scanned. The cached line names only the bundle, the scanning line its
    // full path.
    outcome = logged.load (path);
    EXPECT_TRUE (outcome.success);
    EXPECT_EQ (logged.messages[0], "Using cached plugin data for: PatternEffect.vst3");
    EXPECT_EQ (logged.messages[1], "Found plugin: Verrin Fixture");
    EXPECT_EQ (hostFile (markerName).loadFileAsString(), path);

    // Unloading ends the marker's life. Until then a crash of the process at any moment would
    // leave it behind to name this plug-in.
    logged.host.unloadPlugin();
    EXPECT_FALSE (hostFile (markerName).exists());
}

TEST_F (PluginHostTest, HostApplicationsCacheIsUsedWhileTheFileTimeMatches)
{
    const auto path = bundlePath (fixture::Behaviour::tinyEditor);
    const auto scanned = scanWithVst3 (path);
    ASSERT_EQ (scanned.size(), 1);

    auto cached = scanned[0];
    // The altered maker shows which description was used: "Cached Maker" can only come from the
    // cache, "Verrin Tests" only from a scan of the file.
    cached.manufacturerName = "Cached Maker";
    writeCache ({ cached });

    {
        // The block ends this host before the second one starts. Were it still alive, its marker
        // would look like one left by a crash and the plug-in would be excluded.
        LoggedHost logged;
        const auto outcome = logged.load (path);
        EXPECT_TRUE (outcome.success) << outcome.error;
        EXPECT_EQ (logged.messages, lines ({ "Using cached plugin data for: TinyEditor.vst3",
                                                         "Found plugin: Verrin Fixture",
                                                         "Loading: Verrin Fixture by Cached Maker",
                                                         "Plugin loaded successfully: Verrin Fixture" }));
    }

    // The stored time has to equal the file's exactly; one millisecond less is enough to cause a
    // rescan.
    cached.lastFileModTime = cached.lastFileModTime - juce::RelativeTime::milliseconds (1);
    writeCache ({ cached });

    LoggedHost logged;
    const auto outcome = logged.load (path);
    EXPECT_TRUE (outcome.success) << outcome.error;
    EXPECT_EQ (logged.messages, lines ({ "Plugin file changed, rescanning: TinyEditor.vst3",
                                                     "Scanning plugin file: " + path,
                                                     "Found plugin: Verrin Fixture",
                                                     "Loading: Verrin Fixture by Verrin Tests",
                                                     "Plugin loaded successfully: Verrin Fixture" }));
    EXPECT_EQ (logged.host.getKnownPluginList().getTypes()[0].name, "Verrin Fixture");
}

TEST_F (PluginHostTest, DragonflyReverbsLoadByPath)
{
    struct Case { const char* bundle; const char* name; };
    const Case cases[] = {
        { "DragonflyHallReverb.vst3",       "Dragonfly Hall Reverb" },
        { "DragonflyPlateReverb.vst3",      "Dragonfly Plate Reverb" },
        { "DragonflyRoomReverb.vst3",       "Dragonfly Room Reverb" },
        { "DragonflyEarlyReflections.vst3", "Dragonfly Early Reflections" },
    };

    // One host for all four, so every load after the first also replaces a plug-in that is still
    // loaded.
    LoggedHost logged;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        const auto path = dragonfly (c.bundle).getFullPathName();
        const auto outcome = logged.load (path, c.name);

        ASSERT_TRUE (outcome.success) << outcome.error;
        EXPECT_EQ (logged.messages[0], "Scanning plugin file: " + path);
        EXPECT_EQ (logged.messages[1], juce::String ("Found plugin: ") + c.name);
        EXPECT_EQ (logged.messages[2], juce::String ("Matched plugin: ") + c.name);
        // Only the start is compared, which leaves the maker's name open.
        EXPECT_TRUE (logged.messages[3].startsWith (juce::String ("Loading: ") + c.name + " by "));
        EXPECT_EQ (logged.messages[4], juce::String ("Plugin loaded successfully: ") + c.name);
        EXPECT_EQ (logged.host.currentPlugin->getName(), c.name);
    }

    logged.host.unloadPlugin();
    EXPECT_EQ (logged.host.currentPlugin, nullptr);
}

TEST_F (PluginHostTest, PathsWithoutAPlugin)
{
    const auto textFile = home.home().getChildFile ("notes.vst3");
    textFile.replaceWithText ("not a plug-in");
    // Made without its Resources, so the library is the only thing that could describe the
    // plug-in, and the scan comes back empty.
    const auto truncated = makeTruncatedBundle (home.home(), "Truncated", false);
    const auto truncatedLibrary = truncated.getChildFile ("Contents/x86_64-linux/Truncated.so");
    const auto missing = home.home().getChildFile ("Missing.vst3").getFullPathName();
    const auto needsAbsent = fixture::missingLibraryBundle().getFullPathName();

    // A file scanned in vain is followed by the system loader's reason.
    const auto noPlugins = [] (const juce::String& reason) { return "ERROR: No plugins found in file (" + reason + ")"; };

    struct Case
    {
        juce::String path;
        bool lookupByName;
        juce::StringArray messages;
    };

    // An empty or missing path is never scanned, so its error carries no loader reason in
    // brackets. For the truncated plug-in, the bundle and the library inside it must give the same
    // reason, which names the library in both cases. For the last bundle the reason names the
    // absent dependency rather than the bundle itself.
    const Case cases[] = {
        { "", false,     { "ERROR: Empty plugin path", "ERROR: No plugins found in file" } },
        { "", true,      { "ERROR: Empty plugin path", "ERROR: No plugins found in file" } },
        { missing, true, { "ERROR: Plugin file does not exist: " + missing, "ERROR: No plugins found in file" } },
        { textFile.getFullPathName(), false,
          { "Scanning plugin file: " + textFile.getFullPathName(), noPlugins (textFile.getFullPathName() + ": file too short") } },
        { truncated.getFullPathName(), false,
          { "Scanning plugin file: " + truncated.getFullPathName(), noPlugins (truncatedLibrary.getFullPathName() + ": file too short") } },
        { truncatedLibrary.getFullPathName(), false,
          { "Scanning plugin file: " + truncatedLibrary.getFullPathName(), noPlugins (truncatedLibrary.getFullPathName() + ": file too short") } },
        { needsAbsent, false,
          { "Scanning plugin file: " + needsAbsent,
            noPlugins (juce::String (fixture::absentLibraryName) + ": cannot open shared object file: No such file or directory") } },
    };

    LoggedHost logged;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // A working plug-in is loaded before each case, so the checks below also show that a
        // failed load leaves neither the earlier instance nor its marker behind.
        ASSERT_TRUE (logged.load (bundlePath (fixture::Behaviour::noEditor)).success);

        // lookupByName with an empty name takes the path route.
        const auto outcome = logged.load (c.path, "", c.lookupByName);
        EXPECT_EQ (outcome.calls, 1);
        EXPECT_FALSE (outcome.success);
        EXPECT_EQ (outcome.error, "Could not find plugin at path: " + c.path);
        EXPECT_EQ (logged.messages, c.messages);
        EXPECT_EQ (logged.host.currentPlugin, nullptr);
        EXPECT_FALSE (hostFile (markerName).exists());
    }
}

TEST_F (PluginHostTest, LibraryLoadErrorIsEmptyForALibraryThatLoads)
{
    EXPECT_EQ (getLibraryLoadError (fixture::bundleFor (fixture::Behaviour::patternEffect)), "");
    // A path that does not exist gives an empty text too, so an empty result does not prove that a
    // library can be loaded.
    EXPECT_EQ (getLibraryLoadError (home.home().getChildFile ("Missing.vst3")), "");
    EXPECT_EQ (getLibraryLoadError (fixture::missingLibraryBundle()),
               juce::String (fixture::absentLibraryName) + ": cannot open shared object file: No such file or directory");
}

TEST_F (PluginHostTest, CreationFailures)
{
    // The bundle still describes itself, but its library cannot be loaded.
    const auto truncated = makeTruncatedBundle (home.home(), "Truncated", true);

    // A cached description whose format does not match the file.
    const auto path = bundlePath (fixture::Behaviour::patternEffect);
    auto wrongFormat = scanWithVst3 (path)[0];
    // The file time stays as scanned. If it differed, the host would scan the bundle again and
    // replace the altered description with a correct one. The same holds for the second entry.
    wrongFormat.pluginFormatName = "VST";

    // A cached description that names no class of the bundle's factory.
    const auto tinyPath = bundlePath (fixture::Behaviour::tinyEditor);
    auto wrongClass = scanWithVst3 (tinyPath)[0];
    // Both ids are changed, so that neither can still lead to the class that was scanned.
    wrongClass.uniqueId = wrongClass.deprecatedUid = 12345;
    writeCache ({ wrongFormat, wrongClass });

    struct Case { juce::String path; juce::String error; };
    // All three get past the lookup and fail while the instance is created. The first is scanned
    // and described by its bundle; the other two take their descriptions from the cache.
    const Case cases[] = {
        { truncated.getFullPathName(), "Unable to load VST-3 plug-in file" },
        { tinyPath,                    "Unable to load VST-3 plug-in file" },
        { path,                        "No compatible plug-in format exists for this plug-in" },
    };

    LoggedHost logged;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        ASSERT_TRUE (logged.load (bundlePath (fixture::Behaviour::noEditor)).success);

        const auto outcome = logged.load (c.path);
        EXPECT_EQ (outcome.calls, 1);
        EXPECT_FALSE (outcome.success);
        EXPECT_EQ (outcome.error, c.error);
        // Counted from the end, because the lines before these differ between a scanned and a
        // cached plug-in.
        EXPECT_EQ (logged.messages[logged.messages.size() - 2], "Loading: Verrin Fixture by Verrin Tests");
        EXPECT_EQ (logged.messages[logged.messages.size() - 1], "ERROR: Failed to load plugin - " + c.error);
        EXPECT_EQ (logged.host.currentPlugin, nullptr);
        EXPECT_FALSE (hostFile (markerName).exists());
    }
}

TEST_F (PluginHostTest, FixtureStateRoundTripsThroughTheLoadedInstance)
{
    LoggedHost logged;
    ASSERT_TRUE (logged.load (bundlePath (fixture::Behaviour::patternEffect)).success);
    auto& plugin = *logged.host.currentPlugin;

    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    ASSERT_TRUE (fixture::parseHostState (state).has_value());
    EXPECT_EQ (fixture::parseHostState (state)->left, fixture::defaultColours.left);
    EXPECT_EQ (fixture::parseHostState (state)->right, fixture::defaultColours.right);

    // The second colour is fully transparent, with an alpha of 0. Its text must keep the leading
    // zeros, 000000ff, and the round trip must keep the blue under the zero alpha.
    const fixture::Colours colours { juce::Colours::red, juce::Colour (0x000000ff) };
    EXPECT_EQ (fixture::createState (colours).toString(), "verrin-fixture ffff0000 000000ff");

    // createState gives the bare text and createHostState the form an instance takes through the
    // host, so only the latter is passed to the plug-in.
    const auto restored = fixture::createHostState (colours);
    plugin.setStateInformation (restored.getData(), (int) restored.getSize());
    plugin.getStateInformation (state);
    ASSERT_TRUE (fixture::parseHostState (state).has_value());
    EXPECT_EQ (fixture::parseHostState (state)->left, colours.left);
    EXPECT_EQ (fixture::parseHostState (state)->right, colours.right);

    // Anything else leaves the colours alone.
    const auto junk = juce::String ("verrin-fixture nothex00 ff0000ff");
    plugin.setStateInformation (junk.toRawUTF8(), (int) junk.getNumBytesAsUTF8());
    plugin.getStateInformation (state);
    EXPECT_EQ (fixture::parseHostState (state)->left, colours.left);
}

TEST_F (PluginHostTest, FixtureEditorsHaveTheirSizes)
{
    struct Case { fixture::Behaviour behaviour; int width, height; };
    const Case cases[] = {
        { fixture::Behaviour::patternEffect,   fixture::patternWidth,       fixture::patternHeight },
        { fixture::Behaviour::growingEditor,   10,                          10 }, // JUCE's smallest VST3 editor
        { fixture::Behaviour::tinyEditor,      fixture::tinyWidth,          fixture::tinyHeight },
        { fixture::Behaviour::shrinkingEditor, fixture::shrinkingStartSize, fixture::shrinkingStartSize },
    };

    LoggedHost logged;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (fixture::nameOf (c.behaviour));
        ASSERT_TRUE (logged.load (bundlePath (c.behaviour)).success);
        // createEditorIfNeeded hands the editor to the caller, and the host's pluginEditor takes
        // it over. The next load has to let go of it together with its plug-in, as an editor must
        // not outlive its processor.
        logged.host.pluginEditor.reset (logged.host.currentPlugin->createEditorIfNeeded());
        ASSERT_NE (logged.host.pluginEditor, nullptr);
        // Sizes are read before any messages are pumped, so the growing editor is still at its
        // start of 10 by 10; the next test covers its growth.
        EXPECT_EQ (logged.host.pluginEditor->getWidth(), c.width);
        EXPECT_EQ (logged.host.pluginEditor->getHeight(), c.height);
    }

    ASSERT_TRUE (logged.load (bundlePath (fixture::Behaviour::noEditor)).success);
    EXPECT_FALSE (logged.host.currentPlugin->hasEditor());
}

TEST_F (PluginHostTest, GrowingAndShrinkingEditorsChangeSizeOnTheirOwn)
{
    LoggedHost logged;

    ASSERT_TRUE (logged.load (bundlePath (fixture::Behaviour::growingEditor)).success);
    logged.host.pluginEditor.reset (logged.host.currentPlugin->createEditorIfNeeded());
    // Only borrowed: the pointer is good until the host loads or unloads, which is why it is
    // fetched again after the second load.
    auto* editor = logged.host.pluginEditor.get();
    // The editor grows through messages, so the size changes only while the loop is pumped. It
    // does so without ever being put in a window.
    EXPECT_TRUE (testing_support::pumpUntil ([editor] { return editor->getWidth() == fixture::patternWidth
                                                               && editor->getHeight() == fixture::patternHeight; }, 5000));

    ASSERT_TRUE (logged.load (bundlePath (fixture::Behaviour::shrinkingEditor)).success);
    logged.host.pluginEditor.reset (logged.host.currentPlugin->createEditorIfNeeded());
    editor = logged.host.pluginEditor.get();

    // Not shown: keeps its size.
    testing_support::pumpFor (2 * fixture::shrinkDelayMs);
    EXPECT_EQ (editor->getWidth(), fixture::shrinkingStartSize);

    {
        // The window borrows the editor, which the host still owns. Showing it is what starts the
        // shrinking, as the wait above, twice the delay long, left the size alone.
        juce::Component window;
        window.setBounds (50, 50, editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (editor);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);

        EXPECT_TRUE (testing_support::pumpUntil ([editor] { return editor->getWidth() == fixture::tinyWidth
                                                                   && editor->getHeight() == fixture::tinyHeight; }, 5000));
        // Takes the editor out before the window is destroyed at the end of the block, so that it
        // goes back to belonging to the host alone when the plug-in is unloaded.
        window.removeChildComponent (editor);
    }

    logged.host.unloadPlugin();
}

//==============================================================================
// Runs only in the child process that the crash test starts: loads the
// fixture that aborts while its instance is created.
TEST (PluginHostCrashChild, LoadsTheAbortingFixture)
{
    // Without this guard an ordinary run would reach the load below, and the abort would end the
    // whole test program.
    if (std::getenv (crashChildVariable) == nullptr)
        GTEST_SKIP() << "runs in the crash test's child process";

    PluginHost host;
    // The callback is left empty because the process is expected to die before anyone could call
    // it. If it does not, FAIL makes the child exit normally, and the parent notices that no
    // signal ended it.
    host.loadPluginByPath (bundlePath (fixture::Behaviour::abortOnCreate), fixture::pluginName, false, {});
    FAIL() << "the process survived loading the aborting fixture";
}

TEST_F (PluginHostTest, PluginThatCrashesTheProcessIsExcludedFromTheNextStart)
{
    const auto crashing = bundlePath (fixture::Behaviour::abortOnCreate);
    const auto listFile = writeHostFile (excludeListName, "  # plug-ins that crashed\r\n\r\n   /plugins/Old.vst3  \n");

    // The child inherits HOME, so it works in this test's host folder.
    const auto status = testing_support::runTestsInChildProcess ("PluginHostCrashChild.LoadsTheAbortingFixture",
                                                                 { std::string (crashChildVariable) + "=1" });
    ASSERT_TRUE (status.has_value());
    // Also catches a child that skipped its test or ran none: it would exit normally, and the
    // marker checks below would then fail for a misleading reason.
    ASSERT_TRUE (WIFSIGNALED (*status)) << "child exited with status " << WEXITSTATUS (*status);
    EXPECT_EQ (WTERMSIG (*status), SIGABRT);

    // The child died while loading: its marker names the plug-in.
    EXPECT_EQ (hostFile (markerName).loadFileAsString(), crashing);

    // Stands for the next start of the program, and comes only after the child has ended, since
    // the marker must be the one that the child left.
    LoggedHost logged;
    EXPECT_EQ (logged.messages, lines ({ "Loaded 1 excluded plugins from: " + listFile.getFullPathName(),
                                                     "Detected crashed plugin from previous session: " + crashing,
                                                     "Added to exclude list: " + crashing }));
    // Adding the entry rewrote the list: the comment and the old entry lost their padding, the
    // blank line is gone and CRLF became LF.
    EXPECT_EQ (listFile.loadFileAsString(), "# plug-ins that crashed\n/plugins/Old.vst3\n" + crashing + "\n");
    EXPECT_FALSE (hostFile (markerName).exists());

    // Closes the circle: the plug-in that ended the child is now refused before it is touched. If
    // it were not, this load would abort the test program itself.
    const auto outcome = logged.load (crashing, fixture::pluginName);
    EXPECT_EQ (outcome.calls, 1);
    EXPECT_FALSE (outcome.success);
    EXPECT_EQ (outcome.error, "Plugin is in exclude list (previously crashed)");
    EXPECT_EQ (logged.messages, juce::StringArray ("SKIPPED (excluded): " + crashing));
    EXPECT_FALSE (hostFile (markerName).exists());
}
