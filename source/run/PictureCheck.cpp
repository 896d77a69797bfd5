/*
 * Decides whether a picture is older than its preset or plug-in, and makes the record that later
 * checks compare against. A check first gathers facts from the disk and the cache, then judges
 * them without touching either again. A record of the same preset gives an exact comparison of
 * stamps; without one, file times give a guess.
 */
#include "run/PictureCheck.h"
#include "worker/PluginJob.h"

namespace
{
PictureCheck outdatedBecause (const juce::String& reason, bool guess)
{
    return { true, reason, guess };
}

bool recordsThisPreset (const PictureFacts& facts)
{
    // Compared as files, not as text, so spellings that juce::File normalizes, such as a trailing
    // slash, still match.
    return facts.record && juce::File::isAbsolutePath (facts.presetPath)
        && juce::File (facts.record->presetPath) == juce::File (facts.presetPath);
}

bool pluginDiffers (const PictureRecord& record, const PictureFacts& facts)
{
    if (record.pluginFile.isEmpty() || ! facts.plugin)
        return false;

    // An empty version on either side proves no change, so then the modification time decides
    // alone.
    const bool versionsKnown = record.pluginVersion.isNotEmpty() && facts.pluginVersion.isNotEmpty();
    return facts.plugin->modified != record.pluginModified || (versionsKnown && facts.pluginVersion != record.pluginVersion);
}

PictureCheck judgeByRecord (const PictureRecord& record, const PictureFacts& facts)
{
    const bool pluginGone = record.pluginFile.isNotEmpty() && ! facts.plugin;

    // The default result is neither outdated nor a guess.
    if (! facts.preset || pluginGone)
        return {};

    // Any difference counts, not just a later time: a preset replaced by an older copy also makes
    // the picture outdated.
    if (*facts.preset != record.preset)
        return outdatedBecause (presetSavedAfterPicture, false);

    if (pluginDiffers (record, facts))
        return outdatedBecause (pluginChangedAfterPicture, false);

    return {};
}

PictureCheck judgeByTimes (const PictureFacts& facts)
{
    const PictureCheck current { false, {}, true };

    if (! facts.picture || ! facts.preset)
        return current;

    // Equal times count as current: with a picture at 5000, a preset at 5000 passes and one at
    // 5001 is outdated.
    if (facts.preset->modified > facts.picture->modified)
        return outdatedBecause (presetSavedAfterPicture, true);

    if (facts.plugin && facts.plugin->modified > facts.picture->modified)
        return outdatedBecause (pluginChangedAfterPicture, true);

    return current;
}

// The file a plug-in is known by without loading it; empty for an Audio
// Unit's identifier or a name the cache does not know.
juce::String pluginFileOf (const PresetLoader::PresetInfo& preset, const PluginCache& cache)
{
    if (isAudioUnitIdentifier (preset.pluginPath))
        return {};

    // A name is looked up in the cache; whatever is not an absolute path then ends as empty, which
    // the record takes as no known plug-in file.
    const auto file = preset.findsPluginByName() ? cache.fileForName (preset.pluginName) : preset.pluginPath;
    return juce::File::isAbsolutePath (file) ? juce::File (file).getFullPathName() : juce::String();
}
}

PictureCheck judgePicture (const PictureFacts& facts)
{
    return recordsThisPreset (facts) ? judgeByRecord (*facts.record, facts) : judgeByTimes (facts);
}

PictureFacts gatherPictureFacts (const juce::File& picture, const juce::String& presetPath, const PluginCache& cache)
{
    PictureFacts facts;
    facts.record = readPictureRecord (picture);
    facts.presetPath = presetPath;
    facts.preset = juce::File::isAbsolutePath (presetPath) ? stampOf (juce::File (presetPath)) : std::nullopt;

    // Filled in even when the record is of another preset, so the guess by times can still weigh
    // that plug-in; without a record it rests on the preset alone.
    if (facts.record && juce::File::isAbsolutePath (facts.record->pluginFile))
    {
        facts.plugin = stampOfPlugin (juce::File (facts.record->pluginFile));
        facts.pluginVersion = cache.versionOf (facts.record->pluginFile);
    }

    // The picture's own time matters only to a guess.
    if (! recordsThisPreset (facts))
        facts.picture = stampOf (picture);

    return facts;
}

PictureCheck checkPicture (const juce::File& picture, const juce::String& presetPath, const PluginCache& cache)
{
    return judgePicture (gatherPictureFacts (picture, presetPath, cache));
}

juce::String describePictureCheck (const PictureCheck& check)
{
    if (! check.outdated)
        return {};

    return check.guess ? check.reason + ", a guess from the files' times" : check.reason;
}

juce::String describeOutdatedPictures (int count)
{
    return "Outdated pictures: " + juce::String (count);
}

PictureRecord makePictureRecord (const juce::String& presetPath, const PresetLoader::PresetInfo& preset,
                                 const PluginCache& cache, juce::int64 madeAt)
{
    PictureRecord record;
    record.presetPath = presetPath;
    // A preset without a stamp is recorded with a default one, which a later check compares like
    // any other.
    record.preset = preset.fileStamp.value_or (FileStamp());
    record.pluginFile = pluginFileOf (preset, cache);

    if (record.pluginFile.isNotEmpty())
    {
        record.pluginModified = stampOfPlugin (juce::File (record.pluginFile)).value_or (FileStamp()).modified;
        record.pluginVersion = cache.versionOf (record.pluginFile);
    }

    record.made = madeAt;
    return record;
}
