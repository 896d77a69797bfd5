/*
 * Turns a worker's fault into a verdict and into a sentence about it. judgeFault is a chain of
 * early returns in which each test relies on those above it, so reordering them changes verdicts.
 * describeFault words the same kinds independently. Both only compute from their arguments and
 * neither excludes, retries or logs.
 */
#include "run/FaultVerdict.h"

namespace
{
bool isPluginsFault (PluginFault::Kind kind)
{
    using Kind = PluginFault::Kind;
    return kind == Kind::crashed || kind == Kind::hung || kind == Kind::brokenMessage;
}
}

FaultVerdict judgeFault (PluginFault::Kind kind, const FaultContext& context)
{
    if (kind == PluginFault::Kind::workerDidNotStart)
        return context.startFailedBefore ? FaultVerdict::fail : FaultVerdict::waitForAnotherStart;

    const bool pluginsFault = isPluginsFault (kind);

    // Must precede the tests below, so that a crash after the picture never reaches
    // excludeAndFail.
    if (context.pictureSaved)
        return pluginsFault ? FaultVerdict::keepPictureWarned : FaultVerdict::keepPicture;

    if (! pluginsFault)
        return FaultVerdict::fail;

    // A crash in a used worker gives tryInFreshWorker; with retriedInFreshWorker set it falls
    // through to excludeAndFail, which limits the retries to one.
    if (context.workerServedBefore && ! context.retriedInFreshWorker)
        return context.pluginExcluded ? FaultVerdict::skipAsExcluded : FaultVerdict::tryInFreshWorker;

    return FaultVerdict::excludeAndFail;
}

juce::String describeFault (const PluginFault& fault, const juce::String& pluginEntry)
{
    const auto whilePlugin = " while " + juce::String (describeStep (fault.step)) + ": " + pluginEntry;

    switch (fault.kind)
    {
        case PluginFault::Kind::hung:
            return "Plugin did not respond within " + juce::String (fault.limitSeconds) + " s" + whilePlugin;
        case PluginFault::Kind::brokenMessage:
            return "Worker sent a broken message" + whilePlugin;
        case PluginFault::Kind::endedFromOutside:
            return "Worker was ended from outside (" + fault.detail + ")" + whilePlugin;
        case PluginFault::Kind::crashed:
            return "Plugin crashed (" + fault.detail + ")" + whilePlugin;
        case PluginFault::Kind::workerDidNotStart:
            return "Worker process could not start: " + fault.detail;
        case PluginFault::Kind::jobRefused:
            break;
    }

    // Only a refused job gets here; its detail stands alone, without step or plug-in.
    return fault.detail;
}
