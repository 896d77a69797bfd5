// Resolution routes that no plug-in on this platform reaches (Audio Unit
// identifiers, shell files, name look-ups), through a small stand-in format
// registered in a real PluginHost, and the search functions on their own.
#include "PluginHostTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace plugin_host_testing;

namespace
{
// Stands in for a plug-in format: answers scans from a table of files and
// creates instances that only carry their description. An instance is refused
// when the description's category is "fail", with its version as error text.
class FakeFormat final : public juce::AudioPluginFormat
{
public:
    explicit FakeFormat (juce::String formatName,
                         std::map<juce::String, juce::Array<juce::PluginDescription>> filesToScan = {})
        : name (std::move (formatName)), files (std::move (filesToScan)) {}

    struct Record
    {
        int scans = 0;
        juce::String created; // the name of the last description an instance was made of
    };

    // Shared with the test, because the format itself moves into the host. A copy of this pointer
    // has to be taken before the std::move, as makeHost does; afterwards scans and created can
    // still be read through it.
    std::shared_ptr<Record> record = std::make_shared<Record>();

    juce::String getName() const override { return name; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file) override
    {
        // Counted before the table is searched, so a scan that finds nothing counts too. A count
        // of 0 therefore means that the host did not ask this format at all.
        ++record->scans;

        // Keys are compared letter by letter, and a file without an entry adds nothing. results
        // owns and deletes what it is given, hence a new heap copy of each description instead of
        // a pointer into the table.
        if (const auto found = files.find (file); found != files.end())
            for (const auto& description : found->second)
                results.add (new juce::PluginDescription (description));
    }

    // True for any file, so JUCE's own check does not keep a description from this format; which
    // format creates an instance then hangs on the format name alone.
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    class Instance final : public juce::AudioPluginInstance
    {
    public:
        explicit Instance (const juce::PluginDescription& d) : description (d) {}

        void fillInPluginDescription (juce::PluginDescription& d) const override { d = description; }
        const juce::String getName() const override { return description.descriptiveName; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using AudioPluginInstance::processBlock;
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

    private:
        juce::PluginDescription description;
    };

    // JUCE refuses to create an instance synchronously on the message thread for a format that
    // answers true here.
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    void createPluginInstance (const juce::PluginDescription& description, double, int,
                               PluginCreationCallback callback) override
    {
        // Noted ahead of the refusal check, so a description that is refused shows up here as
        // well.
        record->created = description.name;

        // The callback runs before this function returns, exactly once in both cases. A refusal
        // passes a null instance with the version text as error, which may be empty; a success
        // passes an empty error.
        if (description.category == "fail")
            callback (nullptr, description.version);
        else
            callback (std::make_unique<Instance> (description), {});
    }

    juce::String name;
    std::map<juce::String, juce::Array<juce::PluginDescription>> files;
};

// A stand-in Audio Unit that the host creates under its own descriptive name.
juce::PluginDescription audioUnit (const juce::String& name, const juce::String& identifier)
{
    return makeDescription (name, "AudioUnit", identifier);
}

// makeHost sets up the members that the tests work with. home is declared first and so destroyed
// last: the host in current goes before the temporary folder it works in. record belongs to the
// format added by the latest makeHost call, and reading it needs such a call first.
class PluginResolution : public ::testing::Test
{
protected:
    // A host over the given cache, with a stand-in format of the given name.
    LoggedHost& makeHost (const juce::Array<juce::PluginDescription>& cache,
                          const juce::String& formatName,
                          std::map<juce::String, juce::Array<juce::PluginDescription>> files = {})
    {
        // One host at a time, as in the tool: the one before goes first.
        current.reset();
        writeCache (cache);
        current = std::make_unique<LoggedHost>();
        auto format = std::make_unique<FakeFormat> (formatName, std::move (files));
        record = format->record;
        current->host.addFormat (std::move (format));
        return *current;
    }

    testing_support::TempHome home;
    std::unique_ptr<LoggedHost> current;
    std::shared_ptr<FakeFormat::Record> record;
};
}

//==============================================================================
TEST (PluginSearch, OnlyAPathStartingWithTheExactPrefixIsAnAudioUnitIdentifier)
{
    struct Case { const char* path; bool isIdentifier; };
    // The prefix must stand at the very start in this letter case, and nothing after it is looked
    // at: the bare "AudioUnit:" counts, while a path that holds the same text further in does not.
    const Case cases[] = {
        { "AudioUnit:Output/auou,genr,appl", true },
        { "AudioUnit:",                      true },
        { "audiounit:Output/auou,genr,appl", false },
        { "/plugins/AudioUnit:Reverb.vst3",  false },
        { "",                                false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAudioUnitIdentifier (c.path), c.isIdentifier) << c.path;
}

TEST (PluginSearch, AudioUnitCodesAreTheTrimmedPiecesAfterTheFirstSlash)
{
    // The optional keeps two cases apart: no slash gives nullopt, a slash with nothing after it
    // gives an empty array. The host logs an invalid format in the second case but not in the
    // first.
    struct Case { const char* identifier; std::optional<juce::StringArray> codes; };
    // The function splits and trims but does not check the count. In "A/B/c,d,e" the cut is at the
    // first slash, so the first piece is "B/c"; in "auou,,appl" the empty middle piece stays,
    // which keeps the manufacturer at index 2. Two codes are returned as two, and the host is the
    // one to reject them.
    const Case cases[] = {
        { "AudioUnit:Output/auou,genr,appl",        juce::StringArray { "auou", "genr", "appl" } },
        { "AudioUnit:Synths/ aumu , Sub1 ,ACME ",   juce::StringArray { "aumu", "Sub1", "ACME" } },
        { "AudioUnit:A/B/c,d,e",                    juce::StringArray { "B/c", "d", "e" } },
        { "AudioUnit:Output/auou,,appl",            juce::StringArray { "auou", "", "appl" } },
        { "AudioUnit:Output/auou,genr",             juce::StringArray { "auou", "genr" } },
        { "AudioUnit:Output/",                      juce::StringArray() },
        { "AudioUnit:NoSlash",                      std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getAudioUnitCodes (c.identifier), c.codes) << c.identifier;
}

TEST (PluginSearch, NamePassesPreferAnExactMatchAnywhereToAnEarlierContainment)
{
    juce::Array<juce::PluginDescription> types;

    // The empty name comes last because each query contains it; further forward it could be found
    // before the entry a row expects.
    for (auto* name : { "Alpha Contains", "Beta", "alpha", "" })
        types.add (makeDescription (name, "VST3", juce::String ("/p/") + name));

    struct Case { const char* query; int index; };
    const Case cases[] = {
        { "ALPHA",         2 },  // exact, ignoring case, beats the earlier containing name
        { "contains",      0 },  // the cached name contains the query
        { "Beta Extended", 1 },  // the query contains the cached name
        { "Zeta",          3 },  // the empty name is contained in every name
    };

    for (const auto& c : cases)
        EXPECT_EQ (findPluginByName (types, c.query), c.index) << c.query;

    // Without the empty name no entry is left that contains "Zeta" or is contained in it, so the
    // result is -1 and not some nearest entry.
    types.removeLast();
    EXPECT_EQ (findPluginByName (types, "Zeta"), -1);
}

TEST (PluginSearch, AudioUnitPassesLookOnlyAtAudioUnits)
{
    // The first entry has both codes in its name and path but is a VST3, so a search that skipped
    // the format check would return 0. In the third, tnx1 appears in the name and not in the
    // identifier.
    const juce::Array<juce::PluginDescription> types {
        makeDescription ("genr appl", "VST3", "/plugins/genr-appl.vst3"),
        audioUnit ("Generator", "AudioUnit:Output/auou,genr,appl"),
        audioUnit ("Tone tnx1", "AudioUnit:Synths/aumu,zzzz,qqqq"),
    };

    EXPECT_EQ (findAudioUnitByCodes (types, "GENR", "Appl"), 1);
    EXPECT_EQ (findAudioUnitByCodes (types, "genr", "none"), -1);
    EXPECT_EQ (findAudioUnitBySubtype (types, "genr"), 1);
    EXPECT_EQ (findAudioUnitBySubtype (types, "TNX1"), 2);
    EXPECT_EQ (findAudioUnitBySubtype (types, "none"), -1);
}

//==============================================================================
TEST_F (PluginResolution, AudioUnitIdentifiers)
{
    // Again a VST3 stands in front with both codes in name and path. Subby can be reached by its
    // subtype inside the identifier, Tone tnx1 by its name alone; their manufacturer codes differ
    // from the ones asked for, so the search by both codes fails and the one by subtype takes
    // over.
    const juce::Array<juce::PluginDescription> cache {
        makeDescription ("genr appl", "VST3", "/plugins/auou,genr,appl.vst3"),
        audioUnit ("Reverb", "AudioUnit:Effects/aufx,rvb1,acme"),
        audioUnit ("Generator", "AudioUnit:Output/auou,genr,appl"),
        audioUnit ("Subby", "AudioUnit:Synths/aumu,sub9,zzzz"),
        audioUnit ("Tone tnx1", "AudioUnit:Synths/aumu,xxxx,qqqq"),
    };

    struct Case
    {
        const char* identifier;
        bool lookupByName;
        const char* loaded; // nullptr: not found
        juce::StringArray messages;
    };

    // Identifiers without exactly three codes end early: zero, two and four give the invalid
    // format line, and an identifier with no slash ends without an error line. With three codes
    // the search runs by subtype and manufacturer first, then by subtype. In the last row both
    // come back empty.
    const Case cases[] = {
        { "AudioUnit:Output/auou,genr,appl", false, "Generator",
          { "AudioUnit identifier detected: AudioUnit:Output/auou,genr,appl",
            "Looking for AU: type=auou subtype=genr manufacturer=appl",
            "Found matching AU: Generator (AudioUnit:Output/auou,genr,appl)",
            "Loading: Generator by Maker",
            "Plugin loaded successfully: Generator" } },
        // The type code plays no part; spaces and letter case do not matter; lookupByName is ignored.
        { "AudioUnit:Whatever/ xxxx , GENR , Appl ", true, "Generator",
          { "AudioUnit identifier detected: AudioUnit:Whatever/ xxxx , GENR , Appl ",
            "Looking for AU: type=xxxx subtype=GENR manufacturer=Appl",
            "Found matching AU: Generator (AudioUnit:Output/auou,genr,appl)",
            "Loading: Generator by Maker",
            "Plugin loaded successfully: Generator" } },
        { "AudioUnit:Synths/aumu,sub9,other", false, "Subby",
          { "AudioUnit identifier detected: AudioUnit:Synths/aumu,sub9,other",
            "Looking for AU: type=aumu subtype=sub9 manufacturer=other",
            "Found AU by subtype match: Subby",
            "Loading: Subby by Maker",
            "Plugin loaded successfully: Subby" } },
        { "AudioUnit:Synths/aumu,tnx1,other", false, "Tone tnx1",
          { "AudioUnit identifier detected: AudioUnit:Synths/aumu,tnx1,other",
            "Looking for AU: type=aumu subtype=tnx1 manufacturer=other",
            "Found AU by subtype match: Tone tnx1",
            "Loading: Tone tnx1 by Maker",
            "Plugin loaded successfully: Tone tnx1" } },
        { "AudioUnit:NoSlash", false, nullptr,
          { "AudioUnit identifier detected: AudioUnit:NoSlash" } },
        { "AudioUnit:Output/", false, nullptr,
          { "AudioUnit identifier detected: AudioUnit:Output/",
            "ERROR: Invalid AU identifier format: AudioUnit:Output/" } },
        { "AudioUnit:Output/auou,genr", false, nullptr,
          { "AudioUnit identifier detected: AudioUnit:Output/auou,genr",
            "ERROR: Invalid AU identifier format: AudioUnit:Output/auou,genr" } },
        { "AudioUnit:Output/auou,genr,appl,more", false, nullptr,
          { "AudioUnit identifier detected: AudioUnit:Output/auou,genr,appl,more",
            "ERROR: Invalid AU identifier format: AudioUnit:Output/auou,genr,appl,more" } },
        { "AudioUnit:Output/auou,none,nope", false, nullptr,
          { "AudioUnit identifier detected: AudioUnit:Output/auou,none,nope",
            "Looking for AU: type=auou subtype=none manufacturer=nope",
            "ERROR: Could not find AU matching identifier: AudioUnit:Output/auou,none,nope" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.identifier);
        auto& logged = makeHost (cache, "AudioUnit");
        // The name "Generator" goes along in each row and must have no effect. It is in the cache,
        // so if the host fell back to a name look-up, the rows that expect no plug-in would load
        // it.
        const auto outcome = logged.load (c.identifier, "Generator", c.lookupByName);

        EXPECT_EQ (logged.messages, c.messages);

        if (c.loaded != nullptr)
        {
            EXPECT_TRUE (outcome.success);
            EXPECT_EQ (outcome.error, "");
            ASSERT_NE (logged.host.getPlugin(), nullptr);
            EXPECT_EQ (logged.host.getPlugin()->getName(), c.loaded);
            EXPECT_EQ (record->created, c.loaded);
        }
        else
        {
            EXPECT_FALSE (outcome.success);
            EXPECT_EQ (outcome.error, juce::String ("AudioUnit not found: ") + c.identifier);
            EXPECT_EQ (logged.host.getPlugin(), nullptr);
        }
    }
}

TEST_F (PluginResolution, AudioUnitFoundWithoutAnAudioUnitFormatCannotBeCreated)
{
    auto& logged = makeHost ({ audioUnit ("Generator", "AudioUnit:Output/auou,genr,appl") }, "Other");
    const auto outcome = logged.load ("AudioUnit:Output/auou,genr,appl");

    EXPECT_FALSE (outcome.success);
    EXPECT_EQ (outcome.error, "No compatible plug-in format exists for this plug-in");
    EXPECT_EQ (logged.messages.strings.getLast(),
               "ERROR: Failed to load plugin - No compatible plug-in format exists for this plug-in");
}

TEST_F (PluginResolution, AudioUnitPrefixInOtherLetterCaseIsAPath)
{
    // The cache and the format would both serve this identifier, so a prefix check that ignored
    // letter case would load Generator. As a path, the text goes through the file check and stops
    // there.
    auto& logged = makeHost ({ audioUnit ("Generator", "AudioUnit:Output/auou,genr,appl") }, "AudioUnit");
    const auto outcome = logged.load ("audiounit:Output/auou,genr,appl");

    EXPECT_EQ (outcome.error, "Could not find plugin at path: audiounit:Output/auou,genr,appl");
    EXPECT_EQ (logged.messages, lines ({ "ERROR: Plugin file does not exist: audiounit:Output/auou,genr,appl",
                                                     "ERROR: No plugins found in file" }));
}

//==============================================================================
TEST_F (PluginResolution, NameLookups)
{
    const auto entry = [] (const char* name) { return makeDescription (name, "Fake", juce::String ("/shell/") + name); };
    const juce::Array<juce::PluginDescription> cache { entry ("Alpha Contains"), entry ("Beta"), entry ("alpha") };

    struct Case
    {
        const char* name;
        bool withEmptyEntry;
        const char* found; // nullptr: not found
    };

    // The same queries as for findPluginByName, here through load. "Zeta" comes twice because the
    // empty entry decides its outcome: with it, that entry is loaded; without it, nothing fits.
    const Case cases[] = {
        { "ALPHA",         false, "alpha" },
        { "contains",      false, "Alpha Contains" },
        { "Beta Extended", false, "Beta" },
        { "Zeta",          true,  "" },
        { "Zeta",          false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto entries = cache;

        if (c.withEmptyEntry)
            entries.add (entry (""));

        // The owner passes shell paths with lookupByName: the file is never looked at.
        auto& logged = makeHost (entries, "Fake");
        const auto outcome = logged.load ("/missing/WaveShell1-VST3.vst3", c.name, true);

        EXPECT_EQ (logged.messages[0], juce::String ("Looking up plugin by name in cache: ") + c.name);

        if (c.found != nullptr)
        {
            EXPECT_TRUE (outcome.success);
            // For the entry with the empty name this reads "Found in cache:  (/shell/)", with two
            // spaces.
            EXPECT_EQ (logged.messages[1], juce::String ("Found in cache: ") + c.found + " (/shell/" + c.found + ")");
            EXPECT_EQ (logged.messages[2], juce::String ("Loading: ") + c.found + " by Maker");
            EXPECT_EQ (record->created, c.found);
        }
        else
        {
            EXPECT_FALSE (outcome.success);
            EXPECT_EQ (outcome.error, "Plugin not found in cache: Zeta");
            EXPECT_EQ (logged.messages, lines ({ "Looking up plugin by name in cache: Zeta",
                                                             "ERROR: Could not find plugin 'Zeta' in cache" }));
        }
    }
}

TEST_F (PluginResolution, NameLookupWithoutPathFindsTheName)
{
    auto& logged = makeHost ({ makeDescription ("Synth", "Fake", "/shell/synth") }, "Fake");
    // An empty path does not matter here because the name look-up does not use it. With an empty
    // name, the same flag would lead to the path route and fail.
    const auto outcome = logged.load ("", "synth", true);

    EXPECT_TRUE (outcome.success);
    EXPECT_EQ (record->created, "Synth");
}

//==============================================================================
TEST_F (PluginResolution, ShellFiles)
{
    const auto shell = home.home().getChildFile ("Shell.fake");
    const auto solo = home.home().getChildFile ("Solo.fake");
    // The files have to exist, because the host checks that before it scans. Their contents do not
    // matter: FakeFormat answers from its table.
    shell.replaceWithText ("shell");
    solo.replaceWithText ("solo");

    const auto candidate = [] (const juce::File& file, const char* name, const char* maker)
    {
        return makeDescription (name, "Fake", file.getFullPathName(), maker);
    };

    // The name "two" stands behind "Shell Two", which contains it. The query "TWO" can therefore
    // tell an exact match, here the third entry, from an earlier one that merely contains the
    // word.
    const std::map<juce::String, juce::Array<juce::PluginDescription>> files {
        { shell.getFullPathName(), { candidate (shell, "Shell One", "Maker A"),
                                     candidate (shell, "Shell Two", "Maker B"),
                                     candidate (shell, "two", "Maker C") } },
        { solo.getFullPathName(),  { candidate (solo, "Solo", "Maker S") } },
    };

    const juce::StringArray shellListing {
        "Scanning plugin file: " + shell.getFullPathName(),
        "Found 3 plugins in shell:",
        "  - Shell One (Maker A)",
        "  - Shell Two (Maker B)",
        "  - two (Maker C)"
    };

    struct Case
    {
        juce::File file;
        const char* name;
        const char* loaded;
        const char* maker;
        juce::StringArray choiceMessages; // after the listing, before "Loading: "
    };

    // "Shell" fits two names and takes the earlier one. A name that fits nothing still loads the
    // first entry, with a warning for the shell; a file with a single plug-in gives no warning. An
    // empty name is not searched for, hence no extra line.
    const Case cases[] = {
        { shell, "",          "Shell One", "Maker A", {} },
        { shell, "shell two", "Shell Two", "Maker B", { "Matched plugin: Shell Two" } },
        { shell, "TWO",       "two",       "Maker C", { "Matched plugin: two" } },
        { shell, "Shell",     "Shell One", "Maker A", { "Matched plugin: Shell One" } },
        { shell, "Nothing",   "Shell One", "Maker A", { "WARNING: Could not match plugin name 'Nothing', using first: Shell One" } },
        { solo,  "Nothing",   "Solo",      "Maker S", {} },
        { solo,  "solo",      "Solo",      "Maker S", { "Matched plugin: Solo" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + " / " + c.name);
        auto& logged = makeHost ({}, "Fake", files);
        const auto outcome = logged.load (c.file.getFullPathName(), c.name);

        auto expected = c.file == shell ? shellListing
                                        : juce::StringArray { "Scanning plugin file: " + solo.getFullPathName(),
                                                              "Found plugin: Solo" };
        expected.addArray (c.choiceMessages);
        expected.add (juce::String ("Loading: ") + c.loaded + " by " + c.maker);
        expected.add (juce::String ("Plugin loaded successfully: ") + c.loaded);

        EXPECT_TRUE (outcome.success);
        EXPECT_EQ (logged.messages, expected);
        // All plug-ins of the shell enter the list, not just the one loaded.
        EXPECT_EQ (logged.host.getKnownPluginList().getNumTypes(), c.file == shell ? 3 : 1);
    }
}

TEST_F (PluginResolution, OneChangedEntryRescansTheWholeShellAndLaterLoadsUseTheCache)
{
    const auto shell = home.home().getChildFile ("Shell.fake");
    shell.replaceWithText ("shell");
    const auto path = shell.getFullPathName();

    auto unchanged = makeDescription ("Old One", "Fake", path);
    unchanged.lastFileModTime = shell.getLastModificationTime();
    auto stale = makeDescription ("Old Two", "Fake", path);
    stale.lastFileModTime = shell.getLastModificationTime() - juce::RelativeTime::seconds (10);
    // Its path begins with the shell's path, so removing entries by prefix instead of by the full
    // path would take it out too.
    const auto other = makeDescription ("Elsewhere", "Fake", path + "x");

    auto scanned = makeDescription ("New One", "Fake", path);
    // The new entry needs the file's present time; otherwise the second load would find it changed
    // and scan again.
    scanned.lastFileModTime = shell.getLastModificationTime();

    // The entry whose time fits the file comes first in the cache and the stale one last, so a
    // check that stopped at the first entry for the path would not notice the change.
    auto& logged = makeHost ({ unchanged, other, stale }, "Fake", { { path, { scanned } } });
    const auto first = logged.load (path, "New One");

    EXPECT_TRUE (first.success);
    EXPECT_EQ (logged.messages[0], "Plugin file changed, rescanning: Shell.fake");
    EXPECT_EQ (logged.messages[1], "Scanning plugin file: " + path);

    // The rescan took out the shell's entries and nothing else: with the
    // whole cache in the list, its change is made again.
    logged.host.useCachedPlugins (hostFile ("scannedplugins.xml").loadFileAsString());
    juce::StringArray names;

    for (const auto& type : logged.host.getKnownPluginList().getTypes())
        names.add (type.name);

    // Sorted, so the comparison does not depend on the order of the list. "Old One" is gone
    // although its own time was right: a rescan replaces all entries of the file.
    names.sort (false);
    EXPECT_EQ (names, lines ({ "Elsewhere", "New One" }));

    const auto second = logged.load (path, "New One");
    EXPECT_TRUE (second.success);
    EXPECT_EQ (logged.messages[0], "Using cached plugin data for: Shell.fake");
    EXPECT_EQ (record->scans, 1);
}

TEST_F (PluginResolution, CachedPathMustMatchInLetterCase)
{
    const auto shell = home.home().getChildFile ("shell.fake");
    shell.replaceWithText ("shell");
    const auto upper = shell.getSiblingFile ("SHELL.fake");
    // The two names differ in letter case alone and have to be two files, which needs a file
    // system that tells case apart.
    upper.replaceWithText ("shell");

    auto cached = makeDescription ("Cached", "Fake", shell.getFullPathName());
    // With the right time, the entry would be used if paths were compared without regard to case;
    // the log would then begin with "Using cached plugin data".
    cached.lastFileModTime = shell.getLastModificationTime();

    auto& logged = makeHost ({ cached }, "Fake", { { upper.getFullPathName(), { makeDescription ("Scanned", "Fake", upper.getFullPathName()) } } });
    const auto outcome = logged.load (upper.getFullPathName());

    EXPECT_TRUE (outcome.success);
    EXPECT_EQ (logged.messages[0], "Scanning plugin file: " + upper.getFullPathName());
}

TEST_F (PluginResolution, ScanStopsAtTheFirstFormatThatFindsSomething)
{
    const auto shell = home.home().getChildFile ("Shell.fake");
    shell.replaceWithText ("shell");
    const auto path = shell.getFullPathName();

    auto& logged = makeHost ({}, "First", { { path, { makeDescription ("From First", "First", path) } } });
    // "Second" would find a plug-in in the same file too, so the count of 0 below comes from the
    // host stopping and not from an empty table. It is added after "First", which puts it behind
    // in the order of asking.
    auto second = std::make_unique<FakeFormat> ("Second", std::map<juce::String, juce::Array<juce::PluginDescription>> {
        { path, { makeDescription ("From Second", "Second", path) } } });
    const auto secondRecord = second->record;
    logged.host.addFormat (std::move (second));

    const auto outcome = logged.load (path);

    EXPECT_TRUE (outcome.success);
    EXPECT_EQ (logged.host.getPlugin()->getName(), "From First");
    EXPECT_EQ (secondRecord->scans, 0);
}

TEST_F (PluginResolution, CreationFailures)
{
    // The two texts part ways when the format gives no reason: the outcome falls back to a general
    // sentence, while the log line keeps the empty text and ends after "- ".
    struct Case { const char* errorText; const char* reported; };
    const Case cases[] = {
        { "Boom", "Boom" },
        { "",     "Failed to create plugin instance" },
    };

    for (const auto& c : cases)
    {
        auto failing = makeDescription ("Broken", "Fake", "/shell/broken");
        failing.category = "fail";
        failing.version = c.errorText;

        auto& logged = makeHost ({ makeDescription ("Working", "Fake", "/shell/working"), failing }, "Fake");
        // Loaded first so that the final null check means something: the failed load has to remove
        // "Working" as well.
        ASSERT_TRUE (logged.load ("", "Working", true).success);

        const auto outcome = logged.load ("", "Broken", true);

        EXPECT_FALSE (outcome.success);
        EXPECT_EQ (outcome.error, c.reported);
        EXPECT_EQ (logged.messages.strings.getLast(), juce::String ("ERROR: Failed to load plugin - ") + c.errorText);
        EXPECT_EQ (logged.host.getPlugin(), nullptr);
    }
}
