#include "TestSupport.h"

#include <cstdlib>

namespace testing_support
{
TempHome::TempHome()
    : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getNonexistentChildFile ("verrin-home", "", false)),
      previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
{
    root.createDirectory();
    setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
}

TempHome::~TempHome()
{
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    root.setReadOnly (false, true);
    root.deleteRecursively();
}

juce::File TempHome::hostDirectory() const
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support").getChildFile ("Verrin").getChildFile ("Host");
}

juce::File TempHome::write (const juce::String& relativePath, const juce::String& text) const
{
    auto file = root.getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return file;
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return predicate();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
}
