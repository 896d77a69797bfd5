// How the settling waits end: the option, the environment variable, or the
// default, and the line that says why a value was not taken.
#include "worker/SettleChoice.h"

#include <gtest/gtest.h>

TEST (SettleChoice, ComesFromOptionVariableOrDefault)
{
    // Builds the warning expected for a value that was not taken. It quotes the value as given, so
    // a missing one shows as two quotes with nothing between, and the comparison below holds the
    // whole wording fixed.
    const auto problemFor = [] (const char* source, const char* value)
    {
        return "WARNING: " + juce::String (source) + " takes still or fixed, not \"" + value
               + "\"; each picture is taken once it holds still";
    };

    // An option that is present decides even when its value is wrong: with --settle alone and the
    // variable set to fixed, the row expects untilStill and a warning, not a fall back to the
    // variable. Case matters, so Fixed is not fixed, but spaces around the variable's value do
    // not.
    const struct
    {
        juce::StringArray commandLine;
        juce::String variable;
        SettleMode mode;
        juce::String problem;
    } cases[] = {
        { {},                                    {},        SettleMode::untilStill, {} },
        { { "--settle", "fixed" },               {},        SettleMode::fixed,      {} },
        { { "--settle", "still" },               "fixed",   SettleMode::untilStill, {} },   // the option wins
        { { "--generate", "--settle", "fixed" }, {},        SettleMode::fixed,      {} },
        { {},                                    "fixed",   SettleMode::fixed,      {} },
        { {},                                    " fixed ", SettleMode::fixed,      {} },
        { {},                                    "still",   SettleMode::untilStill, {} },
        { { "--settle", "Fixed" },               {},        SettleMode::untilStill, problemFor ("--settle", "Fixed") },
        { { "--settle" },                        "fixed",   SettleMode::untilStill, problemFor ("--settle", "") },
        { {},                                    "2000",    SettleMode::untilStill, problemFor ("VERRIN_SETTLE", "2000") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine.joinIntoString (" ") + " / " + c.variable);
        // The variable is passed in as a string, so the rows need not change the environment of
        // the test process.
        const auto choice = SettleChoice::choose (c.commandLine, c.variable);
        EXPECT_EQ (choice.mode, c.mode);
        EXPECT_EQ (choice.problem, c.problem);
    }
}

// A value typed on the command line that names no mode is refused outright;
// the variable's value is never the command line's to refuse.
TEST (SettleChoice, RefusesAWrongValueOnTheCommandLine)
{
    // An empty refusal means the command line is accepted, which includes one without the option.
    // The refusal has the wording of the warning above without its prefix and without the
    // fallback, because here nothing goes on with a default.
    const struct
    {
        juce::StringArray commandLine;
        juce::String refusal;
    } cases[] = {
        { {},                                    {} },
        { { "--settle", "fixed" },               {} },
        { { "--generate", "--settle", "still" }, {} },
        { { "--settle", "Fixed" },               "--settle takes still or fixed, not \"Fixed\"" },
        { { "--settle", "2000", "--generate" },  "--settle takes still or fixed, not \"2000\"" },
        { { "--settle", "" },                    "--settle takes still or fixed, not \"\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine.joinIntoString (" "));
        EXPECT_EQ (SettleChoice::checkCommandLine (c.commandLine), c.refusal);
    }
}
