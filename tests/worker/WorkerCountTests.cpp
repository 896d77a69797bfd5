// How many presets are worked on at once: the option, the environment
// variable, the default capped by the memory, and the display's limit.
#include "worker/WorkerCount.h"

#include <gtest/gtest.h>

TEST (WorkerCount, ComesFromOptionVariableOrDefault)
{
    // In megabytes, so 65536: enough that memory does not lower the default in the rows that are
    // about something else.
    const auto plenty = 64 * 1024;
    // A value that is not taken falls back to the default count, never to the nearest allowed one:
    // 9 does not become 8. The warning therefore names the default.
    const auto problemFor = [] (const char* source, const char* value)
    {
        return "WARNING: " + juce::String (source) + " takes a whole number from 1 to 8, not \"" + value
               + "\"; working on up to " + juce::String (WorkerCount::byDefault) + " presets at once";
    };
    const juce::String noComposite = "WARNING: The display cannot capture windows that cover each other "
                                     "(no Composite extension), working on one preset at a time";

    struct Case
    {
        juce::StringArray commandLine;
        juce::String variable;
        int memoryMegabytes;
        bool covered;
        int count;
        juce::String problem;
    };

    // For the default, 8192 MB leaves 4096 for the workers, and the row expects four of them; 1000
    // MB still gives one, never none. The number 4294967298 is 2 to the power 32 plus 2, so a
    // reader that kept only 32 bits would take it for a valid 2. Without Composite the count is 1
    // whatever was asked, and the warning is left out only where 1 was asked for, since nothing is
    // lost then.
    const Case cases[] = {
        { {},                     {},    plenty, true,  WorkerCount::byDefault, {} },
        { { "--workers", "1" },   {},    plenty, true,  1, {} },
        { { "--workers", "8" },   "2",   plenty, true,  8, {} },           // the option wins
        { {},                     " 5 ", plenty, true,  5, {} },
        { { "--workers", "2" },   {},    1024,   true,  2, {} },           // asked for: memory does not cap it
        { {},                     {},    8192,   true,  4, {} },           // the default leaves half the memory
        { {},                     {},    1000,   true,  1, {} },
        { { "--workers", "0" },   {},    plenty, true,  WorkerCount::byDefault, problemFor ("--workers", "0") },
        { { "--workers", "9" },   {},    plenty, true,  WorkerCount::byDefault, problemFor ("--workers", "9") },
        { { "--workers" },        {},    plenty, true,  WorkerCount::byDefault, problemFor ("--workers", "") },
        { {},                     "two", plenty, true,  WorkerCount::byDefault, problemFor ("VERRIN_WORKERS", "two") },
        { {},                     "-3",  plenty, true,  WorkerCount::byDefault, problemFor ("VERRIN_WORKERS", "-3") },
        { { "--workers", "4294967298" }, {}, plenty, true, WorkerCount::byDefault, problemFor ("--workers", "4294967298") }, // wraps to 2
        { { "--workers", "06" },  {},    plenty, true,  6, {} },
        { {},                     {},    plenty, false, 1, noComposite },
        { { "--workers", "4" },   {},    plenty, false, 1, noComposite },
        { { "--workers", "1" },   {},    plenty, false, 1, {} },
    };

    for (const auto& c : cases)
    {
        // The trace joins all four inputs, because several rows share a command line and differ
        // only in the variable, the memory or the display.
        SCOPED_TRACE ((c.commandLine.joinIntoString (" ") + " | " + c.variable + " | " + juce::String (c.memoryMegabytes)
                       + (c.covered ? "" : " | no Composite")).toStdString());
        const auto choice = WorkerCount::choose (c.commandLine, c.variable, c.memoryMegabytes, c.covered);
        EXPECT_EQ (choice.count, c.count);
        EXPECT_EQ (choice.problem, c.problem);
    }
}
