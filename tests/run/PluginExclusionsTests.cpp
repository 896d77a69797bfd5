// The exclude list and the loading marker, with real files in a temporary
// host folder: what a start of the tool reads, how a crash is turned into an
// entry, and what never gets lost from the list.
#include "PluginHostTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace plugin_host_testing;

namespace
{
const char* const excludeListName = "Plugin-Exclude-List.txt";
const char* const markerName = "ThumbnailGenerator-Loading.txt";

// The start-up lines of a crashed plug-in that a start adds to the list.
juce::StringArray crashLines (const juce::String& plugin)
{
    return { "Detected crashed plugin from previous session: " + plugin, "Added to exclude list: " + plugin,
             "To load it again, remove its line from: " + HostFolder().getExcludeList().getFullPathName() };
}

class PluginExclusionsTest : public ::testing::Test
{
protected:
    testing_support::TempHome home;
};
}

//==============================================================================
TEST_F (PluginExclusionsTest, ExcludeListFiles)
{
    struct Case
    {
        const char* name;
        const char* text;
        juce::StringArray entries;
    };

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
        EXPECT_EQ (parseExcludeList (c.text), c.entries);

        const auto listFile = writeHostFile (excludeListName, c.text);
        LoggedExclusions logged;
        EXPECT_EQ (logged.exclusions.getExcludedPlugins(), c.entries);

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

TEST_F (PluginExclusionsTest, ExclusionMatchesTheWholePathIgnoringCase)
{
    const juce::StringArray entries { "/plugins/Bad.vst3", "X" };

    struct Case { const char* path; bool excluded; };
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

    EXPECT_FALSE (isOnExcludeList ({ "" }, ""));
}

TEST_F (PluginExclusionsTest, LeftOverMarkers)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> listBefore;
        juce::String marker;
        juce::StringArray markerMessages; // after the "Loaded ... excluded plugins" line
        std::optional<juce::String> listAfter;
        juce::StringArray entries;
    };

    const juce::String crashed = "/plugins/Crashed Plugin.vst3";
    const juce::String messyList = "  # kept comment  \r\n\r\n   /plugins/Old.vst3   \rX\n\n";

    const Case cases[] = {
        { "new entry, list rewritten", messyList, "  " + crashed + "\n",
          crashLines (crashed),
          "# kept comment\n/plugins/Old.vst3\nX\n" + crashed + "\n",
          { "/plugins/Old.vst3", "X", crashed } },
        { "no list yet", std::nullopt, crashed,
          crashLines (crashed),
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
          crashLines ("Some Synth"),
          "Some Synth\n",
          { "Some Synth" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hostFile (excludeListName).deleteFile();

        if (c.listBefore)
            writeHostFile (excludeListName, *c.listBefore);

        writeHostFile (markerName, c.marker);
        LoggedExclusions logged;

        auto messages = logged.messages;

        if (c.listBefore && ! parseExcludeList (*c.listBefore).isEmpty())
        {
            EXPECT_TRUE (messages[0].startsWith ("Loaded " + juce::String (parseExcludeList (*c.listBefore).size()) + " excluded plugins from: "));
            messages.remove (0);
        }

        EXPECT_EQ (messages, c.markerMessages);
        EXPECT_EQ (logged.exclusions.getExcludedPlugins(), c.entries);
        EXPECT_FALSE (hostFile (markerName).exists());

        const auto listFile = hostFile (excludeListName);
        EXPECT_EQ (listFile.existsAsFile(), c.listAfter.has_value());

        EXPECT_EQ (listFile.loadFileAsString(), c.listAfter.value_or (juce::String()));
    }
}

TEST_F (PluginExclusionsTest, ExcludeListThatIsNotUtf8TextKeepsItsReadableLinesAndIsOnlyAppendedTo)
{
    const juce::String crashed = "/plugins/Crashed.vst3";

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
            LoggedExclusions logged;
            EXPECT_EQ (logged.messages, c.entries.isEmpty() ? lines ({ notText }) : lines ({ notText, loaded }));
            EXPECT_EQ (logged.exclusions.getExcludedPlugins(), c.entries);
            EXPECT_EQ (stringOf (bytesOf (listFile)), c.bytes);
        }

        // A crash is added behind what the file holds, never by rewriting it.
        writeHostFile (markerName, crashed);
        juce::StringArray afterCrash (c.entries);
        afterCrash.add (crashed);

        {
            LoggedExclusions logged;
            auto expected = c.entries.isEmpty() ? lines ({ notText }) : lines ({ notText, loaded });
            expected.addArray (crashLines (crashed));
            EXPECT_EQ (logged.messages, expected);
            EXPECT_EQ (logged.exclusions.getExcludedPlugins(), afterCrash);
            EXPECT_FALSE (hostFile (markerName).exists());
            EXPECT_EQ (stringOf (bytesOf (listFile)), c.bytes + "\n" + crashed.toStdString() + "\n");
        }

        EXPECT_EQ (LoggedExclusions().exclusions.getExcludedPlugins(), afterCrash);
    }
}

// Found by fuzzing: UTF-16 cut in half is no text, but with the new line
// behind it the bytes could read as UTF-16 again, the new entry lost in them.
TEST_F (PluginExclusionsTest, BrokenUtf16ExcludeListKeepsTheNewEntryReadable)
{
    const std::string list ("\xff\xfe" "a\0b", 5);
    const auto listFile = writeHostBytes (excludeListName, list);
    writeHostBytes (markerName, "/p/c.vst3");

    EXPECT_EQ (LoggedExclusions().exclusions.getExcludedPlugins(), juce::StringArray ("/p/c.vst3"));
    EXPECT_EQ (stringOf (bytesOf (listFile)), list + "\n/p/c.vst3\n\n");
    EXPECT_EQ (LoggedExclusions().exclusions.getExcludedPlugins(), juce::StringArray ("/p/c.vst3"));
}

// A marker that is not text is reported; what can be read of it still names
// plug-ins to keep away. One in UTF-16 is text, as JUCE's reader takes it.
TEST_F (PluginExclusionsTest, MarkerThatIsNotTextIsReportedAndItsReadableLinesExcluded)
{
    const std::string list = "/plugins/Old.vst3\n";
    const juce::String crashed = "/plugins/Crashed.vst3";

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
            expected.addArray (crashLines (plugin));

        LoggedExclusions logged;
        EXPECT_EQ (logged.messages, expected);

        auto entries = lines ({ "/plugins/Old.vst3" });
        entries.addArray (c.added);
        EXPECT_EQ (logged.exclusions.getExcludedPlugins(), entries);
        EXPECT_FALSE (hostFile (markerName).exists());
        EXPECT_EQ (stringOf (bytesOf (listFile)), list + c.added.joinIntoString ("\n").toStdString() + (c.added.isEmpty() ? "" : "\n"));
    }
}

// The exclude list is replaced whole or not at all: a disk that refuses the
// new list part way through leaves the old one, and the failure is said.
TEST_F (PluginExclusionsTest, ExcludeListThatCannotBeWrittenWholeIsLeftAsItWas)
{
    const juce::String crashed = "/plugins/" + juce::String::repeatedString ("Crashed", 200) + ".vst3";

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
            testing_support::FileSizeLimit limit (c.list.size() + 100);
            LoggedExclusions logged;
            messages = logged.messages;
            entries = logged.exclusions.getExcludedPlugins();
        }

        EXPECT_TRUE (messages.contains ("ERROR: Failed to write to exclude list file: " + listFile.getFullPathName() + " (File too large)"))
            << messages.joinIntoString ("\n");
        EXPECT_FALSE (messages.contains ("Added to exclude list: " + crashed));
        EXPECT_TRUE (entries.contains (crashed)); // still kept away for this run
        EXPECT_EQ (stringOf (bytesOf (listFile)), c.list);

        // The marker stays, so the crash is not forgotten; nothing else is left.
        EXPECT_EQ (stringOf (bytesOf (hostFile (markerName))), crashed.toStdString());
        EXPECT_EQ (listFile.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);
    }
}

// What JUCE's own reader takes for text is read: UTF-16 after its byte order
// mark, and NULs after the document.
TEST_F (PluginExclusionsTest, ExcludeListInEveryTextFormIsRead)
{
    const std::string list = "# list\r\n/plugins/Old.vst3\n";

    for (const auto& [form, encode] : textForms())
    {
        SCOPED_TRACE (form);
        const auto listFile = writeHostBytes (excludeListName, encode (list));

        LoggedExclusions logged;
        EXPECT_EQ (logged.messages, lines ({ "Loaded 1 excluded plugins from: " + listFile.getFullPathName() }));
        EXPECT_EQ (logged.exclusions.getExcludedPlugins(), juce::StringArray ("/plugins/Old.vst3"));
    }
}

// The start-up messages come once, in the order their steps ran.
TEST_F (PluginExclusionsTest, StartupMessagesAreTakenOnceInOrder)
{
    const auto listFile = writeHostFile (excludeListName, "/p/bad.vst3\n");
    writeHostFile (markerName, "/p/crashed.vst3");

    PluginExclusions exclusions;
    auto expected = lines ({ "Loaded 1 excluded plugins from: " + listFile.getFullPathName() });
    expected.addArray (crashLines ("/p/crashed.vst3"));
    EXPECT_EQ (exclusions.takeStartupMessages(), expected);
    EXPECT_TRUE (exclusions.takeStartupMessages().isEmpty());
}

// A plug-in that crashed or hung a worker is added during the run, once, in
// the file's format; a later start reads it back.
TEST_F (PluginExclusionsTest, ExcludingDuringARunAddsTheEntryOnce)
{
    const auto listFile = writeHostFile (excludeListName, "  # crashed\r\n\r\n/plugins/Old.vst3  \n");
    PluginExclusions exclusions;

    EXPECT_EQ (testing_support::valueOf (exclusions.exclude ("/plugins/Hung.vst3")), true);
    EXPECT_EQ (testing_support::valueOf (exclusions.exclude ("/PLUGINS/hung.vst3")), false);
    EXPECT_TRUE (exclusions.isExcluded ("/plugins/hung.VST3"));
    EXPECT_EQ (listFile.loadFileAsString(), "# crashed\n/plugins/Old.vst3\n/plugins/Hung.vst3\n");
    EXPECT_EQ (LoggedExclusions().exclusions.getExcludedPlugins(), lines ({ "/plugins/Old.vst3", "/plugins/Hung.vst3" }));
}

// The run's log line for each thing an exclusion can do.
TEST (PluginExclusions, DescribesWhatAnExclusionDid)
{
    const struct { const char* name; Expected<bool> added; juce::String line; } cases[] = {
        { "added",          true,                                            "Added to exclude list: /plugins/Hung.vst3" },
        { "listed already", false,                                           {} },
        { "not written",    Expected<bool>::failure ("Failed to write to exclude list file: /host/list.txt"),
                            "ERROR: Failed to write to exclude list file: /host/list.txt" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describeExclusion (c.added, "/plugins/Hung.vst3"), c.line) << c.name;
}

// An exclude list that cannot be written keeps the plug-in away for this run
// all the same, and says why. The marker stays until its plug-in is on the
// list: the first start that can write the list adds it.
TEST_F (PluginExclusionsTest, UnwritableExcludeListStillExcludesForThisRun)
{
    const auto listFile = hostFile (excludeListName);
    listFile.getChildFile ("inside.txt").create();
    writeHostFile (markerName, "/plugins/Crashed.vst3");

    {
        LoggedExclusions logged;
        EXPECT_EQ (logged.messages, lines ({ "Detected crashed plugin from previous session: /plugins/Crashed.vst3",
                                             "ERROR: Failed to write to exclude list file: " + listFile.getFullPathName() + " (Is a directory)",
                                             "Kept the loading marker, the next start adds its plug-in to the exclude list: "
                                                 + hostFile (markerName).getFullPathName() }));
        EXPECT_EQ (hostFile (markerName).loadFileAsString(), "/plugins/Crashed.vst3");
        EXPECT_TRUE (logged.exclusions.isExcluded ("/plugins/Crashed.vst3"));
        EXPECT_EQ (testing_support::failureOf (logged.exclusions.exclude ("/plugins/Hung.vst3")),
                   "Failed to write to exclude list file: " + listFile.getFullPathName() + " (Is a directory)");
        EXPECT_TRUE (logged.exclusions.isExcluded ("/plugins/Hung.vst3"));
    }

    ASSERT_TRUE (listFile.deleteRecursively());
    LoggedExclusions nextStart;
    EXPECT_EQ (nextStart.messages, crashLines ("/plugins/Crashed.vst3"));
    EXPECT_FALSE (hostFile (markerName).exists());
    EXPECT_EQ (listFile.loadFileAsString(), "/plugins/Crashed.vst3\n");
}

// The marker holds the path, or the name of a plug-in found by name; one
// that cannot be written whole is reported and leaves nothing behind; a
// folder in its place is left alone, and its delete reported with the
// system's reason.
TEST_F (PluginExclusionsTest, MarkerWrites)
{
    PluginExclusions exclusions;
    const auto marker = hostFile (markerName);

    EXPECT_TRUE (exclusions.markLoading ("/plugins/One.vst3", "One"));
    EXPECT_EQ (marker.loadFileAsString(), "/plugins/One.vst3");
    EXPECT_TRUE (exclusions.markLoading ({}, "Some Synth"));
    EXPECT_EQ (marker.loadFileAsString(), "Some Synth");
    EXPECT_TRUE (exclusions.clearLoading());
    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (exclusions.clearLoading()) << "no marker is no error";

    {
        testing_support::FileSizeLimit limit (100);
        EXPECT_EQ (testing_support::failureOf (exclusions.markLoading ("/plugins/" + juce::String::repeatedString ("Long", 100) + ".vst3", {})),
                   "Failed to write loading marker file: " + marker.getFullPathName() + " (File too large)");
    }

    EXPECT_TRUE (getVerrinHostDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());

    marker.getChildFile ("inside.txt").create();
    EXPECT_TRUE (LoggedExclusions().messages.isEmpty());
    EXPECT_FALSE (exclusions.markLoading ("/plugins/One.vst3", {}));
    EXPECT_EQ (testing_support::failureOf (exclusions.clearLoading()),
               "ERROR: Failed to delete loading marker file: " + marker.getFullPathName() + " (Is a directory)");
    EXPECT_TRUE (marker.isDirectory());

    // On a read-only file system no marker is still no error (the system
    // refuses the delete of a missing file there); one that is there says why.
    using Fault = testing_support::FaultyFolder::Fault;
    ASSERT_TRUE (marker.deleteRecursively());
    {
        const testing_support::FaultyFolder readOnly (getVerrinHostDirectory(), Fault::readOnly);
        ASSERT_TRUE (readOnly.isMade()) << readOnly.problem;
        EXPECT_TRUE (exclusions.clearLoading());
    }

    EXPECT_TRUE (exclusions.markLoading ("/plugins/One.vst3", {}));
    {
        const testing_support::FaultyFolder readOnly (getVerrinHostDirectory(), Fault::readOnly);
        ASSERT_TRUE (readOnly.isMade()) << readOnly.problem;
        EXPECT_EQ (testing_support::failureOf (exclusions.clearLoading()),
                   "ERROR: Failed to delete loading marker file: " + marker.getFullPathName() + " (Read-only file system)");
    }

    EXPECT_TRUE (exclusions.clearLoading());
    EXPECT_FALSE (marker.exists());
}

// Both files are those of the host folder the exclusions are given: a left-over
// marker there becomes an entry there, and nothing reaches the user's folder.
TEST_F (PluginExclusionsTest, FilesAreThoseOfTheHostFolderGiven)
{
    const HostFolder other (getVerrinHostDirectory().getSiblingFile ("Other Host"));
    ASSERT_TRUE (other.getDirectory().createDirectory());
    ASSERT_TRUE (other.getExcludeList().replaceWithText ("/plugins/Old.vst3\n"));
    ASSERT_TRUE (other.getLoadingMarker().replaceWithText ("/plugins/Crashed.vst3"));

    PluginExclusions exclusions (other);
    EXPECT_TRUE (exclusions.foundLeftOverMarker());
    EXPECT_TRUE (exclusions.isExcluded ("/plugins/Old.vst3"));
    EXPECT_EQ (testing_support::valueOf (exclusions.exclude ("/plugins/New.vst3")), true);
    EXPECT_EQ (other.getExcludeList().loadFileAsString(), "/plugins/Old.vst3\n/plugins/Crashed.vst3\n/plugins/New.vst3\n");

    EXPECT_TRUE (exclusions.markLoading ("/plugins/Next.vst3", {}));
    EXPECT_EQ (other.getLoadingMarker().loadFileAsString(), "/plugins/Next.vst3");
    EXPECT_TRUE (exclusions.clearLoading());
    EXPECT_FALSE (other.getLoadingMarker().exists());

    EXPECT_FALSE (HostFolder().getExcludeList().exists());
    EXPECT_FALSE (HostFolder().getLoadingMarker().exists());
}

//==============================================================================
// Allowing a plug-in again takes exactly one line out of the list's text, the
// first that names it, and leaves every other character as it was.
TEST (ExcludeListRemoval, TheFirstLineNamingTheEntryGoesAndNothingElse)
{
    const juce::String bom (juce::CharPointer_UTF8 ("\xef\xbb\xbf"));
    const juce::String cafe (juce::CharPointer_UTF8 ("Caf\xc3\xa9 Verb"));

    const struct
    {
        const char* name;
        juce::String text, entry;
        std::optional<juce::String> after;
        juce::String line;
    } cases[] = {
        { "comments and blank lines stay", "# Crashed plug-ins\n\n/p/A.vst3\n# /p/B.vst3\n/p/B.vst3\n\n# end\n", "/p/B.vst3",
          "# Crashed plug-ins\n\n/p/A.vst3\n# /p/B.vst3\n\n# end\n", "/p/B.vst3" },
        { "letter case and padding", "/p/a.vst3\n  \t/P/Bad.VST3  \n /p/c.vst3 \n", " /p/bad.vst3\t", "/p/a.vst3\n /p/c.vst3 \n", "/P/Bad.VST3" },
        { "CRLF endings", "# c\r\n/p/A.vst3\r\n\r\n/p/B.vst3\r\n", "/p/A.vst3", "# c\r\n\r\n/p/B.vst3\r\n", "/p/A.vst3" },
        { "lone CR endings", "/p/A.vst3\r/p/B.vst3\r#c\r", "/p/B.vst3", "/p/A.vst3\r#c\r", "/p/B.vst3" },
        { "mixed endings", "\n/p/A.vst3\r\n\n/p/B.vst3\n\r\n", "/p/A.vst3", "\n\n/p/B.vst3\n\r\n", "/p/A.vst3" },
        { "last line without line break", "/p/A.vst3\n/p/B.vst3", "/p/B.vst3", "/p/A.vst3\n", "/p/B.vst3" },
        { "the only line, without line break", "/p/B.vst3", "/p/B.vst3", "", "/p/B.vst3" },
        { "listed twice: the first goes", "/p/B.vst3\n/p/A.vst3\n/p/b.vst3\n", "/p/B.vst3", "/p/A.vst3\n/p/b.vst3\n", "/p/B.vst3" },
        { "a name and text that is not ASCII", "Some Synth\n" + cafe + "\n", "caf" + cafe.substring (3), "Some Synth\n", cafe },
        { "byte order mark before the first line", bom + "/p/B.vst3\n/p/A.vst3", "/p/B.vst3", bom + "/p/A.vst3", "/p/B.vst3" },
        { "not listed", "/p/A.vst3\n", "/p/B.vst3", std::nullopt, {} },
        { "a longer path is another plug-in", "/p/B.vst3.bak\n/more/p/B.vst3\n/p/B\n", "/p/B.vst3", std::nullopt, {} },
        { "a comment naming it is no entry", "# /p/B.vst3\n#/p/B.vst3\n", "/p/B.vst3", std::nullopt, {} },
        { "a comment equal to the entry", "#/p/B.vst3\n", "#/p/B.vst3", std::nullopt, {} },
        { "an empty entry", "\n  \n/p/A.vst3\n", "  ", std::nullopt, {} },
        { "an empty list", "", "/p/B.vst3", std::nullopt, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto removal = removeFromExcludeListText (c.text, c.entry);
        ASSERT_EQ (removal.has_value(), c.after.has_value());

        if (! removal)
            continue;

        EXPECT_EQ (removal->text, *c.after);
        EXPECT_EQ (removal->line, c.line);

        // What stays listed is what was listed, less that one entry (the
        // start reads a list without its byte order mark).
        auto entries = parseExcludeList (c.text.trimCharactersAtStart (bom));
        entries.remove (entries.indexOf (c.line));
        EXPECT_EQ (parseExcludeList (removal->text.trimCharactersAtStart (bom)), entries);
    }
}

// Allow Again takes what the user sees: the line, the plug-in file's name
// (with or without its extension), or the plug-in's name as the favorites
// give it; letter case and padding ignored. The line itself wins over every
// other match; several other matches all come back, for the caller to say.
TEST (ExcludeListMatching, APluginIsNamedAsTheUserSeesIt)
{
    const juce::StringArray entries { "/p/Hall Verb.vst3", "/q/hall verb.vst3", "/p/Plate.vst3", "Some Synth", "/p/Drums.vst3",
                                      "/p/Plate.vst3" };
    const std::vector<NamedPlugin> known { { "Dragon Plate", "/p/Plate.vst3" }, { "Kit Maker", "/p/Drums.vst3" },
                                           { "Hall Verb", "/p/Hall Verb.vst3" }, { "Gone", "/p/Gone.vst3" } };

    const struct { const char* asked; juce::StringArray lines; bool withKnown = true; } cases[] = {
        { "/p/Plate.vst3",        { "/p/Plate.vst3" } },                 // the line, its first copy only
        { "  /P/PLATE.VST3 ",     { "/p/Plate.vst3" } },                 // case and padding
        { "some synth",           { "Some Synth" } },                    // a name line
        { "Plate.vst3",           { "/p/Plate.vst3" } },                 // the file's name
        { "plate",                { "/p/Plate.vst3" } },                 // without its extension
        { "Dragon Plate",         { "/p/Plate.vst3" } },                 // the plug-in's name
        { "kit maker",            { "/p/Drums.vst3" } },
        { "Kit Maker",            {}, false },                          // a name nobody told
        { "Hall Verb",            { "/p/Hall Verb.vst3", "/q/hall verb.vst3" } }, // several: both said
        { "hall verb.vst3",       { "/p/Hall Verb.vst3", "/q/hall verb.vst3" } },
        { "/q/Hall Verb.vst3",    { "/q/hall verb.vst3" } },             // told which by its line
        { "Gone",                 {} },                                 // known, but not listed
        { "Verb",                 {} },                                 // a part of a name is none
        { "/p",                   {} },
        { "",                     {} },
        { "# comment",            {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findExcludedLines (entries, c.asked, c.withKnown ? known : std::vector<NamedPlugin>()), c.lines) << c.asked;
}

// Several lines that match change nothing and are named; the line itself
// then takes exactly that one out.
TEST_F (PluginExclusionsTest, AllowAgainOfSeveralMatchesChangesNothing)
{
    const auto list = writeHostFile (excludeListName, "/p/Hall Verb.vst3\n/q/Hall Verb.vst3\n");
    PluginExclusions exclusions;
    using Outcome = AllowAgainResult::Outcome;

    const auto several = exclusions.allowAgain ("Hall Verb");
    EXPECT_EQ ((int) several.outcome, (int) Outcome::several);
    EXPECT_EQ (several.line, "WARNING: Several lines of the exclude list match \"Hall Verb\": /p/Hall Verb.vst3, /q/Hall Verb.vst3; "
                             "nothing was changed, name the line to allow again");
    EXPECT_EQ (list.loadFileAsString(), "/p/Hall Verb.vst3\n/q/Hall Verb.vst3\n");
    EXPECT_TRUE (exclusions.isExcluded ("/p/Hall Verb.vst3"));

    const auto allowed = exclusions.allowAgain ("/q/hall verb.vst3");
    EXPECT_EQ ((int) allowed.outcome, (int) Outcome::allowed);
    EXPECT_EQ (allowed.line, "Allowed again: /q/Hall Verb.vst3 (removed from Plugin-Exclude-List.txt)");
    EXPECT_EQ (exclusions.allowAgain ("hall verb").line, "Allowed again: /p/Hall Verb.vst3 (removed from Plugin-Exclude-List.txt)");
    EXPECT_EQ (list.loadFileAsString(), "");
    EXPECT_FALSE (exclusions.isExcluded ("/p/Hall Verb.vst3"));
    EXPECT_EQ (readExcludeListEntries (list), juce::StringArray());
}

namespace
{
// An exclude list of the user's, kept elsewhere and linked into the host folder.
const std::string linkedList = "# Plug-ins that crashed\r\n/p/Old.vst3\r\n\r\n  /P/Bad.vst3  \r\n# keep this\r\n/p/bad.vst3\r\nSome Synth";
}

// The list is written whole through the link, which stays a link; its lines
// go one at a time, so an entry listed twice stays excluded until both are gone.
TEST_F (PluginExclusionsTest, AllowAgainRemovesOneLineThroughALink)
{
    const auto realList = home.home().getChildFile ("dotfiles/exclude.txt");
    ASSERT_TRUE (realList.getParentDirectory().createDirectory());
    ASSERT_TRUE (realList.replaceWithData (linkedList.data(), linkedList.size()));
    const auto listFile = hostFile (excludeListName);
    ASSERT_TRUE (listFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (realList.createSymbolicLink (listFile, true));

    PluginExclusions exclusions;
    ASSERT_TRUE (exclusions.isExcluded ("/p/bad.vst3"));
    using Outcome = AllowAgainResult::Outcome;

    const struct { Outcome outcome; juce::String line; std::string list; bool excluded; } steps[] = {
        { Outcome::allowed, "Allowed again: /P/Bad.vst3 (removed from Plugin-Exclude-List.txt)",
          "# Plug-ins that crashed\r\n/p/Old.vst3\r\n\r\n# keep this\r\n/p/bad.vst3\r\nSome Synth", true },
        { Outcome::allowed, "Allowed again: /p/bad.vst3 (removed from Plugin-Exclude-List.txt)",
          "# Plug-ins that crashed\r\n/p/Old.vst3\r\n\r\n# keep this\r\nSome Synth", false },
        { Outcome::notListed, "WARNING: Not on the exclude list: /P/BAD.vst3; it holds: /p/Old.vst3, Some Synth",
          "# Plug-ins that crashed\r\n/p/Old.vst3\r\n\r\n# keep this\r\nSome Synth", false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.line);
        const auto result = exclusions.allowAgain ("/P/BAD.vst3");
        EXPECT_EQ ((int) result.outcome, (int) step.outcome);
        EXPECT_EQ (result.line, step.line);
        EXPECT_EQ (exclusions.isExcluded ("/p/bad.vst3"), step.excluded);
        EXPECT_TRUE (listFile.isSymbolicLink());
        EXPECT_EQ (stringOf (bytesOf (realList)), step.list);
    }

    EXPECT_EQ (exclusions.getExcludedPlugins(), lines ({ "/p/Old.vst3", "Some Synth" }));
    EXPECT_EQ (LoggedExclusions().exclusions.getExcludedPlugins(), lines ({ "/p/Old.vst3", "Some Synth" }));
    EXPECT_EQ (exclusions.allowAgain ("Some synth").line, "Allowed again: Some Synth (removed from Plugin-Exclude-List.txt)");
    EXPECT_EQ (stringOf (bytesOf (realList)), "# Plug-ins that crashed\r\n/p/Old.vst3\r\n\r\n# keep this\r\n");
    EXPECT_EQ (realList.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1);
}

// A list in any form the start reads: the line goes, and a UTF-8 list keeps
// every other byte, its byte order mark, padding and lines that are no text
// included; UTF-16 text is written back as UTF-8.
TEST_F (PluginExclusionsTest, AllowAgainInEveryFormOfTheList)
{
    const std::string before = "# list\r\n/plugins/Old.vst3\n/plugins/Bad.vst3\n";
    const std::string after = "# list\r\n/plugins/Old.vst3\n";

    struct Case { std::string name, list, expected; };
    std::vector<Case> cases;

    for (const auto& [form, encode] : textForms())
        cases.push_back ({ form, encode (before), juce::String (form).startsWith ("UTF-16") ? after : encode (after) });

    cases.push_back ({ "lines that are not text", "/plugins/Old.vst3\n\xff\n/plugins/Bad.vst3\r\n\xc3", "/plugins/Old.vst3\n\xff\n\xc3" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto listFile = writeHostBytes (excludeListName, c.list);
        PluginExclusions exclusions;
        ASSERT_TRUE (exclusions.isExcluded ("/plugins/Bad.vst3"));

        const auto result = exclusions.allowAgain ("/plugins/Bad.vst3");
        EXPECT_EQ ((int) result.outcome, (int) AllowAgainResult::Outcome::allowed);
        EXPECT_EQ (result.line, "Allowed again: /plugins/Bad.vst3 (removed from Plugin-Exclude-List.txt)");
        EXPECT_EQ (stringOf (bytesOf (listFile)), c.expected);
        EXPECT_FALSE (exclusions.isExcluded ("/plugins/Bad.vst3"));
        EXPECT_FALSE (LoggedExclusions().exclusions.isExcluded ("/plugins/Bad.vst3"));
    }
}

// A list that cannot be written keeps its line, and the plug-in stays
// excluded; no list, or one without the plug-in, is a warning, and an entry
// that only this start holds (the file could not take it) goes all the same.
TEST_F (PluginExclusionsTest, AllowAgainThatCannotBeDone)
{
    PluginExclusions withoutList;
    const auto listFile = hostFile (excludeListName);
    EXPECT_EQ (testing_support::valueOf (withoutList.exclude ("/plugins/Bad.vst3")), true);
    ASSERT_EQ (::chmod (listFile.getFullPathName().toRawUTF8(), 0444), 0);

    const auto refused = withoutList.allowAgain ("/plugins/Bad.vst3");
    EXPECT_EQ ((int) refused.outcome, (int) AllowAgainResult::Outcome::failed);
    EXPECT_EQ (refused.line, "ERROR: Failed to write to exclude list file: " + listFile.getFullPathName() + " (Permission denied)");
    EXPECT_EQ (listFile.loadFileAsString(), "/plugins/Bad.vst3\n");
    EXPECT_TRUE (withoutList.isExcluded ("/plugins/Bad.vst3"));

    ASSERT_TRUE (listFile.deleteFile());
    const auto notListed = withoutList.allowAgain ("/plugins/Bad.vst3");
    EXPECT_EQ ((int) notListed.outcome, (int) AllowAgainResult::Outcome::notListed);
    EXPECT_EQ (notListed.line, "WARNING: Not on the exclude list: /plugins/Bad.vst3; the list is empty");
    EXPECT_FALSE (withoutList.isExcluded ("/plugins/Bad.vst3"));
    EXPECT_FALSE (listFile.exists());
}
