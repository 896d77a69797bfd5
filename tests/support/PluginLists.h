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

// Each description as describePlugin gives it, in the list's order.
inline juce::StringArray describePlugins (const juce::Array<juce::PluginDescription>& list)
{
    juce::StringArray described;

    for (const auto& type : list)
        described.add (describePlugin (type));

    return described;
}

// True when the part holds some of the whole's plug-ins, each just as the
// whole holds it and in the whole's order; the whole as describePlugins
// gives it, so that a caller that checks many parts of a large list
// describes it once.
inline bool isOrderedPartOf (const juce::Array<juce::PluginDescription>& part, const juce::StringArray& wholeDescribed)
{
    int next = 0;

    for (const auto& type : part)
    {
        const auto described = describePlugin (type);

        while (next < wholeDescribed.size() && wholeDescribed[next] != described)
            ++next;

        if (next++ == wholeDescribed.size())
            return false;
    }

    return true;
}

inline bool isOrderedPartOf (const juce::Array<juce::PluginDescription>& part,
                             const juce::Array<juce::PluginDescription>& whole)
{
    return isOrderedPartOf (part, describePlugins (whole));
}
}
