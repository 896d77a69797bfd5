#include "TestSupport.h"

#include <gtest/gtest.h>

// Tests run on the main thread, which is JUCE's message thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    testing_support::prepareXForJuce();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
