#include "files/HostTextFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

Expected<juce::MemoryBlock> readFileBytes (const juce::File& file)
{
    auto bytes = readRegularFile (file, maxHostFileBytes);

    if (! bytes)
        return Expected<juce::MemoryBlock>::failure (bytes.getReason().startsWith ("it is larger")
                                                         ? "the file " + bytes.getReason().substring (3)
                                                         : juce::String ("the file could not be read"));
    return bytes;
}

namespace
{
// Why what stat describes is no file to read, or nothing when it is one of
// at most maxBytes.
std::optional<juce::String> whyNotReadable (const struct stat& info, juce::int64 maxBytes)
{
    if (S_ISDIR (info.st_mode))
        return juce::String ("it is a folder");

    if (S_ISFIFO (info.st_mode))
        return juce::String ("it is a pipe");

    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return juce::String ("it is a device");

    if (! S_ISREG (info.st_mode))
        return juce::String ("it is not a regular file");

    if ((juce::int64) info.st_size > maxBytes)
        return "it is larger than " + juce::String (maxBytes / (1024 * 1024)) + " MB";

    return std::nullopt;
}

Expected<juce::MemoryBlock> failedRead (const juce::String& why)
{
    return Expected<juce::MemoryBlock>::failure (why);
}

// Reads an open file to its end, or its first headBytes, refusing one that
// grew past maxBytes since it was checked.
Expected<juce::MemoryBlock> readOpenFile (int fd, juce::int64 maxBytes, juce::int64 headBytes)
{
    juce::MemoryOutputStream bytes;
    char buffer[65536];

    for (;;)
    {
        const auto wanted = juce::jmin ((juce::int64) sizeof (buffer), headBytes - (juce::int64) bytes.getDataSize());

        if (wanted <= 0)
            return bytes.getMemoryBlock();

        const auto got = ::read (fd, buffer, (size_t) wanted);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return failedRead (std::strerror (errno));

        if (got == 0)
            return bytes.getMemoryBlock();

        if ((juce::int64) bytes.getDataSize() + got > maxBytes)
            return failedRead ("it is larger than " + juce::String (maxBytes / (1024 * 1024)) + " MB");

        bytes.write (buffer, (size_t) got);
    }
}

// readRegularFile, up to headBytes of the file.
Expected<juce::MemoryBlock> readRegular (const juce::File& file, juce::int64 maxBytes, juce::int64 headBytes)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat info {};

    if (::stat (path.c_str(), &info) != 0)
        return failedRead (std::strerror (errno));

    if (const auto why = whyNotReadable (info, maxBytes))
        return failedRead (*why);

    const auto fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return failedRead (std::strerror (errno));

    auto bytes = ::fstat (fd, &info) != 0     ? failedRead (std::strerror (errno))
               : whyNotReadable (info, maxBytes) ? failedRead (*whyNotReadable (info, maxBytes))
                                                 : readOpenFile (fd, maxBytes, headBytes);
    ::close (fd);
    return bytes;
}
}

Expected<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    return readRegular (file, maxBytes, std::numeric_limits<juce::int64>::max());
}

Expected<juce::MemoryBlock> readRegularFileHead (const juce::File& file, juce::int64 headBytes)
{
    return readRegular (file, std::numeric_limits<juce::int64>::max(), headBytes);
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
        juce::uint8 low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)       continuationBytes = 1;
        else if (lead == 0xe0)                  { continuationBytes = 2; low = 0xa0; }
        else if (lead == 0xed)                  { continuationBytes = 2; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef)  continuationBytes = 2;
        else if (lead == 0xf0)                  { continuationBytes = 3; low = 0x90; }
        else if (lead == 0xf4)                  { continuationBytes = 3; high = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3)  continuationBytes = 3;
        else                                    return false;

        if (size - i <= continuationBytes || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k <= continuationBytes; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += continuationBytes + 1;
    }

    return true;
}

namespace
{
// JUCE's reader ends the text at the first NUL, so NULs after the document
// (padding left by some writers) change nothing.
size_t withoutTrailingNuls (const juce::uint8* bytes, size_t size)
{
    while (size > 0 && bytes[size - 1] == 0)
        --size;

    return size;
}

std::optional<juce::String> decodeUtf8 (const juce::uint8* bytes, size_t size)
{
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    size = withoutTrailingNuls (bytes, size);

    if (! isUtf8Text (bytes, size))
        return std::nullopt;

    // fromUTF8 reads exactly these bytes: nothing at all for none (a file
    // holding only a byte order mark), where createStringFromData reads one
    // byte past them.
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size);
}

// The text of UTF-16 units in the given byte order; nothing for a NUL or a
// surrogate without its partner.
std::optional<juce::String> decodeUtf16 (const juce::uint8* bytes, size_t size, bool bigEndian)
{
    const auto kept = withoutTrailingNuls (bytes, size);

    // An odd count is a unit cut in half, unless a NUL byte completes it.
    if (kept % 2 == 1 && kept == size)
        return std::nullopt;

    // One more unit, left 0, ends the text.
    std::vector<juce::CharPointer_UTF16::CharType> units ((kept + 1) / 2 + 1, 0);

    for (size_t i = 0; i + 1 < units.size(); ++i)
    {
        const auto unit = bigEndian ? juce::ByteOrder::bigEndianShort (bytes + 2 * i)
                                    : juce::ByteOrder::littleEndianShort (bytes + 2 * i);

        if (unit == 0)
            return std::nullopt;

        units[i] = (juce::CharPointer_UTF16::CharType) unit;
    }

    if (! juce::CharPointer_UTF16::isValidString (units.data(), (int) ((units.size() - 1) * sizeof (units[0]))))
        return std::nullopt;

    return juce::String (juce::CharPointer_UTF16 (units.data()));
}

// The text in the encoding its byte order mark names (UTF-8 without one);
// nothing when the bytes are not text in it.
std::optional<juce::String> decodeEitherEncoding (const juce::uint8* bytes, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return std::nullopt;

    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)
                       || juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)))
        return decodeUtf16 (bytes + 2, size - 2, juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes));

    return decodeUtf8 (bytes, size);
}
}

Expected<juce::String> decodeHostText (const void* data, size_t size)
{
    if (auto text = decodeEitherEncoding (static_cast<const juce::uint8*> (data), size))
        return *text;

    return Expected<juce::String>::failure ("not UTF-8 or UTF-16 text");
}

Expected<juce::String> decodeHostText (const juce::MemoryBlock& bytes)
{
    return decodeHostText (bytes.getData(), bytes.getSize());
}

Expected<juce::String> readTextFile (const juce::File& file)
{
    const auto bytes = readFileBytes (file);

    if (! bytes)
        return Expected<juce::String>::failure (bytes.getReason());

    return decodeHostText (*bytes);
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

        start = end + 1;
    }

    return lines.joinIntoString ("\n");
}

//==============================================================================
namespace
{
// Entities that a document type declares expand without a bound: one that
// refers to itself recurses until the stack runs out, and nested ones grow
// exponentially. The host never writes a document type, so a document that
// declares entities is refused rather than parsed.
bool declaresEntities (const juce::String& text)
{
    return text.contains ("<!DOCTYPE") && text.containsIgnoreCase ("<!ENTITY");
}
}

Expected<std::unique_ptr<juce::XmlElement>> readHostXml (const juce::String& text)
{
    using Document = Expected<std::unique_ptr<juce::XmlElement>>;

    if (declaresEntities (text))
        return Document::failure ("entity declarations in a document type");

    juce::XmlDocument document (text);

    if (auto root = document.getDocumentElement())
        return root;

    const auto error = document.getLastParseError();
    return Document::failure (error.isNotEmpty() ? error : "no XML document in the text");
}

std::unique_ptr<juce::XmlElement> parseHostXml (const juce::String& text)
{
    auto root = readHostXml (text);
    return root ? std::move (*root) : nullptr;
}

//==============================================================================
bool isRegularFile (const juce::File& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error);
}

bool syncToDisk (int fd)
{
   #if JUCE_MAC
    // Not every file system takes F_FULLFSYNC; fsync is then the most there is.
    if (::fcntl (fd, F_FULLFSYNC) != -1)
        return true;
   #endif

    return ::fsync (fd) == 0;
}

bool somethingIsAt (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

bool writeAll (int fd, const void* bytes, size_t size)
{
    auto* data = static_cast<const char*> (bytes);

    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        // A short write that makes no progress is a full disk or a size limit.
        if (written == 0)
            errno = ENOSPC;

        if (written <= 0)
            return false;

        data += written;
        size -= (size_t) written;
    }

    return true;
}

bool writeAllAndSync (int fd, const void* data, size_t size)
{
    return writeAll (fd, data, size) && syncToDisk (fd);
}

void syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        syncToDisk (fd);
        ::close (fd);
    }
}

bool createFolderSynced (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    const auto parent = folder.getParentDirectory();

    if (parent == folder || ! createFolderSynced (parent))
        return false;

    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) != 0 && errno != EEXIST)
        return false;

    syncFolder (parent);

    if (folder.isDirectory())
        return true;

    errno = ENOTDIR;   // something else is in its place
    return false;
}

namespace
{
constexpr std::string_view temporaryPrefix = ".vtmp-";
constexpr size_t temporaryDigits = 16;

// The prefix and 16 hex digits: far below any file system's name limit.
std::string newTemporaryBeside (const std::filesystem::path& target)
{
    const auto digits = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                            .paddedLeft ('0', (int) temporaryDigits);
    return (target.parent_path() / (std::string (temporaryPrefix) + digits.toStdString())).string();
}

bool isTemporaryName (const std::string& name)
{
    return name.size() == temporaryPrefix.size() + temporaryDigits && name.rfind (temporaryPrefix, 0) == 0
        && name.find_first_not_of ("0123456789abcdef", temporaryPrefix.size()) == std::string::npos;
}

// The path with its symbolic links followed to the file they finally name
// (a link's relative target counts from the link's folder); at most 40 of
// them, as the system follows.
std::filesystem::path followLinks (std::filesystem::path path)
{
    std::error_code error;

    for (int hops = 0; hops < 40 && std::filesystem::is_symlink (path, error); ++hops)
    {
        const auto linked = std::filesystem::read_symlink (path, error);

        if (error)
            break;

        path = linked.is_absolute() ? linked : path.parent_path() / linked;
    }

    return path;
}

// Why the user may not write the file (the system's error number: EROFS on a
// read-only file system, EACCES without permission or without any write
// bit, which root would ignore); 0 when the user may.
int whyNotWritable (const std::string& path, const struct stat& info)
{
    if (::access (path.c_str(), W_OK) != 0)
        return errno;

    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? 0 : EACCES;
}

// A new file beside the target that holds exactly the bytes, on disk; with
// the mode, owner and group of `keep` when given. Its path, or nothing (and
// no file, and the system's error number in `error`) when it could not be
// written whole.
std::optional<std::string> writeTemporaryBeside (const std::filesystem::path& target, const void* data, size_t size,
                                                 const struct stat* keep, int& error)
{
    auto temporary = newTemporaryBeside (target);

    // Created private when it is to take another file's mode, so a private
    // list's text is never readable by others on the way.
    const auto fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep != nullptr ? 0600 : 0666);

    if (fd < 0)
    {
        error = errno;
        return std::nullopt;
    }

    bool ok = true;

    if (keep != nullptr)
    {
        // Only root may give a file away; a group of the user's own may still be kept.
        if (::fchown (fd, keep->st_uid, keep->st_gid) != 0)
            juce::ignoreUnused (::fchown (fd, (uid_t) -1, keep->st_gid));

        ok = ::fchmod (fd, keep->st_mode & 07777) == 0;
    }

    struct stat written {};
    ok = ok && writeAllAndSync (fd, data, size) && ::fstat (fd, &written) == 0 && written.st_size == (off_t) size;
    error = ok ? 0 : errno;
    ok = ::close (fd) == 0 && ok;

    if (ok)
        return temporary;

    error = error != 0 ? error : errno;
    ::unlink (temporary.c_str());
    return std::nullopt;
}

bool createFolderOf (const std::filesystem::path& target)
{
    return createFolderSynced (juce::File (juce::String::fromUTF8 (target.parent_path().c_str())));
}

// rename() that fails with EEXIST instead of replacing anything.
bool renameWithoutReplacing (const std::string& from, const std::string& to)
{
   #if JUCE_MAC
    return ::renamex_np (from.c_str(), to.c_str(), RENAME_EXCL) == 0;
   #else
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;

    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // A file system without RENAME_NOREPLACE: a hard link is made only where no name is.
    if (::link (from.c_str(), to.c_str()) != 0)
        return false;

    ::unlink (from.c_str());
    return true;
   #endif
}
}

FileWriteResult replaceFileWhole (const juce::File& target, const void* data, size_t size,
                                  const std::function<bool()>& isStillCurrent)
{
    const auto real = followLinks (target.getFullPathName().toStdString());
    struct stat old {};
    const bool exists = ::stat (real.c_str(), &old) == 0;

    if (exists && ! S_ISREG (old.st_mode))
        return { FileWriteResult::failed, S_ISDIR (old.st_mode) ? EISDIR : EINVAL };

    if (const auto refused = exists ? whyNotWritable (real, old) : 0; refused != 0)
        return { FileWriteResult::readOnly, refused };

    if (! exists && ! createFolderOf (real))
        return { FileWriteResult::failed, errno };

    int error = 0;
    const auto temporary = writeTemporaryBeside (real, data, size, exists ? &old : nullptr, error);

    if (! temporary)
        return { FileWriteResult::failed, error };

    FileWriteResult result { FileWriteResult::written };

    if (isStillCurrent != nullptr && ! isStillCurrent())
        result.outcome = FileWriteResult::changedMeanwhile;
    else if (::rename (temporary->c_str(), real.c_str()) != 0)
        result = { FileWriteResult::failed, errno };

    if (result.outcome != FileWriteResult::written)
        ::unlink (temporary->c_str());

    syncFolder (juce::File (juce::String::fromUTF8 (real.parent_path().c_str())));
    return result;
}

FileWriteResult replaceFileWhole (const juce::File& target, const juce::String& text)
{
    // Readers drop a leading byte order mark: a text that starts with one
    // (U+FEFF) is written behind another, so that it reads back whole.
    if (text[0] == 0xfeff)
    {
        juce::MemoryBlock bytes ("\xef\xbb\xbf", 3);
        bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return replaceFileWhole (target, bytes.getData(), bytes.getSize());
    }

    return replaceFileWhole (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

FileWriteResult createFileWhole (const juce::File& target, const void* data, size_t size)
{
    const std::filesystem::path path (target.getFullPathName().toStdString());
    struct stat existing {};

    if (::lstat (path.c_str(), &existing) == 0)
        return { FileWriteResult::targetExists };

    if (! createFolderOf (path))
        return { FileWriteResult::failed, errno };

    int error = 0;
    const auto temporary = writeTemporaryBeside (path, data, size, nullptr, error);

    if (! temporary)
        return { FileWriteResult::failed, error };

    if (! renameWithoutReplacing (*temporary, path.string()))
    {
        const auto renameError = errno;
        ::unlink (temporary->c_str());
        return renameError == EEXIST ? FileWriteResult { FileWriteResult::targetExists }
                                     : FileWriteResult { FileWriteResult::failed, renameError };
    }

    syncFolder (target.getParentDirectory());
    return { FileWriteResult::written };
}

juce::String describeSystemError (int errorNumber)
{
    return errorNumber == 0 ? juce::String() : juce::String::fromUTF8 (std::strerror (errorNumber));
}

juce::String describeWriteFailure (int systemError)
{
    return systemError == 0 ? juce::String() : " (" + describeSystemError (systemError) + ")";
}

StepResult tryWritingIn (const juce::File& folder)
{
    errno = 0;

    if (! createFolderSynced (folder))
        return StepResult::failure (describeSystemError (errno != 0 ? errno : ENOTDIR));

    int error = 0;
    const auto probe = writeTemporaryBeside (std::filesystem::path (folder.getChildFile ("probe").getFullPathName().toStdString()),
                                             "x", 1, nullptr, error);

    if (! probe)
        return StepResult::failure (describeSystemError (error != 0 ? error : EIO));

    ::unlink (probe->c_str());
    return StepResult::done();
}

bool removeStaleTemporaryFiles (const juce::File& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries (folder.getFullPathName().toStdString(), error);

    if (error)
        return error == std::errc::no_such_file_or_directory;

    // The increment of a range-for throws on an I/O error; increment (error) does not.
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment (error))
    {
        std::error_code entryError;
        const auto& entry = *entries;

        if (isTemporaryName (entry.path().filename().string()) && entry.is_regular_file (entryError)
            && ! entry.is_symlink (entryError))
            std::filesystem::remove (entry.path(), entryError);
    }

    return ! error;
}
