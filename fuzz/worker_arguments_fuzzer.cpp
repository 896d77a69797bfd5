// A worker's command line of arbitrary arguments (the bytes split at NULs):
// only workerArgument and two positive numbers that fit an int (and maybe a
// settling mode) start one, and the numbers are those written, never wrapped.
#include "FuzzSupport.h"
#include "worker/WorkerArguments.h"

namespace
{
void checkNumber (int parsed, const juce::String& written)
{
    fuzz::check (parsed > 0, "a worker argument that is not positive was taken");
    fuzz::check (juce::String (parsed) == written.trimCharactersAtStart ("0"), "the number is not the one written: " + written);
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto arguments = fuzz::argumentsOf (data, size);
    arguments.insert (0, workerArgument);

    if (const auto parsed = parseWorkerArguments (arguments))
    {
        fuzz::check (arguments.size() == 3 || (arguments.size() == 5 && parsed->settle == SettleMode::fixed),
                     "a worker started with " + juce::String (arguments.size()) + " arguments");
        checkNumber (parsed->socketFd, arguments[1]);
        checkNumber (parsed->parentPid, arguments[2]);
    }

    return 0;
}
