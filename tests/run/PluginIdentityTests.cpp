// Which presets need the same plug-in, with real plug-in folders and links
// in a temporary home.
#include "run/PluginIdentity.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

// Two presets need one plug-in when their identities are equal: whatever
// way they name it, in whatever letter case.
TEST (PluginIdentity, PresetsOfOnePluginHaveOneIdentity)
{
    const testing_support::TempHome home;
    const auto plugins = home.home().getChildFile ("Plugins");
    // The plug-in is a folder, not a file, and this call creates the parent Plugins folder too.
    // ASSERT ends the test on failure, since the link and the path rows below depend on it.
    ASSERT_TRUE (plugins.getChildFile ("Hall.vst3").createDirectory());
    // The call is made on the target, and its argument is where the link goes: Link.vst3 sits
    // beside Plugins and points into it.
    ASSERT_TRUE (plugins.getChildFile ("Hall.vst3").createSymbolicLink (home.home().getChildFile ("Link.vst3"), true));
    const auto hall = plugins.getChildFile ("Hall.vst3").getFullPathName();

    // The names overlap on purpose. "HALL" is part of the first entry's name but equals the
    // second's apart from case, so a search that took the first partial match would return the
    // wrong file.
    const PluginCache cache (juce::parseXML ("<KNOWNPLUGINS>"
                                             "<PLUGIN name=\"Hall Reverb\" format=\"VST3\" file=\"" + hall + "\" uid=\"1\"/>"
                                             "<PLUGIN name=\"Hall\" format=\"VST3\" file=\"/elsewhere/Other.vst3\" uid=\"2\"/>"
                                             "</KNOWNPLUGINS>"));

    const auto byFile = [] (const juce::String& path) { PresetLoader::PresetInfo p; p.isValid = true; p.pluginPath = path; return p; };
    const auto byName = [] (const juce::String& name) { PresetLoader::PresetInfo p; p.isValid = true; p.pluginName = name; p.lookupByName = true; return p; };

    // On a case-sensitive disk the upper-cased path names nothing that exists, so that row cannot
    // pass by asking the file system alone. "Plate" matches neither cache entry, so its rows cover
    // presets with no file to compare.
    const struct { const char* name; PresetLoader::PresetInfo a, b; bool same; } cases[] = {
        { "one path",                   byFile (hall), byFile (hall), true },
        { "steps out and back",         byFile (hall), byFile (plugins.getFullPathName() + "/../Plugins/./Hall.vst3"), true },
        { "through a link",             byFile (hall), byFile (home.home().getChildFile ("Link.vst3").getFullPathName()), true },
        { "letter case of a path",      byFile (hall), byFile (hall.toUpperCase()), true },
        { "a name the cache gives",     byFile (hall), byName ("Hall Reverb"), true },
        { "a name it finds in part",    byFile (hall), byName ("hall reverb 2"), true },
        { "an exact name goes first",   byFile ("/elsewhere/Other.vst3"), byName ("HALL"), true },
        { "a name the cache lacks",     byName ("Plate"), byName ("PLATE"), true },
        { "an Audio Unit",              byFile ("AudioUnit:Effects/aufx,Hall,Vrnt"), byFile ("AudioUnit:effects/aufx,hall,vrnt"), true },
        { "two files",                  byFile (hall), byFile ("/elsewhere/Other.vst3"), false },
        { "a name and another's file",  byName ("Plate"), byFile (hall), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto a = pluginIdentity (c.a, cache), b = pluginIdentity (c.b, cache);
        // Two empty identities would compare equal, so without this check a row expecting a match
        // could pass with nothing identified.
        EXPECT_FALSE (a.isEmpty());
        EXPECT_EQ (a == b, c.same) << a << " / " << b;
    }

    EXPECT_TRUE (pluginIdentity (PresetLoader::PresetInfo(), cache).isEmpty()) << "an unreadable preset needs no plug-in";
}
