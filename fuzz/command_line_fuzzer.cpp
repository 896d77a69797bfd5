// The tool's command line of arbitrary arguments (the bytes split at NULs, as
// a process gets them), the favorite a --make-again names, and the number of
// workers asked for.
#include "FuzzSupport.h"
#include "app/CommandLine.h"
#include "worker/WorkerCount.h"

namespace
{
void checkRequest (const juce::StringArray& arguments)
{
    using Action = CommandLineRequest::Action;
    const auto request = parseCommandLine (arguments);

    fuzz::check ((request.action == Action::refuse) == request.problem.isNotEmpty(),
                 "a refusal without a problem, or a problem without a refusal");
    fuzz::check (request.action == Action::showUsage || ! (arguments.contains ("--help") || arguments.contains ("-h")),
                 "--help did not ask for the usage");
    fuzz::check (request.action != Action::makeAgain || (request.value.isNotEmpty() && ! request.value.startsWith ("--")),
                 "--make-again took no favorite");
    fuzz::check (request.action != Action::allowAgain || (request.value.isNotEmpty() && ! request.value.startsWith ("--")),
                 "--allow-again took no plug-in");
    fuzz::check (request.action == Action::showUsage || request.action == Action::showVersion || ! arguments.contains ("--version"),
                 "--version did not ask for the version");

    // A wrong number of workers on the command line is refused, a right one never.
    const auto workers = arguments.indexOf ("--workers");
    const auto refused = WorkerCount::checkCommandLine (arguments);
    fuzz::check (refused.isEmpty() == (workers < 0 || WorkerCount::parseCount (arguments[workers + 1]).has_value()),
                 "the workers' refusal disagrees with their count");
    fuzz::check (describeRefusal (request.problem).endsWith ("\nTry --help\n"), "a refusal without its hint");
}

// A name finds the favorite of that path, and those whose file name without
// its extension it is, letter case ignored; no others.
void checkFavoritesNamed (const juce::String& name)
{
    std::vector<FavoritesParser::PresetEntry> favorites (3);
    favorites[0].presetPath = "/presets/Warm Pad.vrnhpreset";
    favorites[1].presetPath = "/presets/warm pad.xml";
    favorites[2].presetPath = name;

    const auto named = findFavoritesNamed (favorites, name);
    fuzz::check (! named.empty() && named.size() <= favorites.size(), "the favorite of the path itself was not found");

    for (const auto& entry : named)
    {
        const auto fileName = entry.presetPath.fromLastOccurrenceOf ("/", false, false);
        const auto base = fileName.containsChar ('.') ? fileName.upToLastOccurrenceOf (".", false, false) : fileName;
        fuzz::check (entry.presetPath == name || base.equalsIgnoreCase (name),
                     "a favorite found that the name does not name: " + entry.presetPath);
    }
}

void checkCount (const juce::String& text)
{
    const auto count = WorkerCount::parseCount (text);
    fuzz::check (! count || (*count >= 1 && *count <= WorkerCount::most), "a count out of range was taken");
    fuzz::check (! count || juce::String (*count) == text.trim().trimCharactersAtStart ("0"),
                 "the count is not the number written: " + text);
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto arguments = fuzz::argumentsOf (data, size);
    checkRequest (arguments);

    if (! arguments.isEmpty())
    {
        checkFavoritesNamed (arguments[0]);
        checkCount (arguments[0]);
    }

    return 0;
}
