// The verdict on a preset's fault, over every fault kind and the facts it is
// judged on, as docs/how-a-run-works.md states the rules: an exclusion only
// for a fault surely the plug-in's own, one more try in a fresh worker after
// a fault in a worker that ran other presets, nothing excluded for a worker
// ended from outside, and a picture saved before a fault kept.
#include "run/FaultVerdict.h"

#include <gtest/gtest.h>

namespace
{
using Kind = PluginFault::Kind;
using Verdict = FaultVerdict;

// The facts as the cases name them.
constexpr FaultContext fresh {};
constexpr FaultContext afterPicture { true };
constexpr FaultContext servedBefore { false, true };
constexpr FaultContext servedBeforeExcluded { false, true, false, true };
constexpr FaultContext secondTry { false, true, true };
constexpr FaultContext secondTryExcluded { false, true, true, true };
constexpr FaultContext servedBeforeAfterPicture { true, true };
constexpr FaultContext startFailedBefore { false, false, false, false, true };
}

TEST (FaultVerdict, OverEveryKindAndContext)
{
    const struct { Kind kind; FaultContext context; Verdict verdict; const char* why; } cases[] = {
        // A fault of the plug-in's code: excluded when surely its own.
        { Kind::crashed,       fresh,                    Verdict::excludeAndFail,      "a crash in a fresh worker" },
        { Kind::hung,          fresh,                    Verdict::excludeAndFail,      "a hang in a fresh worker" },
        { Kind::brokenMessage, fresh,                    Verdict::excludeAndFail,      "only plug-in code writes broken bytes" },
        { Kind::crashed,       servedBefore,             Verdict::tryInFreshWorker,    "an earlier plug-in may have left a thread" },
        { Kind::hung,          servedBefore,             Verdict::tryInFreshWorker,    "a hang after other presets" },
        { Kind::brokenMessage, servedBefore,             Verdict::tryInFreshWorker,    "broken bytes after other presets" },
        { Kind::crashed,       servedBeforeExcluded,     Verdict::skipAsExcluded,      "another preset's fault excluded it meanwhile" },
        { Kind::crashed,       secondTry,                Verdict::excludeAndFail,      "the second fault, in a fresh worker" },
        { Kind::hung,          secondTryExcluded,        Verdict::excludeAndFail,      "a second try is never a third" },
        { Kind::crashed,       afterPicture,             Verdict::keepPictureWarned,   "a fault while torn down keeps the picture" },
        { Kind::hung,          servedBeforeAfterPicture, Verdict::keepPictureWarned,   "no retry once the picture is saved" },
        { Kind::brokenMessage, afterPicture,             Verdict::keepPictureWarned,   "broken bytes after the picture" },

        // Faults that are not the plug-in's: nothing excluded, never retried.
        { Kind::endedFromOutside, fresh,                 Verdict::fail,                "a worker ended from outside" },
        { Kind::endedFromOutside, servedBefore,          Verdict::fail,                "ended from outside after other presets" },
        { Kind::endedFromOutside, afterPicture,          Verdict::keepPicture,         "ended from outside after the picture" },
        { Kind::jobRefused,       fresh,                 Verdict::fail,                "a job too large to send" },
        { Kind::jobRefused,       servedBefore,          Verdict::fail,                "a refused job after other presets" },

        // No worker: no plug-in code ran.
        { Kind::workerDidNotStart, fresh,                Verdict::waitForAnotherStart, "a first failed start waits for another try" },
        { Kind::workerDidNotStart, servedBefore,         Verdict::waitForAnotherStart, "whatever the worker ran before" },
        { Kind::workerDidNotStart, startFailedBefore,    Verdict::fail,                "the second failed start fails the preset" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (judgeFault (c.kind, c.context), c.verdict) << c.why;
}

TEST (FaultVerdict, DescribesEachKindWithItsStepAndPlugin)
{
    const juce::String plugin ("/plugins/Fixture.vst3");
    const auto fault = [] (Kind kind, PluginStep step, int limit, const char* detail)
    {
        PluginFault f;
        f.kind = kind;
        f.step = step;
        f.limitSeconds = limit;
        f.detail = detail;
        return f;
    };

    const struct { PluginFault fault; const char* reason; } cases[] = {
        { fault (Kind::crashed, PluginStep::showingEditor, 0, "SIGSEGV"),
          "Plugin crashed (SIGSEGV) while showing its editor: /plugins/Fixture.vst3" },
        { fault (Kind::hung, PluginStep::creatingEditor, 15, ""),
          "Plugin did not respond within 15 s while creating its editor: /plugins/Fixture.vst3" },
        { fault (Kind::brokenMessage, PluginStep::showingEditor, 0, "a second picture"),
          "Worker sent a broken message while showing its editor: /plugins/Fixture.vst3" },
        { fault (Kind::endedFromOutside, PluginStep::showingEditor, 0, "SIGTERM"),
          "Worker was ended from outside (SIGTERM) while showing its editor: /plugins/Fixture.vst3" },
        { fault (Kind::workerDidNotStart, PluginStep::startingWorker, 0, "could not run /x"),
          "Worker process could not start: could not run /x" },
        { fault (Kind::jobRefused, PluginStep::startingWorker, 0, "The preset's saved state is too large"),
          "The preset's saved state is too large" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describeFault (c.fault, plugin), juce::String (c.reason));
}
