#include "run/PluginIdentity.h"
#include "worker/PluginJob.h"

#include <filesystem>

namespace
{
// Case is ignored, as the exclude list ignores it; "." and ".." steps and
// links are resolved as far as the path exists.
juce::String canonicalPluginFile (const juce::String& path)
{
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical (std::filesystem::path (path.toStdString()), error);
    return (error ? path : juce::String::fromUTF8 (canonical.c_str())).toLowerCase();
}
}

juce::String pluginIdentity (const PresetLoader::PresetInfo& preset, const PluginCache& cache)
{
    if (! preset.isValid)
        return {};

    if (isAudioUnitIdentifier (preset.pluginPath))
        return preset.pluginPath.toLowerCase();

    if (! preset.findsPluginByName())
        return canonicalPluginFile (preset.pluginPath);

    if (const auto file = cache.fileForName (preset.pluginName); file.isNotEmpty())
        return juce::File::isAbsolutePath (file) ? canonicalPluginFile (file) : file.toLowerCase();

    return preset.pluginName.toLowerCase();
}
