#include "worker/InProcessStepRunner.h"

InProcessStepRunner::InProcessStepRunner()
{
    runner.onLog = [this] (const juce::String& line)
    {
        if (onLog != nullptr)
            onLog (currentToken, line);
    };

    runner.onPicture = [this] (const juce::Image& picture)
    {
        if (onPicture != nullptr)
            onPicture (currentToken, picture);
    };

    runner.onFinished = [this] (const std::optional<juce::String>& failure)
    {
        if (onFinished != nullptr)
            onFinished (currentToken, failure);
    };
}

void InProcessStepRunner::run (juce::uint64 token, const PresetJob& job)
{
    currentToken = token;
    runner.run (job);
}

void InProcessStepRunner::stop()
{
    runner.abandon();
}
