#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace testing_support
{
// Points HOME at a fresh temporary folder for the object's lifetime, so the
// host folder (~/.config/Application Support/Verrin/Host) is private to a test.
class TempHome
{
public:
    TempHome();
    ~TempHome();

    juce::File home() const { return root; }
    juce::File hostDirectory() const;

    // Writes text to a file below the temporary home, creating its folders.
    juce::File write (const juce::String& relativePath, const juce::String& text) const;

private:
    juce::File root;
    juce::String previousHome;

    JUCE_DECLARE_NON_COPYABLE (TempHome)
};

// Runs the message loop until the predicate holds or the time is up;
// returns the predicate's last answer.
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs = 10000);

// A JUCE application installs a quiet X error handler at start-up; a test or
// bench program is not one, so it calls this first. Without it Xlib's default
// handler ends the process on harmless errors, such as the window-manager
// atoms that a bare X server lacks.
void prepareXForJuce();

// Runs the message loop for a while.
void pumpFor (int milliseconds);
}
