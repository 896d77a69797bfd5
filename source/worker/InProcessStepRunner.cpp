/*
 * Passes log lines, pictures and results of a PresetRunner on with the token of the latest run().
 */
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

    runner.onFinished = [this] (const StepResult& result)
    {
        if (onFinished != nullptr)
            onFinished (currentToken, result);
    };
}

void InProcessStepRunner::run (juce::uint64 token, const PresetJob& job)
{
    // Set before the work starts, so that a report made during the call below carries the new
    // token.
    currentToken = token;
    runner.run (job);
}

void InProcessStepRunner::stop()
{
    runner.abandon();
}
