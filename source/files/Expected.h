#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>

// The value of a call that can fail, or why it failed: a text that the caller
// puts into its own log line or result, so that a failure's reason travels
// with it instead of through an out-parameter. Tested like a pointer: true
// when there is a value.
template <typename Value>
class Expected
{
public:
    Expected (Value v) : value (std::move (v)) {}

    static Expected failure (juce::String why)
    {
        Expected failed;
        failed.reason = std::move (why);
        return failed;
    }

    explicit operator bool() const noexcept   { return value.has_value(); }

    Value& operator*()                        { return *value; }
    const Value& operator*() const            { return *value; }
    Value* operator->()                       { return &*value; }
    const Value* operator->() const           { return &*value; }

    // Empty when there is a value.
    const juce::String& getReason() const noexcept   { return reason; }

private:
    Expected() = default;

    std::optional<Value> value;
    juce::String reason;
};

// The outcome of a step that gives no value: done, or why it failed. Tested
// like Expected: true when the step was done.
class [[nodiscard]] StepResult
{
public:
    static StepResult done()                          { return StepResult(); }
    static StepResult failure (juce::String why)      { return StepResult (std::move (why)); }

    explicit operator bool() const noexcept           { return ! failed; }

    // Empty when the step was done.
    const juce::String& getReason() const noexcept    { return reason; }

private:
    StepResult() = default;
    explicit StepResult (juce::String why) : reason (std::move (why)), failed (true) {}

    juce::String reason;
    bool failed = false;
};
