#include "FuzzSupport.h"
#include "HostTextFile.h"

#include <cstdio>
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

std::optional<juce::String> toText (const uint8_t* data, size_t size)
{
    if (! isUtf8Text (data, size))
        return std::nullopt;

    // Whatever the host's reader takes for text JUCE takes too, byte for byte.
    check (juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) size),
           "text that JUCE does not take for UTF-8");
    const auto text = juce::String::createStringFromData (data, (int) size);
    const auto withoutMark = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data) ? size - 3 : size;
    check (text.getNumBytesAsUTF8() == withoutMark, "text that does not keep its bytes");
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
