/*
 * Turns stat results into size-and-time stamps, for one path or for a plug-in, where a folder's
 * stamp is combined with that of the module binary inside it.
 */
#include "files/FileStamp.h"

#include <sys/stat.h>

namespace
{
juce::int64 modifiedMilliseconds (const struct stat& info)
{
   #if JUCE_MAC
    const auto& time = info.st_mtimespec;
   #else
    const auto& time = info.st_mtim;
   #endif
    // Widened before multiplying, so the product is 64-bit; nanoseconds are cut, not rounded: 12 s
    // and 345678901 ns give 12345.
    return (juce::int64) time.tv_sec * 1000 + (juce::int64) time.tv_nsec / 1000000;
}

// Where a bundle keeps its module: Contents/MacOS/<name> on macOS, and
// Contents/<architecture>-linux/<name>.so for a VST3 on Linux.
juce::File moduleOfBundle (const juce::File& bundle)
{
    const auto name = bundle.getFileNameWithoutExtension();
    const auto contents = bundle.getChildFile ("Contents");
   #if JUCE_MAC
    return contents.getChildFile ("MacOS").getChildFile (name);
   #elif defined (__aarch64__)
    return contents.getChildFile ("aarch64-linux").getChildFile (name + ".so");
   #else
    return contents.getChildFile ("x86_64-linux").getChildFile (name + ".so");
   #endif
}


bool statOf (const juce::File& file, struct stat& info)
{
    // An empty path counts as not there; info holds a result only when this returns true.
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

FileStamp stampFrom (const struct stat& info)
{
    return { (juce::int64) info.st_size, modifiedMilliseconds (info) };
}
}

std::optional<FileStamp> stampOf (const juce::File& file)
{
    struct stat info {};
    return statOf (file, info) ? std::optional<FileStamp> (stampFrom (info)) : std::nullopt;
}

std::optional<FileStamp> stampOfPlugin (const juce::File& plugin)
{
    struct stat info {};

    if (! statOf (plugin, info))
        return std::nullopt;

    const auto stamp = stampFrom (info);

    if (! S_ISDIR (info.st_mode))
        return stamp;

    // The later time wins, so a folder at 5000 whose module has 300 bytes and time 7000 gives {
    // 300, 7000 }.
    if (const auto module = stampOf (moduleOfBundle (plugin)))
        return FileStamp { module->size, juce::jmax (stamp.modified, module->modified) };

    // A folder with no module at the expected path keeps its own size and time.
    return stamp;
}
