#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "files/LogLine.h"
#include "worker/PluginJob.h"

// Hosts the one plug-in instance a preset works with: finds the plug-in a
// preset names (Audio Unit identifier, name, or file) in the host
// application's plug-in cache or by scanning its file, creates and prepares
// it, and tears it down again. Keeping plug-ins that crashed off later runs is
// PluginExclusions' work, in the process that keeps the host's files.
// Message thread only: every call, and every callback call it makes.
class PluginHost
{
public:
    // Registers the formats and reads the plug-in cache.
    PluginHost();
    ~PluginHost();

    // Deletes the editor, then releases and deletes the instance. An
    // exception from releaseResources is logged ("ERROR: Plugin threw an
    // exception while releasing its resources: ") and the instance deleted
    // all the same.
    void unloadPlugin();

    // Why a load failed, or nothing when currentPlugin holds the new instance.
    using FailureReason = std::optional<juce::String>;

    // Unloads the previous plug-in, then resolves and creates the one named by
    // pluginPath (a file or bundle path, or an "AudioUnit:" identifier) and
    // pluginName by the route choosePluginRoute gives, prepared at sampleRate
    // and blockSize. A failed load unloads what it made. stepCallback hears
    // beingCreated before the look-up and preparingToPlay before the instance
    // is prepared.
    FailureReason loadPluginByPath (const juce::String& pluginPath,
                                    const juce::String& pluginName,
                                    bool lookupByName);

    // Registers a further format after the built-in ones; the host owns it.
    // Lets tests reach routes of formats this platform does not have.
    void addFormat (std::unique_ptr<juce::AudioPluginFormat> format);

    const juce::KnownPluginList& getKnownPluginList() const noexcept { return knownPluginList; }

    // What the constructor found in the cache, as the log says it
    // (describePluginCache), or nothing when there was no readable cache.
    const std::optional<juce::String>& getCacheReport() const noexcept { return cacheReport; }

private:
    // Members are destroyed in reverse order of declaration: the editor before
    // the instance it belongs to, the instance before the formats that made it.
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;

public:
    std::unique_ptr<juce::AudioPluginInstance> currentPlugin;
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor; // created and stored by the owner
    std::function<void (const juce::String&)> logCallback;
    std::function<void (PluginStep)> stepCallback;

    const double sampleRate = 44100.0;
    const int blockSize = 512;

private:
    std::optional<juce::String> cacheReport;

    template <typename... Parts>
    void log (const Parts&... parts) const  { logTo (logCallback, parts...); }

    void enterStep (PluginStep step) const;
    void logNoPluginsFound (const juce::String& pluginPath);

    FailureReason resolveAndCreateInstance (const juce::String& pluginPath, const juce::String& pluginName,
                                            bool lookupByName);
    std::optional<juce::PluginDescription> findAudioUnit (const juce::String& identifier);
    std::optional<juce::PluginDescription> findInCacheByName (const juce::String& pluginName);
    std::optional<juce::PluginDescription> findForFile (const juce::String& pluginPath, const juce::String& pluginName);
    juce::Array<juce::PluginDescription> findCandidatesForFile (const juce::String& pluginPath);
    juce::Array<juce::PluginDescription> scanFile (const juce::String& pluginPath);
    juce::PluginDescription chooseCandidate (const juce::Array<juce::PluginDescription>& candidates,
                                             const juce::String& pluginName);

    // Creates the instance in currentPlugin and prepares it.
    FailureReason createInstance (const juce::PluginDescription& description);
    FailureReason prepareInstance();

    JUCE_DECLARE_NON_COPYABLE (PluginHost)
};

// Reads the host application's plug-in cache (scannedplugins.xml in the host
// directory) into the list; the number of plug-ins it holds, or nothing when
// there is no readable cache.
std::optional<int> readPluginCache (juce::KnownPluginList& list);

// "Loaded plugin cache: <count> plugins".
juce::String describePluginCache (int count);

// The failure of a plug-in call that threw: "Plugin threw an exception while
// <doing>: <what>".
juce::String describeThrown (const juce::String& doing, const juce::String& what);

//==============================================================================
// Runs call, a call into another maker's plug-in or a framework call that may
// throw, and returns what an exception thrown out of it says (what(), or
// "unknown exception" for anything that is no std::exception), or nothing
// when call returned. std::bad_alloc is an exception like any other here.
template <typename Call>
std::optional<juce::String> exceptionThrownBy (Call&& call)
{
    try
    {
        call();
        return std::nullopt;
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }
    catch (...)
    {
        return juce::String ("unknown exception");
    }
}

// Why the system loader cannot load a plug-in file's library, in its own
// words (on Linux dlerror() for <bundle>/Contents/<machine>-linux/<name>.so,
// or for the file itself when it is no bundle; on macOS the bundle loader's
// description), or empty when it loads or there is no file. Loads the
// library to find out, so call it only for a file whose scan found nothing.
juce::String getLibraryLoadError (const juce::File& pluginFile);

// The codes after the first "/" of an Audio Unit identifier, each trimmed
// (normally type, subtype, manufacturer), or nothing when it has no "/".
std::optional<juce::StringArray> getAudioUnitCodes (const juce::String& identifier);

// Searches of a plug-in list, in list order; each returns the index of the
// first hit, or -1.
// An "AudioUnit" entry whose identifier contains both codes, ignoring case.
int findAudioUnitByCodes (const juce::Array<juce::PluginDescription>& types,
                          const juce::String& subtype,
                          const juce::String& manufacturer);

// An "AudioUnit" entry whose name or identifier contains subtype, ignoring case.
int findAudioUnitBySubtype (const juce::Array<juce::PluginDescription>& types, const juce::String& subtype);

// An entry named name, ignoring case; failing that, the first whose name
// contains name or is contained in it, ignoring case.
int findPluginByName (const juce::Array<juce::PluginDescription>& types, const juce::String& name);
