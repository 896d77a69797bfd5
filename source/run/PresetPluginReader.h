#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// Reads, on a thread of its own, which plug-in each of a list of preset files
// names, so that a view can show it before a run reaches the preset. A scan
// lists hundreds of favorites, and a preset file may hold megabytes of saved
// state: read on the message thread, they would stall the window. The files
// are read as a run reads them (PresetLoader), one at a time, in the order
// given.
class PresetPluginReader
{
public:
    struct Found
    {
        size_t index = 0;          // the file's place in the list given to read()
        juce::String pluginName;   // as the preset names it; empty when it names none
        juce::String excludeEntry; // pluginEntryFor the preset's plug-in; empty when it names none
    };

    // What one preset file names, read here and now, as the thread reads it.
    static Found readOne (size_t index, const juce::File& presetFile);

    PresetPluginReader();
    ~PresetPluginReader();

    // Called on the message thread for each file read, in the list's order.
    std::function<void (const Found&)> onFound;

    // Reads these files, after ending the reading under way, whose findings
    // not yet delivered are dropped.
    void read (juce::StringArray presetFiles);

    // Ends the reading under way; nothing it found arrives any more.
    void stop();

private:
    class ReadingThread;

    std::unique_ptr<ReadingThread> thread;
    int readingNumber = 0;   // the reading whose findings are delivered

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetPluginReader)
};
