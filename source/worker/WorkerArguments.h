#pragma once

#include "worker/PluginJob.h"

#include <juce_core/juce_core.h>

#include <optional>

// The command line of a worker: workerArgument, the descriptor of its socket,
// and the process id of the tool that started it; then, for any settling
// mode but untilStill, settleArgument and the mode's name.
inline constexpr const char* workerArgument = "--verrin-worker";
inline constexpr int workerSocketFd = 3;
inline constexpr const char* settleArgument = "--settle";

struct WorkerArguments
{
    int socketFd = -1;
    int parentPid = 0;
    SettleMode settle = SettleMode::untilStill;
};

// The worker's arguments when the command line starts a worker: workerArgument
// followed by two positive numbers in decimal digits, each of which fits an
// int, and maybe settleArgument and the name of a mode other than
// untilStill; nothing for any other command line (a number too large is
// refused, never wrapped to a small one).
std::optional<WorkerArguments> parseWorkerArguments (const juce::StringArray& arguments);
