/*
 * Keeps a list of known plug-ins and holds one loaded plug-in at a time, found by file, by Audio
 * Unit identifier or by name. A load unloads the previous plug-in, checks the exclude list, writes
 * a marker file that names the new one, then resolves, creates and prepares it before the callback
 * runs. Unloading removes the marker, so a marker found at construction names a plug-in that was
 * active when the process died, and it joins the exclude list. Messages from construction wait in
 * startupMessages until reportStartupMessages passes them on.
 */
#include "PluginHost.h"
#include "HostTextFile.h"

#include <algorithm>
#include <utility>

#if JUCE_MAC
 #include <CoreFoundation/CoreFoundation.h>
#elif JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
 #include <sys/utsname.h>
#endif

namespace
{
const char* const pluginCacheFileName = "scannedplugins.xml";
const char* const excludeListFileName = "Plugin-Exclude-List.txt";
const char* const loadingMarkerFileName = "ThumbnailGenerator-Loading.txt";
const char* const audioUnitPrefix = "AudioUnit:";

juce::File getHostFile (const char* name)
{
    return PluginHost::getVerrinHostDirectory().getChildFile (name);
}

// A list that cannot be read whole as text keeps its bytes: the entry is
// added behind them, on a line of its own, rewriting it from what could be
// read would drop the rest.
bool addToExcludeListFile (const juce::File& listFile, const juce::String& entry)
{
    // Handled first, because readTextFile also gives nothing for a missing file and that case must
    // not end up as a failure.
    if (! listFile.existsAsFile())
        return replaceFileWhole (listFile, addToExcludeListText ({}, entry));

    if (const auto text = readTextFile (listFile))
        return replaceFileWhole (listFile, addToExcludeListText (*text, entry));

    auto bytes = readFileBytes (listFile);

    // Without the old bytes a rewrite would lose the existing entries, so the file is left alone
    // and the caller reports the failure.
    if (! bytes)
        return false;

    // The leading break ends a last line that may lack one. If it leaves a blank line instead,
    // trimmedLines drops that on reading.
    const auto line = "\n" + entry + "\n";
    bytes->append (line.toRawUTF8(), line.getNumBytesAsUTF8());

    // Broken UTF-16 (after its byte order mark) could now read as UTF-16 text
    // that hides the new line; one more line break keeps it what it was.
    if (decodeHostText (bytes->getData(), bytes->getSize()))
        bytes->append ("\n", 1);

    return replaceFileWhole (listFile, bytes->getData(), bytes->getSize());
}

// Blank lines are dropped, so an index into the result is not a line number in the file.
juce::StringArray trimmedLines (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}
}

//==============================================================================
juce::StringArray parseExcludeList (const juce::String& fileText)
{
    // The lines are trimmed before the "#" test, so an indented comment is still taken as a
    // comment.
    juce::StringArray entries;

    for (const auto& line : trimmedLines (fileText))
        if (! line.startsWithChar ('#'))
            entries.add (line);

    return entries;
}

// Compares whole paths without regard to letter case, so an entry for a folder does not cover the
// plug-ins inside it. An empty path is not excluded, whatever the list holds.
bool isOnExcludeList (const juce::StringArray& entries, const juce::String& pluginPath)
{
    return pluginPath.isNotEmpty() && entries.contains (pluginPath, true);
}

// Comment lines are kept, blank ones go: "# x", an empty line and "/a" with the entry "/b" become
// "# x", "/a" and "/b", each ending in a break. An entry already present would be added twice;
// handleLeftOverMarker checks for that before it gets here.
juce::String addToExcludeListText (const juce::String& fileText, const juce::String& entry)
{
    auto lines = trimmedLines (fileText);
    lines.add (entry);
    return lines.joinIntoString ("\n") + "\n";
}

#if JUCE_MAC
// Asks CoreFoundation whether the bundle's executable could be loaded, without loading it. An
// empty result means that no reason was found, which includes a missing file.
juce::String getLibraryLoadError (const juce::File& pluginFile)
{
    const auto path = pluginFile.getFullPathName();
    const auto url = CFURLCreateFromFileSystemRepresentation (nullptr, (const UInt8*) path.toRawUTF8(),
                                                              (CFIndex) path.getNumBytesAsUTF8(), pluginFile.isDirectory());

    if (url == nullptr)
        return {};

    const auto bundle = CFBundleCreate (nullptr, url);
    // What Create and Copy functions return is owned here and released once. The URL can go as
    // soon as the bundle has been made from it.
    CFRelease (url);

    if (bundle == nullptr)
        return pluginFile.exists() ? juce::String ("not a bundle") : juce::String();

    juce::String reason;
    CFErrorRef error = nullptr;

    // A false result with no error object leaves the reason empty, and nothing is then there to
    // release.
    if (! CFBundlePreflightExecutable (bundle, &error) && error != nullptr)
    {
        const auto description = CFErrorCopyDescription (error);
        reason = juce::String::fromCFString (description);
        CFRelease (description);

        // dlopen's own words (which library is missing, which architecture
        // is wrong) come only in the error's debug description.
        if (const auto userInfo = CFErrorCopyUserInfo (error))
        {
            // Borrowed from the dictionary, so it is not released itself and has to be read before
            // userInfo is. Its type is checked because the dictionary can hold values of different
            // kinds.
            const auto debugDescription = CFDictionaryGetValue (userInfo, CFSTR ("NSDebugDescription"));

            if (debugDescription != nullptr && CFGetTypeID (debugDescription) == CFStringGetTypeID())
                reason << ": " << juce::String::fromCFString ((CFStringRef) debugDescription);

            CFRelease (userInfo);
        }

        CFRelease (error);
    }

    CFRelease (bundle);
    return reason;
}
#elif JUCE_LINUX || JUCE_BSD
// Opens the library for real, which runs its static constructors. An empty result means that it
// loaded, that the file is missing, or that no reason was available.
juce::String getLibraryLoadError (const juce::File& pluginFile)
{
    if (! pluginFile.exists())
        return {};

    auto library = pluginFile;

    // The library of a bundle, where JUCE's VST3 host looks for it.
    if (pluginFile.isDirectory())
    {
        utsname machine {};

        if (uname (&machine) != 0)
            return {};

        // For a bundle "Synth.vst3" on an x86_64 machine this gives
        // "Contents/x86_64-linux/Synth.so" inside it.
        library = pluginFile.getChildFile ("Contents")
                      .getChildFile (juce::String (machine.machine) + "-linux")
                      .getChildFile (pluginFile.getFileNameWithoutExtension() + ".so");
    }

    // Clears an error left by an earlier call, so that the text read below belongs to this dlopen.
    dlerror();

    if (auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL))
    {
        // The library loads, so it is not the reason for the empty scan. Closing it balances the
        // dlopen.
        dlclose (handle);
        return {};
    }

    // The text belongs to the loader and can be overwritten by its next call, so it is copied into
    // a juce::String at once.
    const auto* reason = dlerror();
    return reason != nullptr ? juce::String::fromUTF8 (reason) : juce::String();
}
#else
juce::String getLibraryLoadError (const juce::File&)
{
    return {};
}
#endif

bool isAudioUnitIdentifier (const juce::String& pluginPath)
{
    return pluginPath.startsWith (audioUnitPrefix);
}

// "AudioUnit:Synths/aumu,abcd,Efgh" gives the codes "aumu", "abcd" and "Efgh". The split is at the
// first slash, and an identifier without one gives nothing. The number of codes is left for the
// caller to check.
std::optional<juce::StringArray> getAudioUnitCodes (const juce::String& identifier)
{
    const auto slash = identifier.indexOfChar ('/');

    if (slash < 0)
        return std::nullopt;

    juce::StringArray codes;
    codes.addTokens (identifier.substring (slash + 1), ",", "");
    codes.trim();
    return codes;
}

// Both codes must occur somewhere in the identifier, ignoring letter case, and the first such
// entry wins. The result is an index into types, or -1.
int findAudioUnitByCodes (const juce::Array<juce::PluginDescription>& types,
                          const juce::String& subtype,
                          const juce::String& manufacturer)
{
    for (int i = 0; i < types.size(); ++i)
    {
        const auto& type = types.getReference (i);

        if (type.pluginFormatName == "AudioUnit"
            && type.fileOrIdentifier.containsIgnoreCase (subtype)
            && type.fileOrIdentifier.containsIgnoreCase (manufacturer))
            return i;
    }

    return -1;
}

// The looser fallback for findAudioUnitByCodes: the manufacturer is not compared, and a match in
// the plug-in's name is enough.
int findAudioUnitBySubtype (const juce::Array<juce::PluginDescription>& types, const juce::String& subtype)
{
    for (int i = 0; i < types.size(); ++i)
    {
        const auto& type = types.getReference (i);

        if (type.pluginFormatName == "AudioUnit"
            && (type.name.containsIgnoreCase (subtype) || type.fileOrIdentifier.containsIgnoreCase (subtype)))
            return i;
    }

    return -1;
}

// Two passes, so that an exact name wins over a partial one listed earlier. Given "Reverb Pro" and
// "Reverb", the name "reverb" returns index 1; a single pass that accepted partial matches would
// have stopped at 0.
int findPluginByName (const juce::Array<juce::PluginDescription>& types, const juce::String& name)
{
    for (int i = 0; i < types.size(); ++i)
        if (types.getReference (i).name.equalsIgnoreCase (name))
            return i;

    // Letter case folds one character to one, so only the longer name can
    // contain the other; checking lengths first spares most case-folding.
    const auto nameLength = name.length();

    for (int i = 0; i < types.size(); ++i)
    {
        const auto& typeName = types.getReference (i).name;
        const auto typeNameLength = typeName.length();

        // Containment works both ways: "Reverb" finds "Reverb Stereo", with 13 characters against
        // 6, and "Reverb Stereo" finds "Reverb".
        if (typeNameLength >= nameLength ? typeName.containsIgnoreCase (name)
                                         : name.containsIgnoreCase (typeName))
            return i;
    }

    return -1;
}

//==============================================================================
PluginHost::PluginHost()
{
   #if JUCE_PLUGINHOST_AU
    formatManager.addFormat (new juce::AudioUnitPluginFormat());
   #endif
   #if JUCE_PLUGINHOST_VST
    formatManager.addFormat (new juce::VSTPluginFormat());
   #endif
   #if JUCE_PLUGINHOST_VST3
    formatManager.addFormat (new juce::VST3PluginFormat());
   #endif

    // The exclude list has to be read before the marker is handled. The marker step checks it for
    // duplicates and adds to it, and loadExcludeList starts by clearing it.
    readPluginCache();
    loadExcludeList();
    handleLeftOverMarker();
}

PluginHost::~PluginHost()
{
    // Also removes the marker, so a normal exit is not taken for a crash at the next start.
    unloadPlugin();
}

juce::File PluginHost::getVerrinHostDirectory()
{
    // JUCE returns the user's Library folder on macOS, which is why "Application Support" is added
    // by hand. The same level is used on the other platforms.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Verrin")
        .getChildFile ("Host");
}

void PluginHost::reportStartupMessages()
{
    // Taking the messages out first means that each is reported at most once. Without a callback
    // they are discarded, so logCallback has to be set before this call.
    const auto messages = std::exchange (startupMessages, {});

    if (logCallback)
        for (const auto& message : messages)
            logCallback (message);
}

void PluginHost::addFormat (std::unique_ptr<juce::AudioPluginFormat> format)
{
    // The format manager takes ownership of the raw pointer and deletes the format with itself.
    formatManager.addFormat (format.release());
}

// Joins the parts only when a callback is set. The arguments are evaluated either way, so costly
// ones need a check of their own, as in logNoPluginsFound.
template <typename... Parts>
void PluginHost::log (const Parts&... parts)
{
    if (! logCallback)
        return;

    juce::String line;
    (line << ... << parts);
    logCallback (line);
}

//==============================================================================
void PluginHost::readPluginCache()
{
    const auto cacheFile = getHostFile (pluginCacheFileName);

    if (! cacheFile.existsAsFile())
        return;

    // A cache that cannot be read or parsed just leaves the list as it is. Loads by file can still
    // scan, while lookups by name or Audio Unit identifier depend on what the list holds.
    const auto text = readTextFile (cacheFile);
    const auto root = text ? parseHostXml (*text) : nullptr;

    if (root == nullptr)
        return;

    knownPluginList.recreateFromXml (*root);
    startupMessages.add ("Loaded plugin cache: " + juce::String (knownPluginList.getNumTypes()) + " plugins");
}

void PluginHost::loadExcludeList()
{
    // Cleared before the file is looked at, so a missing list means that nothing is excluded.
    excludedPlugins.clear();
    const auto listFile = getHostFile (excludeListFileName);

    if (! listFile.existsAsFile())
        return;

    if (const auto text = readTextFile (listFile))
    {
        excludedPlugins = parseExcludeList (*text);
    }
    else if (const auto bytes = readFileBytes (listFile))
    {
        // Entries on the readable lines still keep their plug-ins from crashing this run.
        startupMessages.add ("ERROR: Exclude list is not UTF-8 text, only its readable lines are used: "
                             + listFile.getFullPathName());
        excludedPlugins = parseExcludeList (getUtf8TextLines (*bytes));
    }

    if (! excludedPlugins.isEmpty())
        startupMessages.add ("Loaded " + juce::String (excludedPlugins.size()) + " excluded plugins from: "
                             + listFile.getFullPathName());
}

void PluginHost::handleLeftOverMarker()
{
    const auto marker = getHostFile (loadingMarkerFileName);

    if (! marker.existsAsFile())
        return;

    for (const auto& crashedPlugin : readCrashedPlugins (marker))
    {
        startupMessages.add ("Detected crashed plugin from previous session: " + crashedPlugin);

        // Ignores letter case just as isOnExcludeList does, so a path that is already excluded is
        // not written a second time.
        if (! excludedPlugins.contains (crashedPlugin, true))
        {
            // Goes into memory before the file, so the plug-in is skipped in this run even when
            // the list cannot be written.
            excludedPlugins.add (crashedPlugin);

            const auto listFile = getHostFile (excludeListFileName);

            if (addToExcludeListFile (listFile, crashedPlugin))
                startupMessages.add ("Added to exclude list: " + crashedPlugin);
            else
                startupMessages.add ("ERROR: Failed to write to exclude list file: " + listFile.getFullPathName());
        }
    }

    // Removed after the list was dealt with: if the process ends before this point, the next start
    // finds the marker again.
    marker.deleteFile();
}

// A readable marker is one entry as a whole, trimmed at its ends, and an empty one names nothing.
// From a damaged marker each readable line becomes an entry of its own.
juce::StringArray PluginHost::readCrashedPlugins (const juce::File& marker)
{
    if (const auto text = readTextFile (marker))
        return text->trim().isEmpty() ? juce::StringArray() : juce::StringArray (text->trim());

    // Whatever can be read of it may still name the plug-in that crashed.
    const auto bytes = readFileBytes (marker);
    startupMessages.add ((bytes ? "ERROR: Loading marker is not UTF-8 text, only its readable lines are used: "
                                : "ERROR: Could not read loading marker: ")
                         + marker.getFullPathName());
    return bytes ? trimmedLines (getUtf8TextLines (*bytes)) : juce::StringArray();
}

//==============================================================================
void PluginHost::unloadPlugin()
{
    // Destructors cannot throw (an exception leaving one ends the process
    // before any handler sees it), so only releaseResources is guarded.
    pluginEditor.reset();

    // The editor is already gone here, as it has to be: a JUCE editor holds a reference to its
    // processor.
    if (currentPlugin != nullptr)
    {
        // An exception is logged and goes no further, so the instance is still destroyed and the
        // marker still removed.
        if (const auto thrown = exceptionThrownBy ([this] { currentPlugin->releaseResources(); }))
            log ("ERROR: Plugin threw an exception while releasing its resources: ", *thrown);

        currentPlugin.reset();
    }

    // Only now: a plug-in that crashes while it is torn down is still named.
    clearPluginLoading();
}

void PluginHost::clearPluginLoading()
{
    getHostFile (loadingMarkerFileName).deleteFile();
}

bool PluginHost::isExcluded (const juce::String& pluginPath) const
{
    return isOnExcludeList (excludedPlugins, pluginPath);
}

void PluginHost::markPluginLoading (const juce::String& pluginPath, const juce::String& pluginName)
{
    // Written with the path, which is the form that isExcluded compares, or with the name when
    // there is no path. replaceFileWhole syncs the content before it returns, so it is on disk
    // before the plug-in's code runs.
    const auto marker = getHostFile (loadingMarkerFileName);

    // The load goes on without it; a crash during it then goes unnoticed.
    if (! replaceFileWhole (marker, pluginPath.isNotEmpty() ? pluginPath : pluginName))
        log ("ERROR: Failed to write loading marker file: " + marker.getFullPathName());
}

//==============================================================================
void PluginHost::loadPluginByPath (const juce::String& pluginPath,
                                   const juce::String& pluginName,
                                   bool lookupByName,
                                   std::function<void (bool, const juce::String&)> callback)
{
    // Comes before the exclusion check, so a skipped load also leaves no earlier plug-in behind,
    // and the old marker is gone before a new one is written.
    unloadPlugin();

    // Checked before the marker and the lookup, because scanning a file can already run the
    // plug-in's code.
    if (isExcluded (pluginPath))
    {
        log ("SKIPPED (excluded): ", pluginPath);

        if (callback)
            callback (false, "Plugin is in exclude list (previously crashed)");

        return;
    }

    // Has to precede the resolving step, so that a crash during a scan is put down to this
    // plug-in. After a successful load the marker stays until the unload, which covers crashes
    // while the plug-in is in use.
    markPluginLoading (pluginPath, pluginName);
    const auto failure = resolveAndCreateInstance (pluginPath, pluginName, lookupByName);

    // A failed load unloads what it made, and the marker with it.
    if (failure)
        unloadPlugin();

    // Runs before this method returns. An empty failure means success, and the callback then gets
    // true and an empty text.
    if (callback)
        callback (! failure, failure.value_or (juce::String()));
}

// Resolves the description by the route that the arguments choose (Audio Unit
// identifier, name in the cache, or file), then creates the instance from it.
PluginHost::FailureReason PluginHost::resolveAndCreateInstance (const juce::String& pluginPath,
                                                                const juce::String& pluginName,
                                                                bool lookupByName)
{
    // Tested first because an identifier is not a file path and would fail the existence check of
    // the file route. A failed lookup ends here without trying the other routes.
    if (isAudioUnitIdentifier (pluginPath))
    {
        if (const auto description = findAudioUnit (pluginPath))
            return createInstance (*description);

        return "AudioUnit not found: " + pluginPath;
    }

    // A name that is not in the cache is a failure, even when the path points to a file. With
    // lookupByName set but an empty name, the file route below is taken.
    if (lookupByName && pluginName.isNotEmpty())
    {
        if (const auto description = findInCacheByName (pluginName))
            return createInstance (*description);

        return "Plugin not found in cache: " + pluginName;
    }

    if (const auto description = findForFile (pluginPath, pluginName))
        return createInstance (*description);

    return "Could not find plugin at path: " + pluginPath;
}

std::optional<juce::PluginDescription> PluginHost::findForFile (const juce::String& pluginPath,
                                                                const juce::String& pluginName)
{
    const auto candidates = findCandidatesForFile (pluginPath);

    // chooseCandidate reads the first element without a check, so an empty result has to stop
    // here.
    if (candidates.isEmpty())
    {
        logNoPluginsFound (pluginPath);
        return std::nullopt;
    }

    return chooseCandidate (candidates, pluginName);
}

void PluginHost::logNoPluginsFound (const juce::String& pluginPath)
{
    // Returns before getLibraryLoadError, which may open the library; without a listener that work
    // would serve nothing.
    if (! logCallback)
        return;

    // An empty or missing path has said why already; a file that was scanned
    // in vain is most often a library the system cannot load.
    const auto reason = pluginPath.isNotEmpty() ? getLibraryLoadError (juce::File (pluginPath)) : juce::String();
    log ("ERROR: No plugins found in file", reason.isNotEmpty() ? " (" + reason + ")" : juce::String());
}

std::optional<juce::PluginDescription> PluginHost::findAudioUnit (const juce::String& identifier)
{
    log ("AudioUnit identifier detected: ", identifier);

    const auto codes = getAudioUnitCodes (identifier);

    if (! codes)
        return std::nullopt;

    // The three codes are type, subtype and manufacturer. The check protects the indexing below,
    // which would otherwise yield empty strings for missing codes.
    if (codes->size() != 3)
    {
        log ("ERROR: Invalid AU identifier format: ", identifier);
        return std::nullopt;
    }

    const auto& subtype = (*codes)[1];
    const auto& manufacturer = (*codes)[2];
    log ("Looking for AU: type=", (*codes)[0], " subtype=", subtype, " manufacturer=", manufacturer);

    // getTypes returns a copy. The references below point into this local array, and the
    // description is copied into the result on return.
    const auto types = knownPluginList.getTypes();

    // The strict match on both codes goes first. The subtype match below ignores the manufacturer,
    // so it is tried only when this one fails.
    if (const auto index = findAudioUnitByCodes (types, subtype, manufacturer); index >= 0)
    {
        const auto& found = types.getReference (index);
        log ("Found matching AU: ", found.name, " (", found.fileOrIdentifier, ")");
        return found;
    }

    if (const auto index = findAudioUnitBySubtype (types, subtype); index >= 0)
    {
        const auto& found = types.getReference (index);
        log ("Found AU by subtype match: ", found.name);
        return found;
    }

    log ("ERROR: Could not find AU matching identifier: ", identifier);
    return std::nullopt;
}

// Searches the known list alone and scans nothing, so a plug-in that is installed but not listed
// is reported as not found.
std::optional<juce::PluginDescription> PluginHost::findInCacheByName (const juce::String& pluginName)
{
    log ("Looking up plugin by name in cache: ", pluginName);

    const auto types = knownPluginList.getTypes();

    if (const auto index = findPluginByName (types, pluginName); index >= 0)
    {
        const auto& found = types.getReference (index);
        log ("Found in cache: ", found.name, " (", found.fileOrIdentifier, ")");
        return found;
    }

    log ("ERROR: Could not find plugin '", pluginName, "' in cache");
    return std::nullopt;
}

juce::Array<juce::PluginDescription> PluginHost::findCandidatesForFile (const juce::String& pluginPath)
{
    if (pluginPath.isEmpty())
    {
        log ("ERROR: Empty plugin path");
        return {};
    }

    const juce::File file (pluginPath);

    if (! file.exists())
    {
        log ("ERROR: Plugin file does not exist: ", pluginPath);
        return {};
    }

    juce::Array<juce::PluginDescription> cached;

    // One file can hold several plug-ins, so all entries with this path are collected. The
    // comparison is exact, including letter case.
    for (const auto& type : knownPluginList.getTypes())
        if (type.fileOrIdentifier == pluginPath)
            cached.add (type);

    if (cached.isEmpty())
        return scanFile (pluginPath);

    // A single entry with a different time is enough to drop and rescan all entries of the file.
    const auto fileTime = file.getLastModificationTime().toMilliseconds();

    const auto changed = std::any_of (cached.begin(), cached.end(), [fileTime] (const juce::PluginDescription& type)
    {
        // Tests for a different time, not a later one, so a file replaced by an older copy is
        // rescanned too.
        return type.lastFileModTime.toMilliseconds() != fileTime;
    });

    if (! changed)
    {
        log ("Using cached plugin data for: ", file.getFileName());
        return cached;
    }

    log ("Plugin file changed, rescanning: ", file.getFileName());

    // Removes the old entries before the scan, so a plug-in that the file no longer holds does not
    // stay listed. The loop runs over the copied array, so changing the list meanwhile does no
    // harm.
    for (const auto& type : cached)
        knownPluginList.removeType (type);

    return scanFile (pluginPath);
}

juce::Array<juce::PluginDescription> PluginHost::scanFile (const juce::String& pluginPath)
{
    log ("Scanning plugin file: ", pluginPath);

    juce::Array<juce::PluginDescription> candidates;

    // The first format that finds something in the file wins, and the remaining ones are not
    // asked. The result is empty when none does.
    for (auto* format : formatManager.getFormats())
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, pluginPath);

        if (found.isEmpty())
            continue;

        // The OwnedArray deletes its descriptions at the end of this round, so both the known list
        // and the result get copies.
        for (const auto* description : found)
        {
            knownPluginList.addType (*description);
            candidates.add (*description);
        }

        break;
    }

    return candidates;
}

// Needs at least one candidate. Returns the match for the name, or the first candidate when the
// name is empty or matches nothing.
juce::PluginDescription PluginHost::chooseCandidate (const juce::Array<juce::PluginDescription>& candidates,
                                                     const juce::String& pluginName)
{
    if (candidates.size() > 1)
    {
        log ("Found ", candidates.size(), " plugins in shell:");

        for (const auto& candidate : candidates)
            log ("  - ", candidate.name, " (", candidate.manufacturerName, ")");
    }
    else
    {
        log ("Found plugin: ", candidates.getReference (0).name);
    }

    if (pluginName.isNotEmpty())
    {
        if (const auto index = findPluginByName (candidates, pluginName); index >= 0)
        {
            const auto& matched = candidates.getReference (index);
            log ("Matched plugin: ", matched.name);
            return matched;
        }

        // A lone candidate is used without a warning even if its name differs, since the file
        // offers no other choice.
        if (candidates.size() > 1)
            log ("WARNING: Could not match plugin name '", pluginName, "', using first: ",
                 candidates.getReference (0).name);
    }

    return candidates.getReference (0);
}

PluginHost::FailureReason PluginHost::createInstance (const juce::PluginDescription& description)
{
    log ("Loading: ", description.name, " by ", description.manufacturerName);

    juce::String error;

    // If the creation throws, the assignment does not happen and currentPlugin stays null, as the
    // unload at the start of the load left it. The check below thus catches an exception and a
    // plain refusal alike.
    if (const auto thrown = exceptionThrownBy ([&] { currentPlugin = formatManager.createPluginInstance (description, sampleRate, blockSize, error); }))
        error = "Plugin threw an exception while being created: " + *thrown;

    if (currentPlugin == nullptr)
    {
        log ("ERROR: Failed to load plugin - ", error);
        // The reason handed back is not empty, so the caller has something to show even when the
        // format gave no explanation.
        return error.isNotEmpty() ? error : juce::String ("Failed to create plugin instance");
    }

    log ("Plugin loaded successfully: ", currentPlugin->getName());
    return prepareInstance();
}

PluginHost::FailureReason PluginHost::prepareInstance()
{
    const auto thrown = exceptionThrownBy ([this]
    {
        // Set before prepareToPlay, so that a processor asking for its sample rate or block size
        // in there already gets these values.
        currentPlugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        currentPlugin->prepareToPlay (sampleRate, blockSize);
    });

    if (! thrown)
        return std::nullopt;

    // The instance stays in currentPlugin here; loadPluginByPath unloads it when it sees the
    // returned reason.
    const auto reason = "Plugin threw an exception while preparing to play: " + *thrown;
    log ("ERROR: ", reason);
    return reason;
}
