#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

// Tests run on the main thread, which is JUCE's message thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
