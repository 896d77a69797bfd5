#pragma once

#include "files/Expected.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <optional>

// Reading and replacing the files that the host and this tool keep in the host
// directory.
//
// Reading: the text files that other programs write into the host directory.
// JUCE walks text with CharPointer_UTF8, which trusts a lead byte's count of
// continuation bytes and so can step past the end of malformed text: a file's
// bytes become text only once they are known to be well-formed UTF-8.

// The whole content of a regular file that can be read; otherwise (also for a
// pipe or a device, which could block or never end) the failure "the file
// could not be read". A file of more than maxHostFileBytes is not read: "the
// file is larger than 256 MB".
Expected<juce::MemoryBlock> readFileBytes (const juce::File& file);

// Far beyond any host file, preset or picture a host folder holds.
constexpr juce::int64 maxHostFileBytes = 256 * 1024 * 1024;

// The bytes of a regular file of at most maxBytes bytes, its symbolic links
// followed. Nothing else is opened, and the file is opened without blocking
// and checked again once open, so a pipe or a device put in its place after
// the first check is refused too: nothing here waits for another program.
// The failure says why: "it is a folder", "it is a pipe", "it is a device",
// "it is not a regular file", "it is larger than N MB" (maxBytes in whole
// MB), or the system's reason it could not be found, opened or read (such as
// "No such file or directory").
Expected<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes);

// The first headBytes bytes of a regular file (all of a shorter one), read
// only as readRegularFile reads, whatever the file's size; its failures.
Expected<juce::MemoryBlock> readRegularFileHead (const juce::File& file, juce::int64 headBytes);

// True when the bytes are well-formed UTF-8 without a NUL: every sequence
// complete, no overlong forms, surrogates or code points above U+10FFFF.
// A NUL would end the juce::String early and hide whatever follows it.
bool isUtf8Text (const void* data, size_t size);

// The text of a host file's bytes, read as JUCE's own reader reads them but
// only when they are sure to be text: UTF-8 text (isUtf8Text), or UTF-16 of
// either byte order after its byte order mark, surrogates in pairs. A leading
// byte order mark is dropped, and so are NULs at the end (JUCE's reader stops
// at the first NUL, so padding after the document changes nothing). For any
// other bytes, a NUL before the end included, the failure "not UTF-8 or
// UTF-16 text".
Expected<juce::String> decodeHostText (const void* data, size_t size);

// The decodeHostText of a block of bytes.
Expected<juce::String> decodeHostText (const juce::MemoryBlock& bytes);

// The decodeHostText of a file that readFileBytes reads; readFileBytes'
// failure for a file it cannot read.
Expected<juce::String> readTextFile (const juce::File& file);

// The lines of the bytes (split at "\n" and "\r") that are UTF-8 text, joined
// by "\n", a leading byte order mark dropped; the other lines are left out.
juce::String getUtf8TextLines (const juce::MemoryBlock& bytes);

// Parses a host file's text into its document element, or gives the reason
// for text that is not well-formed. A document whose document type declares
// entities is refused before parsing ("entity declarations in a document
// type"): the host never writes one, and their expansion has no bound.
// Everything else is JUCE's parser, which this tool builds with its mended
// JUCE (no endless loop, no read past the text, at most 1000 levels of
// elements).
Expected<std::unique_ptr<juce::XmlElement>> readHostXml (const juce::String& text);

// readHostXml's document element, or nothing, for a caller that needs no reason.
std::unique_ptr<juce::XmlElement> parseHostXml (const juce::String& text);

// True when the path names a regular file, its symbolic links followed: not
// a folder, and not a pipe or a device, whose opening could block.
bool isRegularFile (const juce::File& file);

// Flushes an open file to stable storage: fsync, and on macOS F_FULLFSYNC
// (where fsync only reaches the drive's cache).
bool syncToDisk (int fd);

// True when anything is at the path, without following a symbolic link: a
// file, a folder, a pipe, or a link, also one that names nothing.
bool somethingIsAt (const juce::File& file);

// Writes every byte to an open file descriptor; false when the disk takes no
// more (a full disk, a size limit) or fails.
bool writeAll (int fd, const void* data, size_t size);

// writeAll, then syncs the file to the disk.
bool writeAllAndSync (int fd, const void* data, size_t size);

// Syncs a folder, so that names made, renamed or removed in it survive a
// power cut.
void syncFolder (const juce::File& folder);

// Creates the folder and its missing ancestors, and syncs the parent of each
// one made, so that a power cut cannot lose a folder whose files were synced.
// True when the folder is there in the end; otherwise errno says why (ENOTDIR
// where something other than a folder is in its place).
bool createFolderSynced (const juce::File& folder);

// What a whole-file write did.
struct FileWriteResult
{
    enum Outcome
    {
        written,          // the file holds exactly the new bytes
        readOnly,         // the file is there and the user may not write it: nothing changed
        changedMeanwhile, // the caller's check before the rename failed: nothing changed
        targetExists,     // createFileWhole: something is at the path: nothing changed
        failed            // nothing changed (a full disk, a folder in the way, ...)
    };

    Outcome outcome = failed;

    // The system's error number where the system refused a step (EROFS,
    // ENOSPC, EACCES, ...); 0 where it did not say, or the write was done.
    int systemError = 0;

    operator bool() const   { return outcome == written; }
};

// The system's text for an error number ("Read-only file system", "No space
// left on device"); empty for 0.
juce::String describeSystemError (int errorNumber);

// The end of an error line about a write that failed with this error number
// (FileWriteResult::systemError): " (" + the system's reason + ")"; empty
// for 0, where the system gave none.
juce::String describeWriteFailure (int systemError);

// Writes a small file of the tool's own into the folder (creating the folder
// where it is missing), syncs it and removes it: done when the folder takes
// files, else a failure whose reason is the system's ("Read-only file
// system", "No space left on device", "Permission denied"). The file has a
// temporary file's name, so removeStaleTemporaryFiles takes one a kill left.
StepResult tryWritingIn (const juce::File& folder);

// Replaces a host file with exactly these bytes, or leaves it as it was. The
// bytes go to a new file beside the file, with a short name of its own (so a
// name near the file system's limit still works; removeStaleTemporaryFiles
// knows these names), are flushed to the disk, and only a file of the right
// size is renamed over it, so a full disk, a size limit or a crash never leave
// a cut-off file; the folder is synced after the rename.
//
// The file keeps its identity: a symbolic link is followed to the real file,
// which is replaced (the link stays); the new file gets the old one's mode,
// and its owner and group where the process may set them. A file that the
// user may not write (no write permission for the process, or no write bit at
// all, which root would ignore) is refused: readOnly. A path that is there but
// is no regular file (a folder, a pipe) is not replaced: failed. A missing file
// is created, with its folder (createFolderSynced).
//
// isStillCurrent, when given, runs once the new bytes are on disk, just before
// the rename: false leaves the file alone (changedMeanwhile), so a caller that
// merged into what it read can check that nobody wrote the file since.
FileWriteResult replaceFileWhole (const juce::File& target, const void* data, size_t size,
                                  const std::function<bool()>& isStillCurrent = {});

// The same for text, written as UTF-8 without a byte order mark; a text that
// starts with U+FEFF gets one, so that decodeHostText reads it back whole.
FileWriteResult replaceFileWhole (const juce::File& target, const juce::String& text);

// Creates a file with exactly these bytes through a temporary file as
// replaceFileWhole does, but never replaces anything: when something is at the
// path (a file, a folder, a link), or appears there before the rename, nothing
// changes and the outcome is targetExists. The final move refuses to replace
// (renameat2 with RENAME_NOREPLACE on Linux, a hard link where the file system
// lacks it; renamex_np with RENAME_EXCL on macOS).
FileWriteResult createFileWhole (const juce::File& target, const void* data, size_t size);

// Removes the temporary files that a write above left in the folder when the
// process died between creating and renaming them. Only regular files with
// exactly such a name go. False when the folder is there but could not be
// read through; a missing folder has nothing to remove. Never throws.
bool removeStaleTemporaryFiles (const juce::File& folder);
