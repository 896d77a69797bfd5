#pragma once

#include "PluginHost.h"
#include "TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Helpers shared by the plug-in host tests. Each test points HOME at a
// temporary folder first (testing_support::TempHome), so the host folder is
// private to it.
namespace plugin_host_testing
{
inline juce::File hostFile (const juce::String& name)
{
    return PluginHost::getVerrinHostDirectory().getChildFile (name);
}

// Writes the text byte for byte (no line-ending conversion).
inline juce::File writeHostFile (const juce::String& name, const juce::String& text)
{
    auto file = hostFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text, false, false, nullptr);
    return file;
}

inline juce::PluginDescription makeDescription (const juce::String& name,
                                                const juce::String& format,
                                                const juce::String& fileOrIdentifier,
                                                const juce::String& manufacturer = "Maker")
{
    juce::PluginDescription description;
    description.name = name;
    description.descriptiveName = name;
    description.pluginFormatName = format;
    description.fileOrIdentifier = fileOrIdentifier;
    description.manufacturerName = manufacturer;
    description.uniqueId = (int) juce::DefaultHashFunctions::generateHash (format + fileOrIdentifier + name, 1 << 30);
    return description;
}

// Writes "scannedplugins.xml" in the form the host application writes.
inline void writeCache (const juce::Array<juce::PluginDescription>& descriptions)
{
    juce::XmlElement root ("KNOWNPLUGINS");

    for (const auto& description : descriptions)
        root.addChildElement (description.createXml().release());

    writeHostFile ("scannedplugins.xml", root.toString());
}

// Log lines to compare with, from literals and built texts alike.
inline juce::StringArray lines (std::initializer_list<juce::String> items)
{
    juce::StringArray result;

    for (const auto& item : items)
        result.add (item);

    return result;
}

struct LoadOutcome
{
    int calls = 0;
    bool success = false;
    juce::String error;
};

// A PluginHost whose log lines are collected; start-up messages included.
struct LoggedHost
{
    LoggedHost()
    {
        host.logCallback = [this] (const juce::String& message) { messages.add (message); };
        host.reportStartupMessages();
    }

    // Forgets earlier messages, then loads.
    LoadOutcome load (const juce::String& path, const juce::String& name = {}, bool byName = false)
    {
        messages.clear();
        LoadOutcome outcome;
        host.loadPluginByPath (path, name, byName, [&outcome] (bool success, const juce::String& error)
        {
            ++outcome.calls;
            outcome.success = success;
            outcome.error = error;
        });
        return outcome;
    }

    juce::StringArray messages;
    PluginHost host;
};
}
