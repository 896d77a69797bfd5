#pragma once

#include "worker/PluginJob.h"

// How the settling wait of every preset in a run ends (SettleMode), as the
// user asked for it.
struct SettleChoice
{
    SettleMode mode = SettleMode::untilStill;
    juce::String problem;   // why the value asked for was not taken, for the log

    // "--settle <mode>" on the command line, else the value of the
    // environment variable VERRIN_SETTLE, else untilStill. A value that is not
    // a mode's name (nameOf) is refused: untilStill stays, with the problem
    // said.
    static SettleChoice choose (const juce::StringArray& commandLine, const juce::String& variable);

    // Why the value of "--settle" on the command line is refused, as a typing
    // slip ("--settle takes still or fixed, not \"Fixed\""); empty when it
    // names a mode, or there is none. The variable's value keeps its warning.
    static juce::String checkCommandLine (const juce::StringArray& commandLine);
};
