/*
 * Reads files as bytes, turns them into text only after a UTF-8 check, parses text into XML, and
 * replaces files by writing a sibling and renaming it. readTextFile refuses a file as a whole,
 * while getUtf8TextLines applies the same check line by line to rescue what it can of a damaged
 * one. Both replaceFileWhole overloads go through one sequence of write, sync, close, size check
 * and rename, and the target keeps its old content until the rename. Failures come back as empty
 * optionals, null pointers or false.
 */
#include "HostTextFile.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

std::optional<juce::MemoryBlock> readFileBytes (const juce::File& file)
{
    std::error_code error;

    // The overload with an error code turns a missing or unreachable path into false instead of an
    // exception. Symbolic links are followed, so a link to a regular file passes.
    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return std::nullopt;

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return std::nullopt;

    return bytes;
}

bool isUtf8Text (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The allowed range of the byte after the lead is what rules out
        // overlong forms, surrogates and code points above U+10FFFF.
        size_t continuationBytes = 0;
        // After e0 a second byte below a0 would encode less than U+0800, which fits in two bytes.
        // After ed, a0 would begin the surrogates at U+D800. After f0, less than 90 would stay
        // below U+10000, and after f4, 8f is the last that stays within U+10FFFF.
        juce::uint8 low = 0x80, high = 0xbf;

        // The ed case must come before the range e1 to ef that contains it. Leads c0 and c1, lone
        // continuation bytes and f5 upwards match no case and are refused.
        if (lead >= 0xc2 && lead <= 0xdf)       continuationBytes = 1;
        else if (lead == 0xe0)                  { continuationBytes = 2; low = 0xa0; }
        else if (lead == 0xed)                  { continuationBytes = 2; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef)  continuationBytes = 2;
        else if (lead == 0xf0)                  { continuationBytes = 3; low = 0x90; }
        else if (lead == 0xf4)                  { continuationBytes = 3; high = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3)  continuationBytes = 3;
        else                                    return false;

        // size - i includes the lead byte: a three-byte sequence with two bytes left gives 2 <= 2
        // and fails. This test comes first, so that bytes[i + 1] is not read past the end.
        if (size - i <= continuationBytes || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        // Starts at 2 because the first continuation byte has passed its narrower range above.
        for (size_t k = 2; k <= continuationBytes; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += continuationBytes + 1;
    }

    return true;
}

std::optional<juce::String> readTextFile (const juce::File& file)
{
    const auto bytes = readFileBytes (file);

    if (! bytes || ! isUtf8Text (bytes->getData(), bytes->getSize()))
        return std::nullopt;

    // A UTF-8 byte order mark passes the check as an ordinary character, and JUCE drops it here.
    return juce::String::createStringFromData (bytes->getData(), (int) bytes->getSize());
}

juce::String getUtf8TextLines (const juce::MemoryBlock& bytes)
{
    juce::StringArray lines;
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();
    const auto startsWithByteOrderMark = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data);

    // Line breaks are never part of a multi-byte sequence, so the bytes can be
    // split before they are known to be text.
    for (size_t start = startsWithByteOrderMark ? 3 : 0; start < size;)
    {
        auto end = start;

        while (end < size && data[end] != '\n' && data[end] != '\r')
            ++end;

        if (isUtf8Text (data + start, end - start))
            lines.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (data + start), (int) (end - start)));

        // Each break ends a line of its own, so "\r\n" leaves an empty line between its two
        // characters. An empty stretch counts as valid text and is kept.
        start = end + 1;
    }

    return lines.joinIntoString ("\n");
}

// A plain search without parsing: an XML declaration is passed over by its question mark, the
// start of the first element ends the prolog, and an instruction found behind that point gives
// true.
static bool hasInstructionInsideElements (const juce::String& text)
{
    // The prolog may hold "<?...?>" and "<!...>"; the first other "<" opens the document element.
    for (int start = text.indexOfChar ('<'); start >= 0; start = text.indexOfChar (start + 1, '<'))
    {
        const auto next = text[start + 1];

        if (next != '?' && next != '!')
            return text.indexOf (start, "<?") >= 0;
    }

    return false;
}

std::unique_ptr<juce::XmlElement> parseHostXml (const juce::String& text, juce::String* error)
{
    if (hasInstructionInsideElements (text))
    {
        if (error != nullptr)
            *error = "processing instruction inside an element";

        return nullptr;
    }

    juce::XmlDocument document (text);
    auto root = document.getDocumentElement();

    // The error string is written on failure alone; after a successful parse it still holds
    // whatever the caller had in it.
    if (root == nullptr && error != nullptr)
        *error = document.getLastParseError();

    return root;
}

//==============================================================================
namespace
{
// ".vtmp-" and 16 hex digits: far below any file system's name limit.
juce::File newTemporarySibling (const juce::File& target)
{
    // Being in the target's folder puts the file on the same file system, which rename needs to
    // swap it in as one step.
    return target.getSiblingFile (".vtmp-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                                                 .paddedLeft ('0', 16));
}

bool writeAllAndSync (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;

        // A short write that makes no progress is a full disk or a size limit.
        if (written <= 0)
            return false;

        // If 4096 of 10000 bytes were taken, the next round writes the remaining 5904 from where
        // this one stopped.
        data += written;
        size -= (size_t) written;
    }

    return ::fsync (fd) == 0;
}
}

bool replaceFileWhole (const juce::File& target, const void* data, size_t size)
{
    if (target.isDirectory() || ! target.getParentDirectory().createDirectory().wasOk())
        return false;

    const auto temporary = newTemporarySibling (target);
    // O_EXCL fails when the name is already taken, so no other file is overwritten, and the
    // cleanup at the end removes just a file created here.
    const auto fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    const bool written = writeAllAndSync (fd, static_cast<const char*> (data), size);
    // Closed before the size check and the rename, and also when the write failed, so that the
    // descriptor does not leak.
    const bool closed = ::close (fd) == 0;

    if (written && closed && temporary.getSize() == (juce::int64) size
        && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    temporary.deleteFile();
    return false;
}

bool replaceFileWhole (const juce::File& target, const juce::String& text)
{
    // The byte count leaves out the string's terminator, so no NUL ends up in the file.
    return replaceFileWhole (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
