#pragma once

#include <memory>

// While one lives, the system runs this process at full speed. macOS's App
// Nap slows the timers of a process whose windows are all covered, and with
// them an editor's fixed waits; several editors on screen at once cover each
// other. So each worker holds one for its life, and the tool one for each
// worker it runs. X11 slows no covered window, and there it does nothing.
class RunActivity
{
public:
    explicit RunActivity (const char* reason);
    ~RunActivity();

private:
    struct Token;
    std::unique_ptr<Token> token;
};
