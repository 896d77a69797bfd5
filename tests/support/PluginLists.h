#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Plug-in lists compared entry by entry, for the checks that a job's part of
// the plug-in cache is what JUCE's list of the whole cache holds. Needs no
// GoogleTest, so the fuzz targets share it too.
namespace testing_support
{
// Everything a description says, as its XML form says it.
inline juce::String describePlugin (const juce::PluginDescription& description)
{
    return description.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// True when the part holds some of the whole's plug-ins, each just as the
// whole holds it and in the whole's order.
inline bool isOrderedPartOf (const juce::Array<juce::PluginDescription>& part,
                             const juce::Array<juce::PluginDescription>& whole)
{
    int next = 0;

    for (const auto& type : part)
    {
        while (next < whole.size() && describePlugin (whole.getReference (next)) != describePlugin (type))
            ++next;

        if (next++ == whole.size())
            return false;
    }

    return true;
}
}
