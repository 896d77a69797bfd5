#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Hosts the one plug-in instance the tool works with: finds the plug-in a
// preset names (Audio Unit identifier, name, or file) in the host
// application's plug-in cache or by scanning its file, loads it, and keeps
// plug-ins that crashed the tool while loading off the next runs through a
// loading marker and an exclude list in the host directory.
// Message thread only: every call, and every logCallback call it makes.
class PluginHost
{
public:
    // Registers the formats, reads the plug-in cache and the exclude list, and
    // turns a loading marker left by a crash into an exclude-list entry. The
    // messages of these steps are kept for reportStartupMessages().
    PluginHost();

    // Unloads the plug-in, which deletes the loading marker: a clean quit
    // leaves no crash behind.
    ~PluginHost();

    // ~/Library/Application Support/Verrin/Host on macOS; neither checked nor created.
    static juce::File getVerrinHostDirectory();

    // Passes the messages of the start-up steps ("Loaded plugin cache: ",
    // "Loaded N excluded plugins from: ", "Detected crashed plugin from previous
    // session: ", "Added to exclude list: ", ...) to logCallback, in the order
    // they happened. The constructor runs before anyone can set the hook, so the
    // owner calls this once, when logCallback reaches the user's log. Messages
    // are passed only once; later calls pass nothing.
    void reportStartupMessages();

    // Deletes the editor, then releases and deletes the instance, then the
    // loading marker. An exception from releaseResources is logged ("ERROR:
    // Plugin threw an exception while releasing its resources: ") and the
    // instance deleted all the same.
    void unloadPlugin();

    // Deletes the loading marker; a missing marker is no error.
    static void clearPluginLoading();

    // Unloads the previous plug-in, then resolves and creates the one named by
    // pluginPath (a file or bundle path, or an "AudioUnit:" identifier) and
    // pluginName, prepared at sampleRate and blockSize. Synchronous: callback,
    // if set, is called exactly once before this returns, with (true, {}) when
    // currentPlugin holds the new instance, else (false, reason).
    // The loading marker names the plug-in from before its look-up until
    // unloadPlugin() has torn the instance down (a failed load unloads at
    // once), so a crash at any moment of the plug-in's use leaves it behind.
    void loadPluginByPath (const juce::String& pluginPath,
                           const juce::String& pluginName,
                           bool lookupByName,
                           std::function<void (bool, const juce::String&)> callback);

    // Registers a further format after the built-in ones; the host owns it.
    // Lets tests reach routes of formats this platform does not have.
    void addFormat (std::unique_ptr<juce::AudioPluginFormat> format);

    const juce::KnownPluginList& getKnownPluginList() const noexcept { return knownPluginList; }
    const juce::StringArray& getExcludedPlugins() const noexcept     { return excludedPlugins; }

private:
    // Members are destroyed in reverse order of declaration: the editor before
    // the instance it belongs to, the instance before the formats that made it.
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;

public:
    std::unique_ptr<juce::AudioPluginInstance> currentPlugin;
    std::unique_ptr<juce::AudioProcessorEditor> pluginEditor; // created and stored by the owner
    std::function<void (const juce::String&)> logCallback;

private:
    juce::StringArray excludedPlugins;

public:
    const double sampleRate = 44100.0;
    const int blockSize = 512;

private:
    juce::StringArray startupMessages;

    // Joins the parts (texts and numbers) into one line for logCallback; the
    // line is built only when logCallback is set.
    template <typename... Parts>
    void log (const Parts&... parts);

    void readPluginCache();
    void loadExcludeList();
    void handleLeftOverMarker();
    juce::StringArray readCrashedPlugins (const juce::File& marker);
    bool isExcluded (const juce::String& pluginPath) const;
    void markPluginLoading (const juce::String& pluginPath, const juce::String& pluginName);
    void logNoPluginsFound (const juce::String& pluginPath);

    // Why a load step failed, or nothing when it succeeded.
    using FailureReason = std::optional<juce::String>;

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

// The entries of an exclude list file's text: lines trimmed; blank lines and
// lines starting with "#" skipped.
juce::StringArray parseExcludeList (const juce::String& fileText);

// True when pluginPath is not empty and equals an entry, ignoring case.
bool isOnExcludeList (const juce::StringArray& entries, const juce::String& pluginPath);

// The new text of an exclude list file when entry is added: every non-blank
// line of fileText trimmed (comments kept), then entry, each ending in "\n".
juce::String addToExcludeListText (const juce::String& fileText, const juce::String& entry);

// Why the system loader cannot load a plug-in file's library, in its own
// words (on Linux dlerror() for <bundle>/Contents/<machine>-linux/<name>.so,
// or for the file itself when it is no bundle; on macOS the bundle loader's
// description), or empty when it loads or there is no file. Loads the
// library to find out, so call it only for a file whose scan found nothing.
juce::String getLibraryLoadError (const juce::File& pluginFile);

// True when pluginPath begins with "AudioUnit:", letter case counting: an
// Audio Unit identifier rather than a file.
bool isAudioUnitIdentifier (const juce::String& pluginPath);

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
