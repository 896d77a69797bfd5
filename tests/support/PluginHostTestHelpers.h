#pragma once

#include "run/PluginExclusions.h"
#include "files/HostFolder.h"
#include "files/PluginCache.h"
#include "plugin/PluginHost.h"
#include "Bytes.h"
#include "TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Helpers shared by the plug-in host tests. Each test points HOME at a
// temporary folder first (testing_support::TempHome), so the host folder is
// private to it.
namespace plugin_host_testing
{
using testing_support::bytesOf;
using testing_support::stringOf;
using testing_support::writeHostFile;

inline juce::File hostFile (const juce::String& name)
{
    return getVerrinHostDirectory().getChildFile (name);
}

// Writes the bytes as they are, which need not be text.
inline juce::File writeHostBytes (const juce::String& name, const std::string& bytes)
{
    auto file = hostFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}


// The bytes of ASCII text in the forms that JUCE's reader takes for text.
inline std::vector<std::pair<const char*, std::function<std::string (const std::string&)>>> textForms()
{
    const auto utf16 = [] (const std::string& text, bool bigEndian)
    {
        std::string bytes (bigEndian ? "\xfe\xff" : "\xff\xfe");

        for (const auto c : text)
            bytes += bigEndian ? std::string { '\0', c } : std::string { c, '\0' };

        return bytes;
    };

    return {
        { "UTF-8",                   [] (const std::string& text) { return text; } },
        { "UTF-8, byte order mark",  [] (const std::string& text) { return "\xef\xbb\xbf" + text; } },
        { "UTF-8, NULs after it",    [] (const std::string& text) { return text + std::string (3, '\0'); } },
        { "UTF-16 LE",               [utf16] (const std::string& text) { return utf16 (text, false); } },
        { "UTF-16 BE",               [utf16] (const std::string& text) { return utf16 (text, true); } },
    };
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
    bool success = false;
    juce::String error;
};

// A PluginHost whose log lines are collected, its cache report first. As in
// the tool, the host application's cache is read once and each load gets the
// entries of it that its look-up can consult.
struct LoggedHost
{
    LoggedHost()
    {
        host.logCallback = [this] (const juce::String& message) { messages.add (message); };

        if (auto read = readPluginCache (HostFolder()))
            cache = std::move (*read);
        else
            messages.add (describeUnreadablePluginCache (HostFolder().getPluginCache(), read.getReason()));

        if (const auto count = cache.getNumPlugins())
            messages.add (describePluginCache (*count));
    }

    // Forgets earlier messages, then loads.
    LoadOutcome load (const juce::String& path, const juce::String& name = {}, bool byName = false)
    {
        messages.clear();
        host.useCachedPlugins (cache.entriesFor (path, name, byName));
        const auto loaded = host.loadPluginByPath (path, name, byName);
        return { (bool) loaded, loaded.getReason() };
    }

    PluginCache cache;
    juce::StringArray messages;
    PluginHost host;
};

// The exclude list and marker as a start of the tool finds them, with its
// start-up messages.
struct LoggedExclusions
{
    PluginExclusions exclusions;
    juce::StringArray messages { exclusions.takeStartupMessages() };
};
}
