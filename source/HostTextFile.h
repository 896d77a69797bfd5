#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// Reading and replacing the files that the host and this tool keep in the host
// directory.
//
// Reading: the text files that other programs write into the host directory.
// JUCE walks text with CharPointer_UTF8, which trusts a lead byte's count of
// continuation bytes and so can step past the end of malformed text: a file's
// bytes become text only once they are known to be well-formed UTF-8.

// The whole content of a regular file that can be read; nothing otherwise
// (also for a pipe or a device, which could block or never end).
std::optional<juce::MemoryBlock> readFileBytes (const juce::File& file);

// True when the bytes are well-formed UTF-8 without a NUL: every sequence
// complete, no overlong forms, surrogates or code points above U+10FFFF.
// A NUL would end the juce::String early and hide whatever follows it.
bool isUtf8Text (const void* data, size_t size);

// The text of a host file's bytes, read as JUCE's own reader reads them but
// only when they are sure to be text: UTF-8 text (isUtf8Text), or UTF-16 of
// either byte order after its byte order mark, surrogates in pairs. A leading
// byte order mark is dropped, and so are NULs at the end (JUCE's reader stops
// at the first NUL, so padding after the document changes nothing). Nothing
// for any other bytes, a NUL before the end included.
std::optional<juce::String> decodeHostText (const void* data, size_t size);

// The decodeHostText of a file that readFileBytes reads; nothing otherwise.
std::optional<juce::String> readTextFile (const juce::File& file);

// The lines of the bytes (split at "\n" and "\r") that are UTF-8 text, joined
// by "\n", a leading byte order mark dropped; the other lines are left out.
juce::String getUtf8TextLines (const juce::MemoryBlock& bytes);

// Parses a host file's text into its document element; nothing (and the
// reason in `error`, when given) for text that is not well-formed. JUCE's
// parser never returns from a processing instruction in an element's content
// that is followed by text ("<a><?p?>y</a>"), so such a document is refused
// before parsing ("processing instruction inside an element"); so is one whose
// document type declares entities when the rest is not plain enough to be
// sure that none expands into such an instruction. "<?" inside a comment, a
// CDATA section or an attribute value, or after the document element, is no
// fault.
std::unique_ptr<juce::XmlElement> parseHostXml (const juce::String& text, juce::String* error = nullptr);

// Writes every byte to an open file descriptor and syncs it to the disk;
// false when the disk takes no more (a full disk, a size limit) or fails.
bool writeAllAndSync (int fd, const void* data, size_t size);

// Replaces target with exactly these bytes, or leaves it as it was. The bytes
// go to a new file beside the target, with a short name of its own (so a target
// whose name is near the file system's limit still works), are flushed to the
// disk, and only a file of the right size is renamed over the target: a full
// disk, a size limit or a crash never leave a cut-off file in its place.
// Creates the target's folder when missing. Returns false when nothing was
// replaced.
bool replaceFileWhole (const juce::File& target, const void* data, size_t size);

// The same for text, written as UTF-8 without a byte order mark; a text that
// starts with U+FEFF gets one, so that decodeHostText reads it back whole.
bool replaceFileWhole (const juce::File& target, const juce::String& text);
