// Writes a sample Verrin Host folder below a given home folder, for the
// tool's demonstration run (scripts/run): favorites lists naming presets of
// the fixture plug-ins and of the Dragonfly reverbs, the host's plug-in cache,
// an exclude list, and a few favorites that fail for reasons the log explains.
// Prints the host folder.
//
//     MakeSampleHost <home> <fixtures folder> <Dragonfly VST3 folder>

#include "FixtureBehaviours.h"
#include "files/HostFolder.h"

#include <cstdlib>
#include <iostream>

namespace
{
struct SamplePreset
{
    juce::String name;          // the preset file's name, without ".xml"
    juce::String pluginPath;    // empty: no "pluginPath" attribute
    juce::MemoryBlock state;
};

juce::File writePreset (const juce::File& folder, const SamplePreset& preset)
{
    juce::XmlElement xml ("preset");

    if (preset.pluginPath.isNotEmpty())
        xml.setAttribute ("pluginPath", preset.pluginPath);

    if (preset.state.getSize() > 0)
        xml.setAttribute ("memoryBlock", preset.state.toBase64Encoding());

    auto file = folder.getChildFile (preset.name + ".xml");
    xml.writeTo (file);
    return file;
}

void writeFavorites (const juce::File& file, const juce::Array<juce::File>& presets, const juce::String& group)
{
    juce::XmlElement root ("vrnhfavorites");
    auto* groupElement = root.createNewChildElement ("vrnhgroup");
    groupElement->setAttribute ("name", group);

    for (const auto& preset : presets)
        groupElement->createNewChildElement ("vrnhpreset")->setAttribute ("file", preset.getFullPathName());

    root.writeTo (file);
}

// The host's cache, as the host writes it after scanning its plug-in folders.
void writePluginCache (const juce::File& file, const juce::Array<juce::File>& bundles)
{
    juce::VST3PluginFormat vst3;
    juce::KnownPluginList list;

    for (const auto& bundle : bundles)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        list.scanAndAddFile (bundle.getFullPathName(), true, found, vst3);
    }

    if (auto xml = list.createXml())
        xml->writeTo (file);
}
}

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: MakeSampleHost <home> <fixtures folder> <Dragonfly VST3 folder>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File home (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File fixtures (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const juce::File dragonfly (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));

    // The host folder is wherever the tool finds it with this home.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto host = getVerrinHostDirectory();
    const auto presetFolder = host.getChildFile ("Presets");
    host.deleteRecursively();
    presetFolder.createDirectory();

    const auto bundle = [&] (const char* name) { return fixtures.getChildFile (juce::String (name) + ".vst3"); };
    const auto colours = [] (juce::uint32 left, juce::uint32 right)
    {
        return fixture::createHostState ({ juce::Colour (left), juce::Colour (right) });
    };

    const juce::Array<juce::File> effects {
        writePreset (presetFolder, { "Ocean Blue", bundle ("PatternEffect").getFullPathName(), colours (0xff1565c0, 0xff80deea) }),
        writePreset (presetFolder, { "Sunset", bundle ("PatternEffect").getFullPathName(), colours (0xffe65100, 0xffffd54f) }),
        writePreset (presetFolder, { "Slow Starter", bundle ("GrowingEditor").getFullPathName(), colours (0xff2e7d32, 0xffc5e1a5) }),
        writePreset (presetFolder, { "Big Hall", dragonfly.getChildFile ("DragonflyHallReverb.vst3").getFullPathName(), {} }),
        writePreset (presetFolder, { "Bright Plate", dragonfly.getChildFile ("DragonflyPlateReverb.vst3").getFullPathName(), {} }),
        // These fail, each for a reason the log gives.
        writePreset (presetFolder, { "Headless", bundle ("NoEditor").getFullPathName(), {} }),
        writePreset (presetFolder, { "Moved Away", "/opt/plugins/Gone.vst3", {} }),
        writePreset (presetFolder, { "Relative Path", "Plugins/Reverb.vst3", {} }),
        writePreset (presetFolder, { "Crashed Before", bundle ("AbortOnCreate").getFullPathName(), {} }),
    };

    const juce::Array<juce::File> instruments {
        writePreset (presetFolder, { "Small Room", dragonfly.getChildFile ("DragonflyRoomReverb.vst3").getFullPathName(), {} }),
        writePreset (presetFolder, { "Tiny Window", bundle ("TinyEditor").getFullPathName(), {} }),
    };

    auto broken = presetFolder.getChildFile ("Broken.xml");
    broken.replaceWithText ("<?xml version=\"1.0\"?>\n<preset pluginPath=\"" + bundle ("PatternEffect").getFullPathName() + "\" memoryBl");

    auto allEffects = effects;
    allEffects.add (broken);
    writeFavorites (host.getChildFile ("FXFavorites.xml"), allEffects, "Effects");
    writeFavorites (host.getChildFile ("InstFavorites.xml"), instruments, "Instruments");

    writePluginCache (host.getChildFile ("scannedplugins.xml"),
                      { bundle ("PatternEffect"), bundle ("GrowingEditor"), bundle ("TinyEditor"),
                        dragonfly.getChildFile ("DragonflyHallReverb.vst3") });

    // A plug-in that took the host down once is skipped from then on.
    host.getChildFile ("Plugin-Exclude-List.txt")
        .replaceWithText ("# Plug-ins that crashed the thumbnail generator\n" + bundle ("AbortOnCreate").getFullPathName() + "\n");

    std::cout << host.getFullPathName() << "\n";
    return 0;
}
