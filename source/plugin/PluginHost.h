#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "files/Expected.h"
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
    // Registers the formats. The list of known plug-ins starts empty: each
    // job brings the cache entries its look-up needs (useCachedPlugins).
    PluginHost();
    ~PluginHost();

    // Deletes the editor, then releases and deletes the instance. An
    // exception from releaseResources is logged, and the instance deleted all
    // the same: a plug-in that fails on its way out must not stay loaded.
    void unloadPlugin();

    // Unloads the previous plug-in, then resolves and creates the one named by
    // pluginPath (a file or bundle path, or an "AudioUnit:" identifier) and
    // pluginName by the route choosePluginRoute gives, prepared at sampleRate
    // and blockSize: done when currentPlugin holds the new instance, else a
    // failure with why. A failed load unloads what it made. stepCallback hears
    // beingCreated before the look-up and preparingToPlay before the instance
    // is prepared.
    StepResult loadPluginByPath (const juce::String& pluginPath,
                                 const juce::String& pluginName,
                                 bool lookupByName);

    // Makes the list of known plug-ins the cache entries a job carries
    // (PluginCache::entriesFor; empty: none), then makes again every change
    // this host's scans made to its list: a file that one preset rescanned is
    // not rescanned for each later preset, just as with the whole cache in
    // the list.
    void useCachedPlugins (const juce::String& entries);

    // Registers a further format after the built-in ones; the host owns it.
    // Lets tests reach routes of formats this platform does not have.
    void addFormat (std::unique_ptr<juce::AudioPluginFormat> format);

    const juce::KnownPluginList& getKnownPluginList() const noexcept { return knownPluginList; }

private:
    // Members are destroyed in reverse order of declaration: the editor before
    // the instance it belongs to, the instance before the formats that made it.
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;

public:
    std::unique_ptr<juce::AudioPluginInstance> currentPlugin;
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor; // created and stored by the owner
    LogSink logCallback;
    std::function<void (PluginStep)> stepCallback;

    const double sampleRate = 44100.0;
    const int blockSize = 512;

private:
    // What this host's scans did to the list, in order: a description added
    // (true) or taken out (false).
    std::vector<std::pair<bool, juce::PluginDescription>> listChanges;

    void addToList (const juce::PluginDescription& description);
    void removeFromList (const juce::PluginDescription& description);

    template <typename... Parts>
    void log (const Parts&... parts) const  { logTo (logCallback, parts...); }

    void enterStep (PluginStep step) const;

    StepResult resolveAndCreateInstance (const juce::String& pluginPath, const juce::String& pluginName,
                                         bool lookupByName);
    std::optional<juce::PluginDescription> findAudioUnit (const juce::String& identifier);
    std::optional<juce::PluginDescription> findInCacheByName (const juce::String& pluginName);
    juce::Array<juce::PluginDescription> findCandidatesForFile (const juce::String& pluginPath);
    juce::Array<juce::PluginDescription> scanFile (const juce::String& pluginPath);
    juce::PluginDescription chooseCandidate (const juce::Array<juce::PluginDescription>& candidates,
                                             const juce::String& pluginName);

    // Creates the instance in currentPlugin and prepares it.
    StepResult createInstance (const juce::PluginDescription& description);
    StepResult prepareInstance();

    JUCE_DECLARE_NON_COPYABLE (PluginHost)
};

// The failure of a plug-in call that threw: "Plugin threw an exception while
// <doing>: <what>".
juce::String describeThrown (const juce::String& doing, const juce::String& what);

//==============================================================================
// Runs call, a call into another maker's plug-in or a framework call that may
// throw: done when call returned, else a failure with what the exception
// thrown out of it says (what(), or "unknown exception" for anything that is
// no std::exception). std::bad_alloc is an exception like any other here.
template <typename Call>
StepResult callCatching (Call&& call)
{
    try
    {
        call();
        return StepResult::done();
    }
    catch (const std::exception& e)
    {
        return StepResult::failure (juce::String::fromUTF8 (e.what()));
    }
    catch (...)
    {
        return StepResult::failure ("unknown exception");
    }
}

// Why the system loader cannot load a plug-in file's library, in its own
// words (on Linux dlerror() for <bundle>/Contents/<machine>-linux/<name>.so,
// or for the file itself when it is no bundle; on macOS the bundle loader's
// description), or empty when it loads or there is no file. Loads the
// library to find out, so call it only for a file whose scan found nothing.
juce::String getLibraryLoadError (const juce::File& pluginFile);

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
