// A picture's bytes of any kind, read for the record of what it shows, as a
// scan reads each favorite's picture; and the record written into them.
#include "FuzzSupport.h"
#include "capture/PictureRecord.h"
#include "run/PictureCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace
{
const PictureRecord ownRecord { "/p/Pad.xml", { 12, 34 }, "/v/Synth.vst3", 56, "1.0", 78 };

// A record read is a whole one, and reads back the same once written again.
void checkRead (const PictureRecord& record)
{
    fuzz::check (juce::File::isAbsolutePath (record.presetPath), "a record's preset path is not absolute: " + record.presetPath);
    fuzz::check (record.preset.size >= 0 && record.preset.modified >= 0 && record.pluginModified >= 0 && record.made >= 0,
                 "a record's number is negative");

    const auto text = formatPictureRecord (record);
    fuzz::check (parsePictureRecord (text) == record, "a record does not read back as written: " + text);
}

void checkDecision (const PictureRecord& record, const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    const auto stamp = [&input]() -> std::optional<FileStamp>
    {
        if (input.ConsumeBool())
            return std::nullopt;

        return FileStamp { input.ConsumeIntegral<juce::int64>(), input.ConsumeIntegral<juce::int64>() };
    };

    PictureFacts facts { record, record.presetPath, stamp(), stamp(), stamp(), input.ConsumeBool() ? record.pluginVersion : "9" };
    const auto check = judgePicture (facts);
    fuzz::check (check.outdated == check.reason.isNotEmpty(), "an outdated picture without a reason, or the other way round");
    fuzz::check (check.reason.isEmpty() || check.reason == presetSavedAfterPicture || check.reason == pluginChangedAfterPicture,
                 "an unknown reason: " + check.reason);
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto found = findPictureRecord (data, size);

    if (found)
    {
        checkRead (*found);
        checkDecision (*found, data, size);
    }

    // The file reader reads the head only (at most 256 KB), and finds what the bytes hold.
    if (size <= 256 * 1024)
    {
        const auto file = fuzz::writeFile ("picture.jpg", data, size);
        fuzz::check (readPictureRecord (file) == found, "the file's record is not the bytes' record");
    }

    // A record written into these bytes is the first one found in them.
    if (const auto written = addPictureRecord (data, size, ownRecord))
    {
        fuzz::check (written->getSize() > size, "the record was not written");
        fuzz::check (findPictureRecord (written->getData(), written->getSize()) == ownRecord,
                     "the record written is not the one found");
    }

    return 0;
}
