/*
 * Reads a host folder's exclude list and plug-in cache once, at construction, and holds the
 * messages about them until a log can take them.
 */
#include "run/HostPlugins.h"

HostPlugins::HostPlugins (HostFolder folder)
    : hostFolder (std::move (folder)), exclusions (hostFolder), cache (readCache())
{
}

PluginCache HostPlugins::readCache()
{
    auto read = readPluginCache (hostFolder);

    if (read)
        return std::move (*read);

    // Runs while cache is still being initialized, so cacheProblem must stay declared before it.
    cacheProblem = read.getReason();
    return {};
}

void HostPlugins::reportStartupMessages (const LogSink& log)
{
    if (const auto count = cache.getNumPlugins())
        logTo (log, describePluginCache (*count));

    if (cacheProblem.isNotEmpty())
        logTo (log, describeUnreadablePluginCache (hostFolder.getPluginCache(), cacheProblem));

    for (const auto& message : exclusions.takeStartupMessages())
        logTo (log, message);
}
