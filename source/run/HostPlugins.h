#pragma once

#include "files/HostFolder.h"
#include "files/LogLine.h"
#include "files/PluginCache.h"
#include "run/PluginExclusions.h"

// What a host folder says of its plug-ins, for the session that works in it:
// the exclude list (with the loading marker a crash left) and the plug-in
// cache, each read once, here, when the session may work in the folder. The
// session owns it and lends it to its queue, so that a scan, an allow-again
// and a run see one exclude list. A cache that cannot be read is no reason
// not to run: plug-ins named by their path need none, and the rest are found
// as without a cache; the start-up messages say so.
class HostPlugins
{
public:
    explicit HostPlugins (HostFolder folder = {});

    // Passes the start-up messages (the plug-in cache, the exclude list, a
    // crash in the previous session) to log, once; call it when log reaches
    // the user's log.
    void reportStartupMessages (const LogSink& log);

    const HostFolder& getFolder() const noexcept            { return hostFolder; }
    PluginExclusions& getExclusions() noexcept              { return exclusions; }
    const PluginExclusions& getExclusions() const noexcept  { return exclusions; }
    const PluginCache& getCache() const noexcept            { return cache; }

private:
    PluginCache readCache();

    const HostFolder hostFolder;
    PluginExclusions exclusions;
    juce::String cacheProblem;   // why the cache file there is could not be read
    const PluginCache cache;

    JUCE_DECLARE_NON_COPYABLE (HostPlugins)
};
