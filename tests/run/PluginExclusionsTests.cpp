// The exclude list and the loading marker, with real files in a temporary
// host folder: what a start of the tool reads, how a crash is turned into an
// entry, and what never gets lost from the list.
#include "PluginHostTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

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

        EXPECT_TRUE (messages.contains ("ERROR: Failed to write to exclude list file: " + listFile.getFullPathName())) << messages.joinIntoString ("\n");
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

    EXPECT_EQ (exclusions.exclude ("/plugins/Hung.vst3"), juce::String ("Added to exclude list: /plugins/Hung.vst3"));
    EXPECT_EQ (exclusions.exclude ("/PLUGINS/hung.vst3"), std::nullopt);
    EXPECT_TRUE (exclusions.isExcluded ("/plugins/hung.VST3"));
    EXPECT_EQ (listFile.loadFileAsString(), "# crashed\n/plugins/Old.vst3\n/plugins/Hung.vst3\n");
    EXPECT_EQ (LoggedExclusions().exclusions.getExcludedPlugins(), lines ({ "/plugins/Old.vst3", "/plugins/Hung.vst3" }));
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
                                             "ERROR: Failed to write to exclude list file: " + listFile.getFullPathName(),
                                             "Kept the loading marker, the next start adds its plug-in to the exclude list: "
                                                 + hostFile (markerName).getFullPathName() }));
        EXPECT_EQ (hostFile (markerName).loadFileAsString(), "/plugins/Crashed.vst3");
        EXPECT_TRUE (logged.exclusions.isExcluded ("/plugins/Crashed.vst3"));
        EXPECT_EQ (logged.exclusions.exclude ("/plugins/Hung.vst3"),
                   juce::String ("ERROR: Failed to write to exclude list file: " + listFile.getFullPathName()));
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
// folder in its place is left alone.
TEST_F (PluginExclusionsTest, MarkerWrites)
{
    PluginExclusions exclusions;
    const auto marker = hostFile (markerName);

    EXPECT_EQ (exclusions.markLoading ("/plugins/One.vst3", "One"), std::nullopt);
    EXPECT_EQ (marker.loadFileAsString(), "/plugins/One.vst3");
    EXPECT_EQ (exclusions.markLoading ({}, "Some Synth"), std::nullopt);
    EXPECT_EQ (marker.loadFileAsString(), "Some Synth");
    exclusions.clearLoading();
    EXPECT_FALSE (marker.exists());

    {
        testing_support::FileSizeLimit limit (100);
        EXPECT_EQ (exclusions.markLoading ("/plugins/" + juce::String::repeatedString ("Long", 100) + ".vst3", {}),
                   juce::String ("ERROR: Failed to write loading marker file: " + marker.getFullPathName()));
    }

    EXPECT_TRUE (getVerrinHostDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());

    marker.getChildFile ("inside.txt").create();
    EXPECT_TRUE (LoggedExclusions().messages.isEmpty());
    EXPECT_TRUE (exclusions.markLoading ("/plugins/One.vst3", {}).has_value());
    exclusions.clearLoading();
    EXPECT_TRUE (marker.isDirectory());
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
    EXPECT_EQ (exclusions.exclude ("/plugins/New.vst3"), juce::String ("Added to exclude list: /plugins/New.vst3"));
    EXPECT_EQ (other.getExcludeList().loadFileAsString(), "/plugins/Old.vst3\n/plugins/Crashed.vst3\n/plugins/New.vst3\n");

    EXPECT_EQ (exclusions.markLoading ("/plugins/Next.vst3", {}), std::nullopt);
    EXPECT_EQ (other.getLoadingMarker().loadFileAsString(), "/plugins/Next.vst3");
    exclusions.clearLoading();
    EXPECT_FALSE (other.getLoadingMarker().exists());

    EXPECT_FALSE (HostFolder().getExcludeList().exists());
    EXPECT_FALSE (HostFolder().getLoadingMarker().exists());
}
