// The command line: what its arguments ask for, the favorites a
// --make-again names, the usage, and the check for a display. The built tool
// run with them is tests/scenarios/GenerateTests.cpp.
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using Action = CommandLineRequest::Action;

// Table-driven: each row goes through parseCommandLine alone. The rows also fix which answer wins
// when several apply: --help beats --version, and both beat a refusal, so { "--generate",
// "--bogus", "--version" } shows the version although --bogus alone is refused. The order of
// arguments does not matter for this.
TEST (CommandLine, EachArgumentListAsksForOneThing)
{
    // Expected whenever --allow-again gets no usable value: nothing after it, an empty string, or
    // another option such as --generate. A single dash is no bar, as "-p" is taken as the value.
    const auto needsPlugin = "--allow-again needs a plug-in: its line on the exclude list";
    const auto needsFavorite = "--make-again needs a favorite: its preset file, or its name";
    // Compared as a whole, so the order of the options in this text matters too. It is expected
    // for two different actions and also for the same one given twice, as with two --allow-again.
    const auto onlyOne = "Only one of --generate, --retry-failed, --make-again, --refresh-outdated, --allow-again and "
                         "--list-excluded can be given";
    // A row that leaves out value expects an empty one, through the default initializer. That
    // covers refusals as well: { "--allow-again", "/p/A.vst3", "/p/B.vst3" } must not hand on the
    // first path. Only refuse rows have a problem text. The -psn_0_12345 argument is accepted
    // alone but is unknown beside --generate.
    const struct { juce::StringArray arguments; Action action; const char* problem; const char* value = ""; } cases[] = {
        { {},                                             Action::openWindow, "" },
        { { "--workers", "3" },                           Action::openWindow, "" },
        { { "--in-process" },                             Action::openWindow, "" },
        { { "-psn_0_12345" },                             Action::openWindow, "" },
        { { "--generate" },                               Action::generate,   "" },
        { { "--workers", "2", "--generate" },             Action::generate,   "" },
        { { "--generate", "--in-process" },               Action::generate,   "" },
        { { "--generate", "--workers", "many" },          Action::generate,   "" },   // WorkerCount's to judge, as VERRIN_WORKERS
        { { "--generate", "--workers", "--in-process" },  Action::generate,   "" },
        { { "--settle", "fixed" },                        Action::openWindow, "" },
        { { "--generate", "--settle", "fixed", "--workers", "2" }, Action::generate, "" },
        { { "--generate", "--settle", "slowly" },         Action::generate,   "" },   // SettleChoice's to judge, as VERRIN_SETTLE
        { { "--generate", "--settle" },                   Action::refuse,     "--settle needs still or fixed" },
        { { "--make-again", "Pad", "--settle", "fixed" }, Action::makeAgain,  "", "Pad" },
        { { "--help" },                                   Action::showUsage,  "" },
        { { "--generate", "-h" },                         Action::showUsage,  "" },
        { { "--generate", "--bogus", "--help" },          Action::showUsage,  "" },
        { { "--generate", "--workers" },                  Action::refuse,     "--workers needs a number" },
        { { "--workers" },                                Action::refuse,     "--workers needs a number" },
        { { "--generate", "--bogus" },                    Action::refuse,     "Unknown argument: --bogus" },
        { { "--generate", "/some/folder" },               Action::refuse,     "Unknown argument: /some/folder" },
        { { "--generate", "-psn_0_12345" },               Action::refuse,     "Unknown argument: -psn_0_12345" },
        { { "--generat" },                               Action::refuse,     "Unknown argument: --generat" },
        { { "--retry-failed" },                          Action::retryFailed, "" },
        { { "--retry-failed", "--workers", "2", "--in-process" }, Action::retryFailed, "" },
        { { "--retry-failed", "/some/folder" },          Action::refuse,     "Unknown argument: /some/folder" },
        { { "--allow-again", "/p/Bad Verb.vst3" },       Action::allowAgain, "", "/p/Bad Verb.vst3" },
        { { "--workers", "3", "--allow-again", "Some Synth" }, Action::allowAgain, "", "Some Synth" },
        { { "--allow-again", "-p" },                     Action::allowAgain, "", "-p" },
        { { "--allow-again" },                           Action::refuse,     needsPlugin },
        { { "--allow-again", "" },                       Action::refuse,     needsPlugin },
        { { "--allow-again", "--generate" },             Action::refuse,     needsPlugin },
        { { "--allow-again", "/p/A.vst3", "/p/B.vst3" }, Action::refuse,     "Unknown argument: /p/B.vst3" },
        { { "--allow-again", "/p/A.vst3", "--help" },    Action::showUsage,  "" },
        { { "--generate", "--retry-failed" },            Action::refuse,     onlyOne },
        { { "--retry-failed", "--allow-again", "/p/A.vst3" }, Action::refuse, onlyOne },
        { { "--allow-again", "/p/A.vst3", "--allow-again", "/p/B.vst3" }, Action::refuse, onlyOne },
        { { "--make-again", "Big Hall" },                Action::makeAgain,  "", "Big Hall" },
        { { "--refresh-outdated" },                      Action::refreshOutdated, "" },
        { { "--workers", "2", "--refresh-outdated", "--in-process" }, Action::refreshOutdated, "" },
        { { "--refresh-outdated", "Pad" },               Action::refuse,     "Unknown argument: Pad" },
        { { "--refresh-outdated", "--generate" },        Action::refuse,     onlyOne },
        { { "--make-again", "/p/Pad.xml", "--workers", "2" }, Action::makeAgain, "", "/p/Pad.xml" },
        { { "--make-again" },                            Action::refuse,     needsFavorite },
        { { "--make-again", "--in-process" },            Action::refuse,     needsFavorite },
        { { "--make-again", "Pad", "Lead" },             Action::refuse,     "Unknown argument: Lead" },
        { { "--make-again", "Pad", "--generate" },       Action::refuse,     onlyOne },
        { { "--version" },                               Action::showVersion, "" },
        { { "--generate", "--bogus", "--version" },      Action::showVersion, "" },
        { { "--version", "--help" },                     Action::showUsage,  "" },
        { { "--list-excluded" },                         Action::listExcluded, "" },
        { { "--list-excluded", "--allow-again", "x" },   Action::refuse,     onlyOne },
        { { "--list-excluded", "Some Synth" },           Action::refuse,     "Unknown argument: Some Synth" },
    };

    for (const auto& c : cases)
    {
        // Names the row in a failure message. The checks below are EXPECTs, so one failing row
        // does not keep the later ones from running.
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto request = parseCommandLine (c.arguments);
        // Compared as ints, so a failure prints the two numbers.
        EXPECT_EQ ((int) request.action, (int) c.action);
        EXPECT_EQ (request.problem, juce::String (c.problem));
        EXPECT_EQ (request.value, juce::String (c.value));
        // Derived from the expected action instead of a column in the table: six actions run
        // without a window, while openWindow, showUsage, showVersion and refuse must give false. A
        // new headless action has to be added to this condition along with its rows.
        EXPECT_EQ (isHeadless (request.action), c.action == Action::generate || c.action == Action::retryFailed
                                                    || c.action == Action::makeAgain || c.action == Action::refreshOutdated
                                                    || c.action == Action::allowAgain || c.action == Action::listExcluded);
    }
}

// A favorite is named by its preset file, or by its name as the Favorites
// view shows it, letter case ignored; every favorite so named counts.
TEST (CommandLine, FavoritesNamedForMakeAgain)
{
    // Only the paths are filled in, so a name can come from nothing but the preset's file name.
    // Two entries share the name Pad despite different folders and extensions, and "Pad Two" would
    // show up if a name matched by its beginning.
    std::vector<FavoritesParser::PresetEntry> favorites (4);
    favorites[0].presetPath = "/p/Big Hall.xml";
    favorites[1].presetPath = "/p/Pad.vrnhp";
    favorites[2].presetPath = "/q/Pad.xml";
    favorites[3].presetPath = "/p/Pad Two.xml";

    // Ignoring letter case applies to names only: "big hall" finds its preset, "/p/big hall.xml"
    // does not. A file name with its extension but no folder is neither a name nor a path, and
    // part of a name, such as "Hall", finds nothing.
    const struct { const char* favorite; std::vector<juce::String> named; } cases[] = {
        { "Big Hall",        { "/p/Big Hall.xml" } },
        { "big hall",        { "/p/Big Hall.xml" } },
        { "/q/Pad.xml",      { "/q/Pad.xml" } },
        { "Pad",             { "/p/Pad.vrnhp", "/q/Pad.xml" } },
        { "Pad.xml",         {} },
        { "/p/big hall.xml", {} },
        { "Hall",            {} },
    };

    for (const auto& c : cases)
    {
        std::vector<juce::String> named;

        for (const auto& entry : findFavoritesNamed (favorites, c.favorite))
            named.push_back (entry.presetPath);

        // Comparing vectors checks order and count too: "Pad" must give /p/Pad.vrnhp before
        // /q/Pad.xml, as they stand in the list, and a row with {} must find nothing.
        EXPECT_EQ (named, c.named) << c.favorite;
    }
}

TEST (CommandLine, UsageNamesEveryOption)
{
    // The path has a space in it, so the checks below can show that the usage quotes it where a
    // shell would otherwise split it.
    const auto usage = describeUsage ("/opt/My Tool");
    // Matches the entire first line up to its line break, so adding or reordering an option there
    // means changing this text.
    EXPECT_TRUE (usage.startsWith ("Usage: \"/opt/My Tool\" [--generate | --retry-failed | --make-again FAVORITE"
                                   " | --refresh-outdated | --allow-again PLUG-IN | --list-excluded] [--workers N] [--settle fixed]"
                                   " [--in-process]\n"))
        << usage;

    // The two leading spaces tie an option to its own entry further down; in the first line it
    // follows a bracket or a single space. Without them "--generate " would be found there even if
    // its entry were gone. A closing \n means that the option stands alone on its line.
    for (const auto* option : { "  --generate ", "  --retry-failed ", "  --make-again FAVORITE\n", "  --allow-again PLUG-IN\n",
                                "  --refresh-outdated\n", "  --list-excluded ", "  --workers N ", "  --settle fixed ", "  --in-process ",
                                "  --help, -h ", "  --version ", "VERRIN_WORKERS", "VERRIN_SETTLE=fixed", "VERRIN_IN_PROCESS",
                                "xvfb-run -a \"/opt/My Tool\" --generate", "status 130" })
        EXPECT_TRUE (usage.contains (option)) << option;

    // The leading line break requires the version to start a line of its own.
    EXPECT_TRUE (usage.contains ("\n" + describeVersion() + ": "));
    EXPECT_TRUE (usage.endsWithChar ('\n'));
}

TEST (DisplayCheck, NoDisplayOrOneThatCannotBeOpened)
{
    // Kept so that it can be put back, since the variable belongs to the whole test process.
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    // Ends the test before the environment is touched; without a display the success check below
    // could not pass.
    ASSERT_TRUE (display.isNotEmpty()) << "run on a virtual display";
    EXPECT_TRUE (checkDisplay());

    // The result is only stored while DISPLAY is unset, and judged once it is restored. An ASSERT
    // in between could return early and leave later tests in this process without a display.
    unsetenv ("DISPLAY");
    const auto unset = testing_support::failureOf (checkDisplay());
    setenv ("DISPLAY", display.toRawUTF8(), 1);

    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE (unset.has_value());
    // Start and end are checked separately, leaving open what stands between the quotes in the
    // suggested command.
    EXPECT_TRUE (unset->startsWith ("ERROR: No X display to open the plug-ins' editors on (DISPLAY is not set); "
                                    "use a virtual display such as xvfb-run: xvfb-run -a \"")) << *unset;
    EXPECT_TRUE (unset->endsWith ("\" --generate")) << *unset;
}
