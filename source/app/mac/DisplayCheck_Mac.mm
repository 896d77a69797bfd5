#include "app/DisplayCheck.h"

std::optional<juce::String> findDisplayProblem()
{
    return std::nullopt;
}
