/*
 * Finds the plug-in a preset names, creates one instance of it and prepares it for playback. A
 * load first unloads the previous instance, then resolves a description from the known list or by
 * scanning a file, and hands that description on to creation and preparation. Scans change the
 * known list and record each change in listChanges, which useCachedPlugins replays after it
 * replaces the list for another job. Calls into the instance to release, create and prepare it run
 * inside callCatching, so an exception there becomes a failure with a reason. The free functions
 * at the top explain why a scanned file yielded nothing.
 */
#include "plugin/PluginHost.h"
#include "files/HostTextFile.h"
#include "files/PluginCache.h"

#include <algorithm>
#include <utility>

#if JUCE_MAC
 #include <CoreFoundation/CoreFoundation.h>
#elif JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
 #include <sys/utsname.h>
#endif

//==============================================================================
juce::String describeThrown (const juce::String& doing, const juce::String& what)
{
    return "Plugin threw an exception while " + doing + ": " + what;
}

#if JUCE_MAC
// Asks Core Foundation to preflight the bundle's executable and turns the error it gives into
// text. Each object obtained from a Create or Copy function is owned here and must be released
// exactly once on every path.
juce::String getLibraryLoadError (const juce::File& pluginFile)
{
    const auto path = pluginFile.getFullPathName();
    const auto url = CFURLCreateFromFileSystemRepresentation (nullptr, (const UInt8*) path.toRawUTF8(),
                                                              (CFIndex) path.getNumBytesAsUTF8(), pluginFile.isDirectory());

    if (url == nullptr)
        return {};

    const auto bundle = CFBundleCreate (nullptr, url);
    // Released before the bundle is checked, so the early return below cannot leak it.
    CFRelease (url);

    // A path that exists but makes no bundle gets its own reason; a path with nothing there gives
    // an empty one.
    if (bundle == nullptr)
        return pluginFile.exists() ? juce::String ("not a bundle") : juce::String();

    juce::String reason;
    CFErrorRef error = nullptr;

    // A failed preflight that supplies no error object leaves the reason empty.
    if (! CFBundlePreflightExecutable (bundle, &error) && error != nullptr)
    {
        const auto description = CFErrorCopyDescription (error);
        reason = juce::String::fromCFString (description);
        CFRelease (description);

        // dlopen's own words (which library is missing, which architecture
        // is wrong) come only in the error's debug description.
        if (const auto userInfo = CFErrorCopyUserInfo (error))
        {
            // A Get function hands over no ownership: this value lives only as long as userInfo,
            // so its text is copied before userInfo is released, and it must not be released
            // itself.
            const auto debugDescription = CFDictionaryGetValue (userInfo, CFSTR ("NSDebugDescription"));

            // The dictionary's values are untyped, so the type is checked before the cast to a
            // string.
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
// Opens the library with dlopen as a probe and closes it again at once; only the loader's message
// is kept.
juce::String getLibraryLoadError (const juce::File& pluginFile)
{
    if (! pluginFile.exists())
        return {};

    auto library = pluginFile;

    // The library of a bundle, where JUCE's VST3 host looks for it.
    if (pluginFile.isDirectory())
    {
        // The folder name depends on the running machine: where uname reports x86_64, Foo.vst3
        // leads to Foo.vst3/Contents/x86_64-linux/Foo.so.
        utsname machine {};

        if (uname (&machine) != 0)
            return {};

        library = pluginFile.getChildFile ("Contents")
                      .getChildFile (juce::String (machine.machine) + "-linux")
                      .getChildFile (pluginFile.getFileNameWithoutExtension() + ".so");
    }

    // Clears any error left by an earlier loader call, so that the message read below belongs to
    // this dlopen.
    dlerror();

    // RTLD_LAZY puts off resolving functions until they are called, so a missing function may go
    // unnoticed here; RTLD_LOCAL keeps the library's symbols out of later look-ups by other
    // libraries.
    if (auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL))
    {
        dlclose (handle);
        return {};
    }

    // The loader owns this text and may overwrite it at its next call, so it is returned as a
    // copy.
    const auto* reason = dlerror();
    return reason != nullptr ? juce::String::fromUTF8 (reason) : juce::String();
}
#else
juce::String getLibraryLoadError (const juce::File&)
{
    return {};
}
#endif

namespace
{
// Also serves as a marker: resolveAndCreateInstance compares the reason with this text to decide
// what its failure says, so describeNoPluginsFound must return it unaltered.
const char* const libraryWithoutPlugin = "its library loads, but offers no plug-in this tool can host";

// An empty or missing path has said why already; a file that was scanned in
// vain is most often a library the system cannot load, else one that offers
// nothing this tool hosts.
juce::String describeNoPluginsFound (const juce::String& pluginPath)
{
    if (pluginPath.isEmpty() || ! juce::File (pluginPath).exists())
        return {};

    const auto loadError = getLibraryLoadError (juce::File (pluginPath));
    return loadError.isNotEmpty() ? loadError : juce::String (libraryWithoutPlugin);
}
}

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

// Looser than findAudioUnitByCodes, since it ignores the manufacturer and accepts a hit in the
// display name; findAudioUnit therefore tries it second.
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

// Applies the same findPluginNamed rule as PluginCache::fileForName, so equal lists of names give
// the same choice in both places.
int findPluginByName (const juce::Array<juce::PluginDescription>& types, const juce::String& name)
{
    return findPluginNamed (types.size(), [&types] (int i) { return types.getReference (i).name; }, name);
}

//==============================================================================
PluginHost::PluginHost()
{
   #if JUCE_PLUGINHOST_AU
    // The order of registration matters: scanFile asks the formats in this order and stops at the
    // first that finds something.
    formatManager.addFormat (new juce::AudioUnitPluginFormat());
   #endif
   #if JUCE_PLUGINHOST_VST
    formatManager.addFormat (new juce::VSTPluginFormat());
   #endif
   #if JUCE_PLUGINHOST_VST3
    formatManager.addFormat (new juce::VST3PluginFormat());
   #endif
}

PluginHost::~PluginHost()
{
    // Destroying the members alone would delete the instance without calling releaseResources;
    // here the log callback and the formats still exist too.
    unloadPlugin();
}

void PluginHost::useCachedPlugins (const juce::String& entries)
{
    // Empty entries, or text that gives no document, leave an empty list rather than the previous
    // job's entries.
    if (const auto document = entries.isNotEmpty() ? parseHostXml (entries) : nullptr)
        knownPluginList.recreateFromXml (*document);
    else
        knownPluginList.clear();

    // Replayed in the order recorded: a rescan records the old description's removal before the
    // new one's addition, and the reverse could take the fresh entry out again. The list is
    // changed directly because addToList and removeFromList would append to listChanges while this
    // loop walks it.
    for (const auto& [added, description] : listChanges)
    {
        if (added)
            knownPluginList.addType (description);
        else
            knownPluginList.removeType (description);
    }
}

void PluginHost::addToList (const juce::PluginDescription& description)
{
    knownPluginList.addType (description);
    listChanges.emplace_back (true, description);
}

void PluginHost::removeFromList (const juce::PluginDescription& description)
{
    knownPluginList.removeType (description);
    listChanges.emplace_back (false, description);
}

void PluginHost::addFormat (std::unique_ptr<juce::AudioPluginFormat> format)
{
    // The format manager takes ownership of the raw pointer, so the unique_ptr must give it up
    // here.
    formatManager.addFormat (format.release());
}

//==============================================================================
void PluginHost::unloadPlugin()
{
    // Destructors cannot throw (an exception leaving one ends the process
    // before any handler sees it), so only releaseResources is guarded.
    pluginEditor.reset();

    if (currentPlugin != nullptr)
    {
        // The exception ends inside callCatching, so control still reaches the reset below.
        if (const auto released = callCatching ([this] { currentPlugin->releaseResources(); }); ! released)
            log (errorLine ("Plugin threw an exception while releasing its resources: ", released.getReason()));

        currentPlugin.reset();
    }
}

void PluginHost::enterStep (PluginStep step) const
{
    // Calling an empty std::function throws, and the callback is optional.
    if (stepCallback)
        stepCallback (step);
}

//==============================================================================
StepResult PluginHost::loadPluginByPath (const juce::String& pluginPath,
                                         const juce::String& pluginName,
                                         bool lookupByName)
{
    // Unloading comes before the step is announced, so the old plug-in's teardown does not fall
    // within the new one's beingCreated step.
    unloadPlugin();
    enterStep (PluginStep::beingCreated);
    auto loaded = resolveAndCreateInstance (pluginPath, pluginName, lookupByName);

    // When preparation fails, currentPlugin still holds the created instance; this is where it is
    // removed.
    if (! loaded)
        unloadPlugin();

    return loaded;
}

// Resolves the description by the route that the arguments choose (Audio Unit
// identifier, name in the cache, or file), then creates the instance from it.
StepResult PluginHost::resolveAndCreateInstance (const juce::String& pluginPath,
                                                 const juce::String& pluginName,
                                                 bool lookupByName)
{
    const auto route = choosePluginRoute (pluginPath, pluginName, lookupByName);

    // An identifier that matches nothing ends in failure here; it is not tried as a name or a
    // file.
    if (route == PluginRoute::audioUnit)
    {
        if (const auto description = findAudioUnit (pluginPath))
            return createInstance (*description);

        return StepResult::failure ("AudioUnit not found: " + pluginPath);
    }

    if (route == PluginRoute::byName)
    {
        if (const auto description = findInCacheByName (pluginName))
            return createInstance (*description);

        return StepResult::failure ("Plugin not found in cache: " + pluginName);
    }

    const auto candidates = findCandidatesForFile (pluginPath);

    // chooseCandidate reads the first element unconditionally, so this check is its precondition.
    if (! candidates.isEmpty())
        return createInstance (chooseCandidate (candidates, pluginName));

    const auto reason = describeNoPluginsFound (pluginPath);
    log (errorLine ("No plugins found in file", reason.isNotEmpty() ? " (" + reason + ")" : juce::String()));
    // A loader's message goes to the log alone; the returned failure carries the reason only when
    // the library loaded without offering a plug-in.
    return StepResult::failure ("Could not find plugin at path: " + pluginPath
                                + (reason == libraryWithoutPlugin ? " (" + reason + ")" : juce::String()));
}



// Searches the known list only and never scans. It returns a copy of the description, because the
// array searched is local.
std::optional<juce::PluginDescription> PluginHost::findAudioUnit (const juce::String& identifier)
{
    log ("AudioUnit identifier detected: ", identifier);

    const auto codes = getAudioUnitCodes (identifier);

    if (! codes)
        return std::nullopt;

    // The codes are used by position: "AudioUnit:Effects/aufx,dely,appl" gives type aufx, subtype
    // dely and manufacturer appl. With any other count the positions would mean nothing.
    if (codes->size() != 3)
    {
        log (errorLine ("Invalid AU identifier format: ", identifier));
        return std::nullopt;
    }

    const auto& subtype = (*codes)[1];
    const auto& manufacturer = (*codes)[2];
    log ("Looking for AU: type=", (*codes)[0], " subtype=", subtype, " manufacturer=", manufacturer);

    const auto types = knownPluginList.getTypes();

    // The match on both codes goes first, so a mere subtype hit earlier in the list cannot
    // displace it.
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

    log (errorLine ("Could not find AU matching identifier: ", identifier));
    return std::nullopt;
}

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

    log (errorLine ("Could not find plugin '", pluginName, "' in cache"));
    return std::nullopt;
}

// Returns the listed entries of a file while they are current, else the result of a new scan. An
// empty result means the path is empty, the file is missing, or no format found a plug-in in it.
juce::Array<juce::PluginDescription> PluginHost::findCandidatesForFile (const juce::String& pluginPath)
{
    if (pluginPath.isEmpty())
    {
        log (errorLine ("Empty plugin path"));
        return {};
    }

    const juce::File file (pluginPath);

    if (! file.exists())
    {
        log (errorLine ("Plugin file does not exist: ", pluginPath));
        return {};
    }

    juce::Array<juce::PluginDescription> cached;

    for (const auto& type : knownPluginList.getTypes())
        if (type.fileOrIdentifier == pluginPath)
            cached.add (type);

    if (cached.isEmpty())
        return scanFile (pluginPath);

    const auto fileTime = file.getLastModificationTime().toMilliseconds();

    // One file can hold several plug-ins, and a single entry with another time makes all of them
    // stale. The test is for inequality, so a file replaced by an older one is rescanned as well.
    const auto changed = std::any_of (cached.begin(), cached.end(), [fileTime] (const juce::PluginDescription& type)
    {
        return type.lastFileModTime.toMilliseconds() != fileTime;
    });

    if (! changed)
    {
        log ("Using cached plugin data for: ", file.getFileName());
        return cached;
    }

    log ("Plugin file changed, rescanning: ", file.getFileName());

    // Taken out before the scan, so plug-ins that the changed file no longer offers do not linger
    // in the list.
    for (const auto& type : cached)
        removeFromList (type);

    return scanFile (pluginPath);
}

juce::Array<juce::PluginDescription> PluginHost::scanFile (const juce::String& pluginPath)
{
    log ("Scanning plugin file: ", pluginPath);

    juce::Array<juce::PluginDescription> candidates;

    for (auto* format : formatManager.getFormats())
    {
        // Owns the descriptions and deletes them at the end of each pass, which is why the list
        // and the candidates receive copies.
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, pluginPath);

        if (found.isEmpty())
            continue;

        for (const auto* description : found)
        {
            addToList (*description);
            candidates.add (*description);
        }

        // The first format with a result settles it; later formats are not asked, so candidates
        // never mix formats.
        break;
    }

    return candidates;
}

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

    // An equal name beats an earlier overlap: with "Alpha" and "Alpha Stereo" as candidates,
    // "alpha stereo" picks index 1, although "Alpha" is contained in it.
    if (pluginName.isNotEmpty())
    {
        if (const auto index = findPluginByName (candidates, pluginName); index >= 0)
        {
            const auto& matched = candidates.getReference (index);
            log ("Matched plugin: ", matched.name);
            return matched;
        }

        // A sole candidate is used even when its name differs, and without a warning, since there
        // was nothing to choose between.
        if (candidates.size() > 1)
            log (warningLine ("Could not match plugin name '", pluginName, "', using first: ",
                              candidates.getReference (0).name));
    }

    return candidates.getReference (0);
}

StepResult PluginHost::createInstance (const juce::PluginDescription& description)
{
    log ("Loading: ", description.name, " by ", description.manufacturerName);

    juce::String error;

    // If creation throws, the assignment does not happen and currentPlugin stays null from the
    // unload that began the load, so the check below handles exceptions and ordinary failures
    // alike.
    if (const auto created = callCatching ([&] { currentPlugin = formatManager.createPluginInstance (description, sampleRate, blockSize, error); });
        ! created)
        error = describeThrown ("being created", created.getReason());

    if (currentPlugin == nullptr)
    {
        log (errorLine ("Failed to load plugin - ", error));
        // The creation call may fail without filling in a message, so a general one stands in for
        // it.
        return StepResult::failure (error.isNotEmpty() ? error : juce::String ("Failed to create plugin instance"));
    }

    log ("Plugin loaded successfully: ", currentPlugin->getName());
    return prepareInstance();
}

StepResult PluginHost::prepareInstance()
{
    enterStep (PluginStep::preparingToPlay);

    const auto prepared = callCatching ([this]
    {
        // Sets the rate and block size the processor reports about itself before prepareToPlay
        // runs, so a plug-in that queries them there sees the same values as its arguments.
        currentPlugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        currentPlugin->prepareToPlay (sampleRate, blockSize);
    });

    if (prepared)
        return StepResult::done();

    const auto reason = describeThrown ("preparing to play", prepared.getReason());
    log (errorLine (reason));
    // The instance is left in currentPlugin here; loadPluginByPath unloads it on seeing the
    // failure.
    return StepResult::failure (reason);
}
