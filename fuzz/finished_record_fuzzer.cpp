// A record of finished thumbnails of arbitrary bytes, read and recovered into
// a favorites list of arbitrary bytes, as the start after a crash does.
//
// The input is the list's bytes, then the record's (split the way
// FuzzedDataProvider splits a string off). In the record, "@H" stands for the
// host folder and "@E" for a folder outside it, so that the seeds and the
// dictionary can name the lists and the picture of this process's own scratch
// folder.
#include "run/FavoritesParser.h"
#include "run/FinishedThumbnails.h"
#include "FuzzSupport.h"
#include "Bytes.h"
#include "files/HostTextFile.h"
#include "files/HostFolder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <string>

using testing_support::bytesOf;
using testing_support::sameBytes;

namespace
{
std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);

    return text;
}

// Every thumbnail read is a whole one, and reads back the same once written again.
void checkParsed (const std::vector<FinishedThumbnail>& thumbnails)
{
    for (const auto& t : thumbnails)
    {
        fuzz::check (juce::File::isAbsolutePath (t.listPath) && juce::File::isAbsolutePath (t.writeBack.thumbnailPath),
                     "a path read from the record is not absolute");
        fuzz::check (t.writeBack.groupIndex >= 0 && t.writeBack.presetIndex >= 0, "a negative index was read");
        fuzz::check (t.writeBack.presetPath.isNotEmpty(), "an empty \"file\" was read");

        const auto line = formatFinishedThumbnail (t);
        const auto again = parseFinishedThumbnails ({ line.toRawUTF8(), line.getNumBytesAsUTF8() });
        fuzz::check (again.size() == 1 && formatFinishedThumbnail (again.front()) == line,
                     "a thumbnail does not read back as written: " + line);
    }
}

void writePicture (const juce::File& file)
{
    juce::Image image (juce::Image::RGB, 4, 4, true);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    const auto listBytes = input.ConsumeRandomLengthString();
    auto recordBytes = input.ConsumeRemainingBytesAsString();

    const auto host = getVerrinHostDirectory();
    const auto elsewhere = fuzz::scratchFolder().getChildFile ("Elsewhere");
    host.deleteRecursively();
    elsewhere.deleteRecursively();
    recordBytes = replaceAll (replaceAll (recordBytes, "@H", host.getFullPathName().toStdString()),
                              "@E", elsewhere.getFullPathName().toStdString());

    const juce::MemoryBlock record (recordBytes.data(), recordBytes.size());
    checkParsed (parseFinishedThumbnails (record));

    // The host's list, and lists of the same bytes that are not the host's own two.
    const auto fxList = host.getChildFile ("FXFavorites.xml");
    const auto otherLists = { host.getChildFile ("Other.xml"), elsewhere.getChildFile ("FXFavorites.xml") };
    const juce::MemoryBlock list (listBytes.data(), listBytes.size());

    for (const auto& file : otherLists)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData (list.getData(), list.getSize());
    }

    fxList.replaceWithData (list.getData(), list.getSize());
    writePicture (host.getChildFile ("Images/P.jpg"));
    writePicture (elsewhere.getChildFile ("P.jpg"));
    const auto recordFile = HostFolder (host).getFinishedThumbnails();
    recordFile.replaceWithData (record.getData(), record.getSize());

    recoverFinishedThumbnails (HostFolder (host), nullptr);

    for (const auto& file : otherLists)
        fuzz::check (sameBytes (bytesOf (file), list), "a list that is not one of the host's own was rewritten: " + file.getFullPathName());

    // A list that recovery rewrote is a list the host can read.
    const auto fxAfter = bytesOf (fxList);

    if (! sameBytes (fxAfter, list))
    {
        const auto text = decodeHostText (fxAfter);
        fuzz::check (text && parseHostXml (*text) != nullptr, "a recovered list does not parse");
    }

    // What is kept is for the host's own lists only.
    for (const auto& kept : parseFinishedThumbnails (bytesOf (recordFile)))
        fuzz::check (kept.listPath == fxList.getFullPathName()
                         || kept.listPath == host.getChildFile ("InstFavorites.xml").getFullPathName(),
                     "the record keeps a line of another list: " + kept.listPath);

    return 0;
}
