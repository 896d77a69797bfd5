/*
 * Ties a runner to one preset at a time and sorts current reports from stale ones by a counter.
 * The constructor installs four callbacks, each comparing the number a report carries with the
 * slot's own and dropping a mismatch. start() has to precede run(), which sends out the number
 * that start() raised.
 */
#include "run/RunnerSlot.h"
#include "files/LogLine.h"

RunnerSlot::RunnerSlot (std::unique_ptr<PluginStepRunner> stepRunner, size_t slotPlace, const Handlers& handlers)
    : place (slotPlace), runner (std::move (stepRunner))
{
    jassert (runner != nullptr);
    connect (handlers);
}

// The runner's reports come on the message thread, as the slot's state changes.
void RunnerSlot::connect (const Handlers& handlers)
{
    // The init capture copies the handler, so the Handlers struct itself need not outlive the
    // constructor.
    runner->onLog = [this, handler = handlers.onLine] (juce::uint64 from, const juce::String& line)
    {
        if (from == token)
            handler (*this, line);
    };

    runner->onPicture = [this, handler = handlers.onPicture] (juce::uint64 from, const juce::Image& thumbnail)
    {
        if (from == token)
            handler (*this, thumbnail);
    };

    runner->onFinished = [this, handler = handlers.onFinished] (juce::uint64 from, const StepResult& result)
    {
        if (from == token)
            handler (*this, result);
    };

    runner->onFault = [this, handler = handlers.onFault] (juce::uint64 from, const PluginFault& fault)
    {
        if (from == token)
            handler (*this, fault);
    };
}

void RunnerSlot::start (FavoritesParser::PresetEntry& presetEntry, size_t presetIndex, int presetNumber,
                        ReadPreset read, double now)
{
    // A first preset runs as 1, its second try as 2, release makes it 3, and the next preset runs
    // as 4.
    ++token;
    entry = &presetEntry;
    index = presetIndex;
    number = presetNumber;
    preset = std::move (read);
    picture.reset();
    pictureLooksBlank = false;
    retriedInFreshWorker = false;
    startedAt = now;
}

void RunnerSlot::run (const PresetJob& job)
{
    runner->run (token, job);
}

void RunnerSlot::runInFreshWorker (const PresetJob& job)
{
    // Raised before run() passes it on, so the abandoned try's reports no longer match.
    ++token;
    retriedInFreshWorker = true;
    picture.reset();
    run (job);
}

void RunnerSlot::release()
{
    ++token;
    entry = nullptr;
}

std::pair<PresetVerdict, juce::String> RunnerSlot::verdictAfter (const StepResult& result) const
{
    // Checked first: a failed result wins even if a picture was already saved.
    if (! result)
        return { PresetVerdict::failed, result.getReason() };

    if (! picture)
        return { PresetVerdict::failed, "Failed to capture screenshot" };

    if (! picture->saved)
        return { PresetVerdict::failed, picture->error };

    return { pictureVerdict(), {} };
}

juce::String RunnerSlot::lineOf (const juce::String& line, bool sideBySide) const
{
    return sideBySide ? joinLogLine ("#", number, " ", line) : line;
}
