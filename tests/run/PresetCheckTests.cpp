// What the queue checks of a preset's file before its plug-in work starts:
// the lines it logs and the reason a preset fails with, over each way a
// preset names its plug-in, with real plug-in files in a temporary home.
#include "run/PresetCheck.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST (PresetCheck, LinesAndFailureOfEachKindOfPreset)
{
    const testing_support::TempHome home;
    const auto bundle = home.home().getChildFile ("Plugins/Hall.vst3");
    // A VST3 bundle is a folder, so a bare directory is enough for the two rows that expect this
    // path to be found.
    ASSERT_TRUE (bundle.createDirectory());

    // Flags and the error message keep their defaults here; each preset below sets on its own copy
    // only what its row is about.
    const auto preset = [] (bool valid, const juce::String& path, const juce::String& name = {})
    {
        PresetLoader::PresetInfo p;
        p.isValid = valid;
        p.pluginPath = path;
        p.pluginName = name;
        return p;
    };

    auto unreadable = preset (false, {});
    unreadable.errorMessage = "Failed to parse XML: not readable UTF-8 text";
    auto damagedUnit = preset (true, "AudioUnit:Effects/aufx,Hall,Vrnt");
    damagedUnit.hasDamagedState = true;
    auto byName = preset (true, {}, "Hall");
    byName.lookupByName = true;
    // The shell's path does not exist, yet its row expects no failure: with isWaveShell set the
    // name is looked up instead of the file, although lookupByName is left unset.
    auto shell = preset (true, "/nonexistent/WaveShell1-VST3 14.0.vst3", "H-Reverb Stereo");
    shell.isWaveShell = true;
    // Asks for a lookup by name but leaves the name empty. The row expects neither a lookup line
    // nor a failure, because the path then serves and its bundle exists.
    auto nameWithAFile = preset (true, bundle.getFullPathName());
    nameWithAFile.lookupByName = true;
    auto gonePreset = preset (true, {}, "Big Hall");
    gonePreset.lookupByName = true;
    gonePreset.fileMissing = true;

    const juce::String presetPath ("/presets/Big Hall.xml");
    const auto none = std::optional<juce::String>();

    // Lines must match in full and in order. A failure can be worded differently from its log
    // line: the missing file logs "Plugin not found" but fails with "Plugin file not found". A
    // damaged state only adds a warning, so its failure stays empty.
    const struct { const char* name; PresetLoader::PresetInfo preset; juce::StringArray lines; std::optional<juce::String> failure; } cases[] = {
        { "an unreadable file", unreadable,
          { "ERROR: Could not load preset: /presets/Big Hall.xml - Failed to parse XML: not readable UTF-8 text" },
          juce::String ("Failed to parse XML: not readable UTF-8 text") },
        { "an unreadable file without a reason", preset (false, {}),
          { "ERROR: Could not load preset: /presets/Big Hall.xml - Unknown error" }, juce::String ("Unknown error") },
        { "a damaged state of an Audio Unit", damagedUnit,
          { "WARNING: Preset's saved state is damaged, using the plug-in's default state: /presets/Big Hall.xml",
            "Loading AudioUnit: AudioUnit:Effects/aufx,Hall,Vrnt" }, none },
        { "by name", byName, { "Looking up plugin by name: Hall" }, none },
        { "a Waves shell, by name", shell, { "Looking up plugin by name: H-Reverb Stereo" }, none },
        { "by name with no name: by its file", nameWithAFile, {}, none },
        { "a file that is there", preset (true, bundle.getFullPathName()), {}, none },
        { "a relative path", preset (true, "Plugins/Hall.vst3"),
          { "ERROR: Invalid plugin path: Plugins/Hall.vst3" }, juce::String ("Invalid plugin path: Plugins/Hall.vst3") },
        { "a preset file that is gone: by the file's name", gonePreset,
          { "WARNING: Preset file not found: /presets/Big Hall.xml; looking the plug-in up by the file's name",
            "Looking up plugin by name: Big Hall" }, none },
        { "a missing file", preset (true, "/nonexistent/Gone.vst3"),
          { "ERROR: Plugin not found: /nonexistent/Gone.vst3" }, juce::String ("Plugin file not found: /nonexistent/Gone.vst3") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto check = checkPreset (c.preset, presetPath);
        EXPECT_EQ (check.lines, c.lines) << check.lines.joinIntoString ("\n");
        // Compares the optionals themselves, so a failure with an empty text would not pass for
        // none.
        EXPECT_EQ (check.failure, c.failure);
    }
}
