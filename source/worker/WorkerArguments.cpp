#include "worker/WorkerArguments.h"

#include <limits>

namespace
{
// JUCE's getIntValue wraps a number past an int's range to a small one, so
// the digits are added up here with the bound checked at each.
std::optional<int> parsePositiveNumber (const juce::String& text)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    juce::int64 value = 0;

    for (auto character : text)
    {
        value = value * 10 + (character - '0');

        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }

    return value > 0 ? std::optional<int> ((int) value) : std::nullopt;
}
}

std::optional<WorkerArguments> parseWorkerArguments (const juce::StringArray& arguments)
{
    const bool settleGiven = arguments.size() == 5 && arguments[3] == settleArgument
                             && arguments[4] == nameOf (SettleMode::fixed);

    if ((arguments.size() != 3 && ! settleGiven) || arguments[0] != workerArgument)
        return std::nullopt;

    const auto socketFd = parsePositiveNumber (arguments[1]);
    const auto parentPid = parsePositiveNumber (arguments[2]);

    if (! socketFd || ! parentPid)
        return std::nullopt;

    return WorkerArguments { *socketFd, *parentPid, settleGiven ? SettleMode::fixed : SettleMode::untilStill };
}
