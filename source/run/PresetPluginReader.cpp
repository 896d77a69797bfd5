#include "run/PresetPluginReader.h"
#include "run/PresetLoader.h"
#include "worker/PluginJob.h"

class PresetPluginReader::ReadingThread : public juce::Thread
{
public:
    ReadingThread (PresetPluginReader& reader, juce::StringArray presetFiles)
        : juce::Thread ("Preset plug-in reader"),
          owner (&reader),
          files (std::move (presetFiles)),
          number (reader.readingNumber)
    {
    }

    // One preset file's read is short and cannot be cut off, so the wait is
    // bounded by it.
    ~ReadingThread() override  { stopThread (-1); }

    void run() override
    {
        for (int i = 0; i < files.size() && ! threadShouldExit(); ++i)
            deliver (readOne ((size_t) i, juce::File (files[i])));
    }

private:
    // The reader may be gone, or reading other files, by the time the
    // message thread takes this.
    void deliver (Found found) const
    {
        juce::MessageManager::callAsync ([reader = owner, number = number, found = std::move (found)]
        {
            if (reader != nullptr && reader->readingNumber == number && reader->onFound != nullptr)
                reader->onFound (found);
        });
    }

    const juce::WeakReference<PresetPluginReader> owner; // made on the message thread, only copied here
    const juce::StringArray files;
    const int number;
};

PresetPluginReader::Found PresetPluginReader::readOne (size_t index, const juce::File& presetFile)
{
    const auto preset = PresetLoader::loadPreset (presetFile);
    return { index, preset.pluginName, pluginEntryFor (preset.pluginPath, preset.pluginName) };
}

PresetPluginReader::PresetPluginReader() = default;

PresetPluginReader::~PresetPluginReader()
{
    stop();
}

void PresetPluginReader::read (juce::StringArray presetFiles)
{
    stop();
    thread = std::make_unique<ReadingThread> (*this, std::move (presetFiles));
    thread->startThread (juce::Thread::Priority::low);
}

void PresetPluginReader::stop()
{
    ++readingNumber;
    thread.reset();
}
