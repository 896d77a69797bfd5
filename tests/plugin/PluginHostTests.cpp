// PluginHost with real files in a temporary host folder and real VST3 bundles:
// the project's fixture plug-ins and the Dragonfly reverbs.
#include "PluginHostTestHelpers.h"
#include "TestSupport.h"
#include "fixtures/FixtureBehaviours.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

using namespace plugin_host_testing;

namespace
{
const char* const cacheName = "scannedplugins.xml";

juce::String bundlePath (fixture::Behaviour behaviour)
{
    return fixture::bundleFor (behaviour).getFullPathName();
}

juce::File dragonfly (const char* bundleName)
{
    return juce::File (VERRIN_DRAGONFLY_DIR).getChildFile (bundleName);
}

// The descriptions JUCE's VST3 format finds in a bundle, as the host
// application would have cached them.
juce::Array<juce::PluginDescription> scanWithVst3 (const juce::String& path)
{
    juce::VST3PluginFormat format;
    // OwnedArray deletes its descriptions when the function returns, so they are copied by value
    // into result below. Callers that take element 0 rely on at least one being found.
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
    // The library is renamed along with the bundle because a VST3 bundle on Linux holds a library
    // of the bundle's own name: with name "Truncated", PatternEffect.so becomes Truncated.so
    // inside Truncated.vst3. Left under its old name, the library would not be found, and the
    // tests would see another failure than the one they are after.
    libraries.getChildFile ("PatternEffect.so").moveFileTo (libraries.getChildFile (name + ".so"));
    // The literal is split in two because E is a hex digit: in one piece, the escape would read on
    // as \x7fE. The 14 bytes start like an ELF file but end long before a full ELF header, which
    // the system loader reports as "file too short".
    libraries.getChildFile (name + ".so").replaceWithText ("\x7f" "ELF truncated");

    // The Resources folder carries the module info from which the bundle's classes can be listed
    // without loading the library. Kept, a scan still finds a description and the failure comes at
    // creation; deleted, the scan itself comes back empty. The tests use both ways, one for each
    // step.
    if (! keepModuleInfo)
        bundle.getChildFile ("Contents").getChildFile ("Resources").deleteRecursively();

    return bundle;
}

// GoogleTest builds a new fixture object for each test, so files written into home by one test are
// not there for the next. As a member, home is made before the hosts in a test body and outlives
// them.
class PluginHostTest : public ::testing::Test
{
protected:
    testing_support::TempHome home;
};
}

//==============================================================================
TEST_F (PluginHostTest, HostDirectoryIsBelowTheUserDataFolderAndNotCreated)
{
    const auto expected = home.home().getChildFile (".config/Application Support/Verrin/Host");
    EXPECT_EQ (getVerrinHostDirectory(), expected);

    PluginHost host;
    // Building a PluginHost must leave the disk alone: asking for the path and constructing a host
    // both happen before this check, and the folder still must not exist.
    EXPECT_FALSE (expected.exists());
    expected.createDirectory();
    EXPECT_EQ (getVerrinHostDirectory(), expected);
}

TEST_F (PluginHostTest, ConstructionKeepsInstanceSettingsAndRegistersNoCacheWithoutFile)
{
    LoggedHost logged;

    EXPECT_EQ (logged.host.sampleRate, 44100.0);
    EXPECT_EQ (logged.host.blockSize, 512);
    EXPECT_EQ (logged.host.currentPlugin, nullptr);
    EXPECT_EQ (logged.host.getKnownPluginList().getNumTypes(), 0);
    EXPECT_TRUE (logged.messages.isEmpty());
}


//==============================================================================
// The entries reach the host through a job's text with what they say.
TEST_F (PluginHostTest, CacheEntriesGetJucesDefaults)
{
    // The entry leaves out the descriptive name and the id. JUCE then falls back to the plain
    // name, "Hall", and to id 0. The fileTime attribute is a hexadecimal count of milliseconds, so
    // 1a means 1 * 16 + 10 = 26.
    writeHostFile (cacheName, "<KNOWNPLUGINS><PLUGIN name=\"Hall\" format=\"VST3\" file=\"/p/hall.vst3\" fileTime=\"1a\"/></KNOWNPLUGINS>");
    LoggedHost logged;
    logged.load ("/p/hall.vst3");

    const auto types = logged.host.getKnownPluginList().getTypes();
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0].descriptiveName, "Hall");
    EXPECT_EQ (types[0].uniqueId, 0);
    EXPECT_EQ (types[0].lastFileModTime.toMilliseconds(), 26);
}

//==============================================================================
TEST_F (PluginHostTest, ScansAFixtureBundleThenUsesTheCacheCopy)
{
    const auto path = bundlePath (fixture::Behaviour::patternEffect);
    LoggedHost logged;

    auto outcome = logged.load (path, fixture::pluginName);
    EXPECT_TRUE (outcome.success);
    EXPECT_EQ (outcome.error, "");
    EXPECT_EQ (logged.messages, lines ({ "Scanning plugin file: " + path,
                                                     "Found plugin: Verrin Fixture",
                                                     "Matched plugin: Verrin Fixture",
                                                     "Loading: Verrin Fixture by Verrin Tests",
                                                     "Plugin loaded successfully: Verrin Fixture" }));

    ASSERT_NE (logged.host.currentPlugin, nullptr);
    EXPECT_EQ (logged.host.currentPlugin->getSampleRate(), 44100.0);
    EXPECT_EQ (logged.host.currentPlugin->getBlockSize(), 512);
    EXPECT_EQ (logged.host.getKnownPluginList().getNumTypes(), 1);

    outcome = logged.load (path);
    EXPECT_TRUE (outcome.success);
    // Index 0 is the first line of the second load, so messages holds one load at a time. The
    // cached entry is the one that the first load's scan put in the host's list.
    EXPECT_EQ (logged.messages[0], "Using cached plugin data for: PatternEffect.vst3");
    EXPECT_EQ (logged.messages[1], "Found plugin: Verrin Fixture");
}

TEST_F (PluginHostTest, HostApplicationsCacheIsUsedWhileTheFileTimeMatches)
{
    const auto path = bundlePath (fixture::Behaviour::tinyEditor);
    const auto scanned = scanWithVst3 (path);
    ASSERT_EQ (scanned.size(), 1);

    auto cached = scanned[0];
    // The bundle itself names its maker "Verrin Tests". With another maker in the cache, the
    // "Loading" line tells which of the two descriptions the host used.
    cached.manufacturerName = "Cached Maker";
    writeCache ({ cached });

    {
        LoggedHost logged;
        const auto outcome = logged.load (path);
        EXPECT_TRUE (outcome.success) << outcome.error;
        EXPECT_EQ (logged.messages, lines ({ "Using cached plugin data for: TinyEditor.vst3",
                                                         "Found plugin: Verrin Fixture",
                                                         "Loading: Verrin Fixture by Cached Maker",
                                                         "Plugin loaded successfully: Verrin Fixture" }));
    }

    // One millisecond is enough: the cached time must equal the file's exactly, and an entry older
    // by the smallest step is already treated as changed. The log then shows "Verrin Tests" again,
    // taken from the bundle and not from the cache.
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

    // One host loads all four in turn, so each pass also replaces the plug-in of the pass before.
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
    const auto truncated = makeTruncatedBundle (home.home(), "Truncated", false);
    const auto truncatedLibrary = truncated.getChildFile ("Contents/x86_64-linux/Truncated.so");
    const auto missing = home.home().getChildFile ("Missing.vst3").getFullPathName();
    const auto needsAbsent = fixture::missingLibraryBundle().getFullPathName();
    const auto noPlugin = fixture::noPluginBundle().getFullPathName();
    // This text turns up twice for a library that loads but has no plug-in: in the log and, in
    // brackets, in the outcome's error. For loader errors the reason goes to the log alone, so why
    // stays empty in those rows.
    const juce::String loadsWithoutPlugin = "its library loads, but offers no plug-in this tool can host";

    // A file scanned in vain is followed by the system loader's reason.
    const auto noPlugins = [] (const juce::String& reason) { return "ERROR: No plugins found in file (" + reason + ")"; };

    struct Case
    {
        juce::String path;
        bool lookupByName;
        juce::StringArray messages;
        juce::String why = {};   // what the failure adds to "Could not find plugin at path: <path>"
    };

    // An empty path or a missing file stops before any scan, so there is no "Scanning" line and no
    // reason in brackets after "No plugins found in file".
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
        { noPlugin, false, { "Scanning plugin file: " + noPlugin, noPlugins (loadsWithoutPlugin) }, " (" + loadsWithoutPlugin + ")" },
    };

    LoggedHost logged;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // A working plug-in goes in first, so the null check at the end shows that a failed load
        // also removes the plug-in from before.
        ASSERT_TRUE (logged.load (bundlePath (fixture::Behaviour::noEditor)).success);

        // lookupByName with an empty name takes the path route.
        const auto outcome = logged.load (c.path, "", c.lookupByName);
        EXPECT_FALSE (outcome.success);
        EXPECT_EQ (outcome.error, "Could not find plugin at path: " + c.path + c.why);
        EXPECT_EQ (logged.messages, c.messages);
        EXPECT_EQ (logged.host.currentPlugin, nullptr);
    }
}

TEST_F (PluginHostTest, LibraryLoadErrorIsEmptyForALibraryThatLoads)
{
    EXPECT_EQ (getLibraryLoadError (fixture::bundleFor (fixture::Behaviour::patternEffect)), "");
    // An empty result does not by itself mean that a library loads: a bundle that does not exist
    // gives one too.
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
    // The operator returns a copy, so the format name can be changed without touching the scan.
    // The file time stays as scanned; with a changed one, the host would rescan and replace this
    // entry before creation is tried.
    auto wrongFormat = scanWithVst3 (path)[0];
    wrongFormat.pluginFormatName = "VST";

    // A cached description that names no class of the bundle's factory.
    const auto tinyPath = bundlePath (fixture::Behaviour::tinyEditor);
    auto wrongClass = scanWithVst3 (tinyPath)[0];
    // Both id fields change, so that neither can still lead to the real class. Name, path and file
    // time stay right: the lookup succeeds and the failure comes when the instance is made.
    wrongClass.uniqueId = wrongClass.deprecatedUid = 12345;
    writeCache ({ wrongFormat, wrongClass });

    struct Case { juce::String path; juce::String error; };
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
        EXPECT_FALSE (outcome.success);
        EXPECT_EQ (outcome.error, c.error);
        // Counted from the end because the earlier lines differ: the truncated bundle is scanned,
        // the two others come from the cache. The "Loading" line before the error shows that a
        // description was found and that creation is what failed.
        EXPECT_EQ (logged.messages[logged.messages.size() - 2], "Loading: Verrin Fixture by Verrin Tests");
        EXPECT_EQ (logged.messages[logged.messages.size() - 1], "ERROR: Failed to load plugin - " + c.error);
        EXPECT_EQ (logged.host.currentPlugin, nullptr);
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

    // The second colour is blue with alpha 0. Its text keeps all eight digits, 000000ff, so
    // leading zeros and the colour part of a fully transparent value have to survive the round
    // trip.
    const fixture::Colours colours { juce::Colours::red, juce::Colour (0x000000ff) };
    EXPECT_EQ (fixture::createState (colours).toString(), "verrin-fixture ffff0000 000000ff");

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
        // pluginEditor takes ownership of the new editor. JUCE requires an editor to be deleted
        // before its processor, and the next pass loads another plug-in while this editor is still
        // held, so the host has to let go of the two in that order.
        logged.host.pluginEditor.reset (logged.host.currentPlugin->createEditorIfNeeded());
        ASSERT_NE (logged.host.pluginEditor, nullptr);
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
    // A plain pointer for the lambda below. The editor belongs to the host, so the pointer must
    // not be used after the next load; it is set again before its next use.
    auto* editor = logged.host.pluginEditor.get();
    // The resize comes through the message loop, so the test has to keep it running; comparing
    // once right after creation would still see the starting size of 10 by 10. Both sides must
    // fit, and the last argument limits the wait.
    EXPECT_TRUE (testing_support::pumpUntil ([editor] { return editor->getWidth() == fixture::patternWidth
                                                               && editor->getHeight() == fixture::patternHeight; }, 5000));

    ASSERT_TRUE (logged.load (bundlePath (fixture::Behaviour::shrinkingEditor)).success);
    logged.host.pluginEditor.reset (logged.host.currentPlugin->createEditorIfNeeded());
    editor = logged.host.pluginEditor.get();

    // Not shown: keeps its size.
    testing_support::pumpFor (2 * fixture::shrinkDelayMs);
    EXPECT_EQ (editor->getWidth(), fixture::shrinkingStartSize);

    {
        juce::Component window;
        window.setBounds (50, 50, editor->getWidth(), editor->getHeight());
        // addAndMakeVisible does not take ownership: the host still owns the editor. The editor
        // counts as shown once window is visible and on the desktop, which is what the shrinking
        // waits for.
        window.addAndMakeVisible (editor);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);

        EXPECT_TRUE (testing_support::pumpUntil ([editor] { return editor->getWidth() == fixture::tinyWidth
                                                                   && editor->getHeight() == fixture::tinyHeight; }, 5000));
        // Taken out of window before that goes out of scope, so the editor is not left with a
        // parent that no longer exists.
        window.removeChildComponent (editor);
    }

    logged.host.unloadPlugin();
}

