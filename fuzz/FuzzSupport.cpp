#include "FuzzSupport.h"
#include "files/HostTextFile.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unistd.h>

namespace fuzz
{
namespace
{
juce::File scratchFolderOfThisProcess()
{
    return juce::File ("/tmp").getChildFile ("verrin-fuzz-" + juce::String ((int) getpid()));
}
}

juce::File scratchFolder()
{
    static const juce::File folder = []
    {
        auto dir = scratchFolderOfThisProcess();
        dir.deleteRecursively();
        dir.createDirectory();
        setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
        std::atexit ([] { scratchFolderOfThisProcess().deleteRecursively(); });
        return dir;
    }();

    return folder;
}

juce::File writeFile (const juce::String& name, const uint8_t* data, size_t size)
{
    const auto file = scratchFolder().getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);
    return file;
}

juce::StringArray argumentsOf (const uint8_t* data, size_t size)
{
    juce::StringArray arguments;
    size_t start = 0;

    for (size_t i = 0; i <= size; ++i)
    {
        if (i < size && data[i] != 0)
            continue;

        if (const auto text = toText (data + start, i - start))
            arguments.add (*text);

        start = i + 1;
    }

    return arguments;
}

Expected<juce::String> toText (const uint8_t* data, size_t size)
{
    const auto text = decodeHostText (data, size);

    if (! text)
        return text;

    check (juce::CharPointer_UTF8::isValidString (text->toRawUTF8(), (int) text->getNumBytesAsUTF8()),
           "text that JUCE does not take for UTF-8");

    // UTF-8 comes through byte for byte, without its byte order mark and the NULs at its end.
    const bool utf16 = size >= 2 && ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff));

    if (! utf16)
    {
        const size_t start = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data) ? 3 : 0;
        auto end = size;

        while (end > start && data[end - 1] == 0)
            --end;

        // (memcmp must not be handed the null data of an empty input)
        check (text->getNumBytesAsUTF8() == end - start
                   && (end == start || std::memcmp (text->toRawUTF8(), data + start, end - start) == 0),
               "text that does not keep its bytes");
    }

    return text;
}

void fail (const juce::String& what)
{
    std::fprintf (stderr, "INVARIANT FAILED: %s\n", what.toRawUTF8());
    std::abort();
}

bool namesMixFile (const juce::String& path)
{
    const auto ending = path.getLastCharacters (6).toLowerCase();
    return ending == ".mxmlf" || ending == ".mxmli";
}
}

// Before any input: HOME points at the scratch folder, so the host folder the
// targets write to is never the user's own.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::scratchFolder();
    return 0;
}
