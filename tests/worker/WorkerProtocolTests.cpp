// The messages between the tool and its workers: frames that arrive in any
// pieces, messages that survive the trip whole, and bytes a plug-in could
// write into its worker's connection, which the tool refuses without harm.
#include "worker/WorkerProcess.h"
#include "worker/WorkerProtocol.h"
#include "Bytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace WP = WorkerProtocol;
using Kind = WP::WorkerMessage::Kind;
using testing_support::stringOf;

namespace
{
using Kind = WP::WorkerMessage::Kind;

// The message, when the worker's reader takes it and it is of this kind.
std::optional<WP::WorkerMessage> readAs (Kind kind, const juce::ValueTree& tree)
{
    // A message the reader refuses and a good message of another kind both come back as nothing,
    // so callers that must tell them apart have to call the reader themselves.
    auto message = WP::readWorkerMessage (tree);
    return message && message->kind == kind ? message : std::nullopt;
}

// The one size a picture with pixels may have: the tests below expect a picture one pixel narrower
// or one pixel taller to be refused.
constexpr int width = ThumbnailPicture::thumbnailWidth, height = ThumbnailPicture::thumbnailHeight;

// Puts the frames end to end with nothing between them, as they would lie in a stream socket; only
// the length at the head of each frame tells where the next one starts.
juce::MemoryBlock framesOf (std::initializer_list<juce::ValueTree> messages)
{
    juce::MemoryBlock bytes;

    for (const auto& message : messages)
    {
        const auto frame = WP::encodeFrame (message);
        bytes.append (frame.getData(), frame.getSize());
    }

    return bytes;
}

//==============================================================================
// Trees as JUCE writes them, laid out by hand, for bytes no writer makes.
std::string name (const std::string& text)  { return text + '\0'; }

// JUCE's compressed int is one byte that says how many bytes follow, then those bytes, lowest
// first. So 0 is the single byte 00, 5 is 01 05, and a negative number sets the top bit of the
// first byte.
std::string count (int n)
{
    juce::MemoryOutputStream out;
    out.writeCompressedInt (n);
    return stringOf (out.getMemoryBlock());
}

// JUCE writes a value as a compressed length, a marker byte for its type and then the data. The
// length counts the marker too, so an int64 declares 9 bytes.
std::string value (const juce::var& v)
{
    juce::MemoryOutputStream out;
    v.writeToStream (out);
    return stringOf (out.getMemoryBlock());
}

// The tree alone, as JUCE writes it, without the length that a frame puts before it. Tests cut it
// or add to it and then wrap the result in a frame whose length agrees.
std::string body (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return stringOf (out.getMemoryBlock());
}

// Four bytes of length, lowest first on any machine, then the tree's bytes. The length is always
// the true one, so a case built with this is wrong in its tree and not in its framing; an empty
// string gives a frame that declares 0 bytes.
std::string frame (const std::string& treeBytes)
{
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) treeBytes.size());
    return std::string (reinterpret_cast<const char*> (&length), 4) + treeBytes;
}

// A complete property, name and value, ready to be placed after a property count. It is an int64
// because the reader refuses a token stored as a plain int.
const std::string token = name ("token") + value ((juce::int64) 1);
// A tree ends with its child count, even when it has no children, so each tree laid out by hand
// here needs this byte at its end to be whole.
const std::string noChildren = count (0);

// A tree of the given number of levels, each holding the next as its child.
std::string nestedTrees (int levels)
{
    // Built from the outside in: each outer level has no properties and announces one child, and
    // the last announces none. Three outer levels and the innermost make the four that still pass.
    // A loop rather than recursion lets the test ask for 100,000 levels.
    std::string bytes;

    for (int i = 1; i < levels; ++i)
        bytes += name ("log") + count (0) + count (1);

    return bytes + name ("log") + count (0) + noChildren;
}

// A log whose text is an array inside an array ... of the given depth.
std::string nestedArrays (int levels)
{
    // A length of 0 is how JUCE writes a value that holds nothing; it is the innermost element, so
    // a depth of 0 would give a log whose text is empty of any type.
    auto inner = count (0);

    for (int i = 0; i < levels; ++i)
    {
        // Each round wraps the value so far in an array of one element. The length must count the
        // type marker as well, hence the 1 added: the first round has elements 01 01 00, three
        // bytes, and so declares 4. Growing from the inside is needed because an outer length
        // depends on all that it holds.
        const auto elements = count (1) + inner;
        inner = count (1 + (int) elements.size()) + '\x07' + elements;
    }

    return name ("log") + count (2) + token + name ("text") + inner + noChildren;
}

// A log line whose text is the given bytes, written as a string value.
std::string logWithTextBytes (const std::string& text)
{
    // The 2 added to the length stands for the type marker and the closing NUL, so a text of 3
    // bytes declares 5. The size comes from the string object, which lets a text with a NUL inside
    // it pass through here whole.
    return name ("log") + count (2) + token + name ("text") + count ((int) text.size() + 2) + '\x05' + text + '\0'
           + noChildren;
}

// A log with `children` children, each with `properties` properties of
// different names (at most 8) and no value.
std::string wideTree (int children, int properties)
{
    // The names are distinct because a property given twice is refused on its own account, which
    // would hide the limit under test. Each one is known to the protocol for the same reason.
    const char* names[] = { "token", "step", "text", "width", "height", "pixels", "failure", "state" };
    std::string child = name ("log") + count (properties);

    for (int i = 0; i < properties; ++i)
        child += name (names[i]) + count (0);

    std::string bytes = name ("log") + count (0) + count (children);

    for (int i = 0; i < children; ++i)
        bytes += child + noChildren;

    return bytes;
}

// Makes messages that the protocol's own make functions would not produce, with types and
// properties chosen freely. The null argument to setProperty means that no undo manager records
// the change.
juce::ValueTree tree (const char* type, std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree message (type);

    for (const auto& [id, v] : properties)
        message.setProperty (id, v, nullptr);

    return message;
}

// The number of pixel bytes is given apart from the width and height so that a case can let them
// disagree, and the sizes are vars so that one can be passed as text. The pixels are all zero;
// only their number matters here.
juce::ValueTree picture (const juce::var& w, const juce::var& h, size_t pixelBytes)
{
    return tree ("picture", { { "token", (juce::int64) 1 }, { "width", w }, { "height", h },
                              { "pixels", juce::MemoryBlock (pixelBytes, true) } });
}

// Takes the same path as the tool: frame decoder first, strict reader second. Only the first frame
// is read, and nothing comes back whether the decoder or the reader was the one to say no.
std::optional<WP::WorkerMessage> decodeOne (const juce::MemoryBlock& bytes)
{
    WP::FrameDecoder decoder (WP::maxFrameBytesFromWorker);
    decoder.append (bytes.getData(), bytes.getSize());
    const auto message = decoder.next();
    return message ? WP::readWorkerMessage (*message) : std::nullopt;
}
}

//==============================================================================
// However the bytes are cut up on their way, the messages come out whole and
// in order, each once, and the decoder holds only what it has not handed out.
TEST (WorkerProtocol, FramesSurviveAnyCuts)
{
    const auto bytes = framesOf ({ WP::makeLog (7, "first"), WP::makeStep (7, PluginStep::creatingEditor),
                                   WP::makeFinished (7, StepResult::failure ("Plugin has no editor")) });

    // Pieces of one byte and of three cut through the four length bytes themselves, 17 cuts inside
    // the messages, and the full size delivers all three frames in a single append.
    for (const size_t piece : { (size_t) 1, (size_t) 3, (size_t) 17, bytes.getSize() })
    {
        SCOPED_TRACE (piece);
        WP::FrameDecoder decoder (WP::maxFrameBytesFromWorker);
        std::vector<juce::ValueTree> received;
        size_t handedOut = 0;

        for (size_t offset = 0; offset < bytes.getSize(); offset += piece)
        {
            // The last piece is usually shorter; without the limit the append would read past the
            // end of the block.
            const auto size = juce::jmin (piece, bytes.getSize() - offset);
            decoder.append (static_cast<const char*> (bytes.getData()) + offset, size);

            // One append can complete several frames, so the decoder is asked until it has nothing
            // more. Asking once would leave two messages waiting when all the bytes arrive
            // together.
            while (auto message = decoder.next())
            {
                received.push_back (*message);
                // The decoder does not say how long a frame was, so the message is encoded again
                // to find out. This holds because a decoded tree encodes to the same number of
                // bytes it came from.
                handedOut += WP::encodeFrame (*message).getSize();
            }

            // What was put in less what came out must still be in the buffer. With pieces of 17
            // the first append completes no frame, so 17 bytes are expected.
            EXPECT_EQ (decoder.getBufferedBytes(), offset + size - handedOut);
        }

        ASSERT_EQ (received.size(), 3u);
        EXPECT_EQ (readAs (Kind::log, received[0]).value().text, "first");
        EXPECT_EQ (readAs (Kind::step, received[1]).value().step, PluginStep::creatingEditor);
        EXPECT_EQ (testing_support::failureOf (readAs (Kind::finished, received[2]).value().result), "Plugin has no editor");
        EXPECT_EQ (WP::getToken (received[2]), 7u);
        EXPECT_FALSE (decoder.isBroken());
        EXPECT_EQ (decoder.getBufferedBytes(), 0u);
    }
}

// Bytes that JUCE's reader would trust into a crash, minutes of looping or
// gigabytes of memory, and bytes that are no tree as JUCE writes one: each
// ends the stream before JUCE reads them, and nothing after them is read.
TEST (WorkerProtocol, WhatIsNoSafeFrameBreaksTheStream)
{
    // A log that is valid by itself, so that one byte added to it or taken from it is the only
    // thing wrong in the cases made from it.
    const auto goodLog = body (WP::makeLog (1, "line"));
    // Most rows break one rule in an otherwise proper frame, so a check that goes missing shows up
    // under its own name. The pairs to keep in step with the limits are 5 levels of trees against
    // the 4 allowed below, 4 of arrays against 3, and 33 children against 32. The row with 32
    // children of 8 properties stays within the child limit and is refused for its 256 properties
    // in all. Literals with a NUL inside are given their length, since they would otherwise end at
    // it.
    const struct { const char* name; std::string frame; } cases[] = {
        { "length over the limit",          std::string ("\xff\xff\xff\x7f", 4) + "x" },
        { "empty",                          frame ("") },
        { "100,000 levels of trees",        frame (nestedTrees (100000)) },
        { "a level of trees too many",      frame (nestedTrees (5)) },
        { "10,000 levels of arrays",        frame (nestedArrays (10000)) },
        { "a level of arrays too many",     frame (nestedArrays (4)) },
        { "children beyond the frame",      frame (name ("log") + count (0) + count (0x7fffffff)) },
        { "one child more than there is",   frame (name ("log") + count (0) + count (2) + nestedTrees (1)) },
        { "properties beyond the frame",    frame (name ("log") + count (1000000) + token + noChildren) },
        { "array elements beyond it",       frame (name ("log") + count (2) + token + name ("text") + count (6) + '\x07'
                                                   + count (0x7fffffff) + noChildren) },
        { "too many children",              frame (wideTree (33, 0)) },
        { "too many items in all",          frame (wideTree (32, 8)) },
        { "a huge declared binary",         frame (name ("picture") + count (2) + token + name ("pixels") + count (0x7fffffff)
                                                   + '\x08' + "abcd" + noChildren) },
        { "a huge declared string",         frame (name ("log") + count (2) + token + name ("text") + count (0x7fffffff)
                                                   + '\x05' + name ("abc") + noChildren) },
        { "a string without its end",       frame (name ("log") + count (2) + token + name ("text") + count (4) + '\x05' + "abc"
                                                   + noChildren) },
        { "invalid UTF-8 in a log line",    frame (logWithTextBytes ("bad \xff byte")) },
        { "an overlong form",               frame (logWithTextBytes ("\xc0\xaf")) },
        { "a surrogate",                    frame (logWithTextBytes ("\xed\xa0\x80")) },
        { "a NUL inside text",              frame (logWithTextBytes (std::string ("a\0b", 3))) },
        { "an int that says it is longer",  frame (name ("step") + count (2) + token + name ("step") + count (9) + '\x01'
                                                   + std::string (8, '\0') + noChildren) },
        { "an unknown kind of value",       frame (name ("alive") + count (2) + token + name ("text") + count (2) + std::string ("\x0a\x00", 2)
                                                   + noChildren) },
        { "a count of five bytes",          frame (name ("log") + count (0) + std::string ("\x05\x01\0\0\0\0", 6)) },
        { "a negative count",               frame (name ("log") + count (0) + count (-1)) },
        { "a count past the largest int",   frame (name ("log") + count (0) + std::string ("\x04\xff\xff\xff\xff", 5)) },
        { "a count with a needless byte",   frame (name ("log") + count (0) + std::string ("\x02\x00\x00", 3)) },
        { "an unknown type",                frame (name ("evil") + count (0) + noChildren) },
        { "a property twice",               frame (name ("alive") + count (2) + token + token + noChildren) },
        { "an unknown property",            frame (name ("alive") + count (2) + token + name ("evil") + value (1) + noChildren) },
        { "no type (a null tree)",          frame (name ("") + count (0) + noChildren) },
        { "bytes after the tree",           frame (goodLog + "x") },
        { "a tree cut by its length",       frame (goodLog.substr (0, goodLog.size() - 1)) },
        { "a tree cut in its type",         frame ("lo") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WP::FrameDecoder decoder (WP::maxFrameBytesFromWorker);
        decoder.append (c.frame.data(), c.frame.size());
        // A perfectly good frame follows the bad one in the same buffer. After a length or a tree
        // that is wrong there is no telling where the next frame begins, so the decoder must not
        // look for it.
        const auto good = framesOf ({ WP::makeLog (1, "after") });
        decoder.append (good.getData(), good.getSize());

        EXPECT_FALSE (decoder.next().has_value());
        EXPECT_TRUE (decoder.isBroken());
        // The second call is the one that would find the good frame if the decoder dropped the bad
        // one and went on; being broken has to last.
        EXPECT_FALSE (decoder.next().has_value());
    }

    // The bounds themselves: the deepest and widest trees that still pass.
    for (const auto& allowed : { nestedTrees (4), nestedArrays (3), wideTree (32, 0), wideTree (31, 7) })
        EXPECT_TRUE (WP::isSafeTreeData (allowed.data(), allowed.size()));
}

// Each direction has its own limit: a frame that declares one byte over it
// breaks the stream at once, without waiting for (or buffering) its bytes;
// one at the limit is waited for.
TEST (WorkerProtocol, EachDirectionHasItsOwnFrameLimit)
{
    for (const auto limit : { WP::maxFrameBytesFromWorker, WP::maxFrameBytesToWorker })
    {
        // The limit itself is allowed and one more is not, which catches a comparison that is off
        // by one in either direction.
        for (const auto declared : { limit, limit + 1 })
        {
            SCOPED_TRACE (juce::String (limit) + " " + juce::String (declared));
            WP::FrameDecoder decoder (limit);
            const auto length = juce::ByteOrder::swapIfBigEndian (declared);
            decoder.append (&length, sizeof (length));
            // Three bytes are far fewer than were declared. No message can come out in either
            // case, so only isBroken tells a frame that is still awaited from one that was
            // refused.
            decoder.append ("abc", 3);

            EXPECT_FALSE (decoder.next().has_value());
            EXPECT_EQ (decoder.isBroken(), declared > limit);
        }
    }

    // The largest real message fits the worker's limit.
    const juce::Image thumbnail (juce::Image::ARGB, width, height, true);
    // With 600 x 300 pixels of 4 bytes the picture alone takes 720,000 bytes, and the frame adds
    // names, sizes and the token. Whoever enlarges the thumbnail has to see that this still fits.
    EXPECT_LE (WP::encodeFrame (WP::makePicture (1, thumbnail)).getSize(), (size_t) WP::maxFrameBytesFromWorker);
    // The text is 100,000 characters of three bytes each, 300,000 in all, and makeLog cuts it
    // before it is framed. Characters of several bytes show that the cut goes by bytes and not by
    // characters.
    EXPECT_LE (WP::encodeFrame (WP::makeLog (1, juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac")), 100000))).getSize(),
               (size_t) WP::maxFrameBytesFromWorker);
}

// A message is read only when it is exactly one that a worker sends.
TEST (WorkerProtocol, OnlyTheMessagesAWorkerSendsAreRead)
{
    // The byte count of a correct picture, 600 x 300 x 4 = 720,000; the rows below go one pixel, 4
    // bytes, to either side of it.
    const auto pixels = (size_t) width * (size_t) height * 4;
    // Typed as int64 on purpose: with a plain int each row would be refused for its token, and the
    // fault it is meant to show would go untested.
    const juce::var tokenValue ((juce::int64) 1);
    // These trees go straight to the reader, without a frame, so it has to refuse them by its own
    // checks. In the rows with a wrong size the pixel bytes match that size, for example 599 x 300
    // x 4 = 718,800, which leaves the size as the only reason to refuse. The reader does not
    // convert between types either: a width given as text and a step given as 2.0 are both wrong,
    // though their values would fit.
    const struct { const char* name; juce::ValueTree message; } cases[] = {
        { "picture 599 x 300",            picture (width - 1, height, (size_t) (width - 1) * (size_t) height * 4) },
        { "picture 600 x 301",            picture (width, height + 1, (size_t) width * (size_t) (height + 1) * 4) },
        { "picture 65536 x 1",            picture (65536, 1, 65536 * 4) },
        { "pixels one short",             picture (width, height, pixels - 4) },
        { "pixels one over",              picture (width, height, pixels + 4) },
        { "width as text",                picture ("600", height, pixels) },
        { "size without pixels",          tree ("picture", { { "token", tokenValue }, { "width", width }, { "height", height } }) },
        { "pixels as text",               tree ("picture", { { "token", tokenValue }, { "width", width }, { "height", height },
                                                             { "pixels", "x" } }) },
        { "a picture with more",          picture (width, height, pixels).setProperty ("text", "x", nullptr) },
        { "a lone surrogate in a line",   tree ("log", { { "token", tokenValue }, { "text", juce::String::charToString (0xd800) } }) },
        { "a line as a number",           tree ("log", { { "token", tokenValue }, { "text", 3 } }) },
        { "a log without text",           tree ("log", { { "token", tokenValue } }) },
        { "a failure as a number",        tree ("finished", { { "token", tokenValue }, { "failure", 3 } }) },
        { "step -1",                      tree ("step", { { "token", tokenValue }, { "step", -1 } }) },
        { "step past the last",           tree ("step", { { "token", tokenValue }, { "step", (int) PluginStep::beingTornDown + 1 } }) },
        { "step as a double",             tree ("step", { { "token", tokenValue }, { "step", 2.0 } }) },
        { "an unknown type",              tree ("evil", { { "token", tokenValue } }) },
        { "a job (the tool's message)",   WP::makeJob (1, { "/p/A.vst3", "A", false, {} }) },
        { "an unknown property",          tree ("alive", { { "token", tokenValue }, { "evil", 1 } }) },
        { "a token as an int",            tree ("alive", { { "token", 1 } }) },
        { "no token",                     tree ("alive", {}) },
        { "a child",                      juce::ValueTree ("alive", { { "token", tokenValue } }, { juce::ValueTree ("alive") }) },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (WP::readWorkerMessage (c.message).has_value()) << c.name;
}

// Text over maxTextBytes is cut, never refused, and never inside a character.
TEST (WorkerProtocol, LongTextIsCutOnACharacterBoundary)
{
    const auto a = [] (int n) { return juce::String::repeatedString ("a", n); };
    // One character of three bytes in UTF-8 and one of four, so that the limit can fall at
    // different places inside a character.
    const juce::String euro (juce::CharPointer_UTF8 ("\xe2\x82\xac")), face (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80"));
    // A character that does not fit is dropped whole along with all that follows: after the euro
    // sign across the limit, the b is not pulled forward into the free byte. In the last row the
    // leading a shifts the four-byte characters off the limit: 1 + 1023 x 4 = 4093 bytes are kept,
    // as one more character would make 4097.
    const struct { const char* name; juce::String text; juce::String expected; } cases[] = {
        { "exactly the limit",             a (WP::maxTextBytes),                        a (WP::maxTextBytes) },
        { "one byte over",                 a (WP::maxTextBytes + 1),                    a (WP::maxTextBytes) },
        { "a character across the limit",  a (WP::maxTextBytes - 1) + euro + "b",       a (WP::maxTextBytes - 1) },
        { "a character ending on it",      a (WP::maxTextBytes - 3) + euro + "b",       a (WP::maxTextBytes - 3) + euro },
        { "four-byte characters",          "a" + juce::String::repeatedString (face, 1100),
                                           "a" + juce::String::repeatedString (face, 1023) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built by hand because makeLog would cut the text first, and then the reader's own cut
        // would never be put to the test.
        const auto received = WP::readWorkerMessage (tree ("log", { { "token", (juce::int64) 1 }, { "text", c.text } }));
        ASSERT_TRUE (received.has_value());
        EXPECT_EQ (received->text, c.expected);

        // The failure text of a finished message has the same limit and the same cut as a log
        // line.
        const auto failure = WP::readWorkerMessage (tree ("finished", { { "token", (juce::int64) 1 }, { "failure", c.text } }));
        ASSERT_TRUE (failure.has_value());
        EXPECT_EQ (testing_support::failureOf (failure->result), c.expected);

        // The worker cuts it as it sends it, so its frame always fits.
        EXPECT_EQ (decodeOne (framesOf ({ WP::makeLog (1, c.text) }))->text, c.expected);
    }
}

// Every message a worker sends comes through the decoder and the strict
// reader as it was made; text that is no UTF-8 in the worker is mended
// before it is sent rather than broken on arrival.
TEST (WorkerProtocol, EveryRealMessageRoundTrips)
{
    // An image without alpha, cleared to black, with one marked pixel in each of two opposite
    // corners; a picture that is flipped, shifted or has its colour channels swapped would show in
    // them.
    juce::Image thumbnail (juce::Image::RGB, width, height, true);
    thumbnail.setPixelAt (0, 0, juce::Colours::red);
    thumbnail.setPixelAt (width - 1, height - 1, juce::Colours::blue);
    // The checks below go by position, so a message added here has to go at the end or move their
    // indices. One picture is a null image, and one line holds half of a surrogate pair, which has
    // no valid form in UTF-8.
    const auto bytes = framesOf ({ WP::makeStep (5, PluginStep::showingEditor), WP::makeAlive (5),
                                   WP::makeLog (5, juce::String (juce::CharPointer_UTF8 ("Loaded \xc3\xa9t\xc3\xa9"))),
                                   WP::makeLog (5, "lone " + juce::String::charToString (0xdc00) + " surrogate"),
                                   WP::makePicture (5, thumbnail), WP::makePicture (5, {}),
                                   WP::makeFinished (5, StepResult::done()), WP::makeFinished (5, StepResult::failure ("failed")) });

    WP::FrameDecoder decoder (WP::maxFrameBytesFromWorker);
    decoder.append (bytes.getData(), bytes.getSize());
    std::vector<WP::WorkerMessage> received;

    // A message the reader refuses is left out without a word here, and the loop goes on; the
    // count checked next is what brings such a loss to light.
    while (const auto message = decoder.next())
        if (const auto read = WP::readWorkerMessage (*message))
            received.push_back (*read);

    ASSERT_EQ (received.size(), 8u);
    EXPECT_FALSE (decoder.isBroken());

    for (const auto& message : received)
        EXPECT_EQ (message.token, 5u);

    EXPECT_EQ (received[0].kind, Kind::step);
    EXPECT_EQ (received[0].step, PluginStep::showingEditor);
    EXPECT_EQ (received[1].kind, Kind::alive);
    EXPECT_EQ (received[2].kind, Kind::log);
    EXPECT_EQ (received[2].text, juce::String (juce::CharPointer_UTF8 ("Loaded \xc3\xa9t\xc3\xa9")));
    // The lone surrogate takes three bytes when JUCE writes it as UTF-8, and each of these bytes
    // is replaced by its own U+FFFD, which is why three of them stand in its place.
    EXPECT_EQ (received[3].text, juce::String (juce::CharPointer_UTF8 ("lone \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd surrogate")));

    EXPECT_EQ (received[4].kind, Kind::picture);
    // Fatal, because the pixels read next are only meaningful when the picture has the size that
    // was sent.
    ASSERT_EQ (received[4].picture.getBounds(), thumbnail.getBounds());
    EXPECT_EQ (received[4].picture.getPixelAt (0, 0), juce::Colours::red);
    EXPECT_EQ (received[4].picture.getPixelAt (width - 1, height - 1), juce::Colours::blue);
    // A pixel nobody painted: opaque black is what a cleared image without alpha holds, so this
    // also shows that it does not arrive transparent.
    EXPECT_EQ (received[4].picture.getPixelAt (width / 2, height / 2), juce::Colours::black);
    EXPECT_EQ (received[5].kind, Kind::picture);
    // A worker with no picture to show still sends the message; it arrives as a picture whose
    // image is not valid, and not as a refused message.
    EXPECT_FALSE (received[5].picture.isValid());

    EXPECT_EQ (received[6].kind, Kind::finished);
    EXPECT_TRUE (received[6].result);
    EXPECT_EQ (testing_support::failureOf (received[7].result), "failed");
}

// A job and a picture arrive as they were sent; a message of one kind is
// never read as another.
TEST (WorkerProtocol, JobsAndPicturesRoundTrip)
{
    // The size is given because the state starts with a NUL: 2 bytes, the 5 of the word and a last
    // one make 8. That last byte is not valid UTF-8, so the state only survives if it travels as
    // binary and not as text.
    const juce::MemoryBlock state ("\0\x01state\xff", 8);
    // The entries are XML inside a string, with an escaped ampersand and quotes, and must come
    // back letter for letter rather than parsed and written anew.
    const juce::String entries ("<KNOWNPLUGINS><PLUGIN name=\"A &amp; B\" file=\"/p/A.vst3\"/></KNOWNPLUGINS>");
    // The area to keep clear starts at x = -20, since a screen position may be negative and its
    // sign has to survive the trip.
    const auto job = WP::readJob (WP::makeJob (3, { "/p/A.vst3", "A", true, state, entries, { -20, 240, 1100, 600 } }));
    ASSERT_TRUE (job.has_value());
    EXPECT_EQ (job->pluginPath, "/p/A.vst3");
    EXPECT_EQ (job->pluginName, "A");
    EXPECT_TRUE (job->lookupByName);
    EXPECT_EQ (job->pluginState, state);
    EXPECT_EQ (job->cachedPlugins, entries);
    EXPECT_EQ (job->keepClear, (ScreenArea { -20, 240, 1100, 600 }));

    // A job with a state of several MB and a whole cache of 5,000 entries
    // (a look-up that could consult them all) passes the worker's side's
    // decoder.
    juce::MemoryBlock bigState (5 * 1024 * 1024, true);

    // Written to a stream: a juce::String grown a piece at a time is copied
    // whole at every append, which takes minutes under the sanitizers.
    juce::MemoryOutputStream cacheText;
    cacheText << "<KNOWNPLUGINS>";

    for (int i = 0; i < 5000; ++i)
        cacheText << "<PLUGIN name=\"Plugin " << i << "\" format=\"VST3\" manufacturer=\"Maker\" file=\"/usr/lib/vst3/Plugin"
                  << i << ".vst3\" fileTime=\"18c2f1e0a00\" infoUpdateTime=\"18c2f1e0a00\" uniqueId=\"" << juce::String::toHexString (i)
                  << "\" isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\"/>";

    cacheText << "</KNOWNPLUGINS>";
    const auto bigCache = cacheText.toString();
    const auto frame = WP::encodeFrame (WP::makeJob (4, { "/p/B.vst3", "B", false, bigState, bigCache }));
    // The decoder gets the limit for frames to the worker, as a job travels that way. The state
    // alone is 5,242,880 bytes, and the cache text comes on top of it.
    WP::FrameDecoder workerSide (WP::maxFrameBytesToWorker);
    workerSide.append (frame.getData(), frame.getSize());
    const auto bigJob = workerSide.next();
    ASSERT_TRUE (bigJob.has_value());
    EXPECT_EQ (WP::readJob (*bigJob)->pluginState, bigState);
    EXPECT_EQ (WP::readJob (*bigJob)->cachedPlugins, bigCache);

    // The size is written out as 600 x 300 and has to equal the thumbnail's size, because the
    // reader takes no other.
    juce::Image picture (juce::Image::RGB, 600, 300, true);
    picture.setPixelAt (0, 0, juce::Colours::red);
    picture.setPixelAt (599, 299, juce::Colours::blue);
    const auto message = readAs (Kind::picture, WP::makePicture (3, picture));
    ASSERT_TRUE (message.has_value() && message->picture.isValid());
    const auto* received = &message->picture;
    EXPECT_EQ (received->getBounds(), picture.getBounds());
    EXPECT_EQ (received->getPixelAt (0, 0), juce::Colours::red);
    EXPECT_EQ (received->getPixelAt (599, 299), juce::Colours::blue);
    EXPECT_EQ (received->getPixelAt (300, 150), juce::Colours::black);

    // A preset without a saved state (found by the sanitizers: copying the
    // empty block handed memcpy a null pointer, and the worker died).
    const auto stateless = WP::readJob (WP::makeJob (4, { "/p/B.vst3", {}, false, {} }));
    // The fields left out of the job must read back as empty; an absent state, cache or area is no
    // reason to refuse it.
    ASSERT_TRUE (stateless.has_value());
    EXPECT_TRUE (stateless->pluginState.isEmpty());
    EXPECT_TRUE (stateless->cachedPlugins.isEmpty());
    EXPECT_TRUE (stateless->keepClear.isEmpty());

    const auto nothing = readAs (Kind::picture, WP::makePicture (3, {}));
    ASSERT_TRUE (nothing.has_value());
    EXPECT_FALSE (nothing->picture.isValid());

    EXPECT_TRUE (readAs (Kind::finished, WP::makeFinished (3, StepResult::done())).value().result);
    // Each reader has to turn away the other direction's messages: a log is no job here, as a job
    // is no worker message in the table of refused ones above.
    EXPECT_FALSE (WP::readJob (WP::makeLog (3, "x")).has_value());
    EXPECT_FALSE (readAs (Kind::finished, WP::makeStep (3, PluginStep::beingCreated)).has_value());
    EXPECT_FALSE (readAs (Kind::step, WP::makeLog (3, "x")).has_value());
}

// Only the worker's own command line starts a worker (and gets past the
// single-instance check).
TEST (WorkerProcess, WorkerArguments)
{
    // Only three arguments, or five that end in --settle fixed, make a worker. Numbers must be
    // digits throughout, above 0 and within an int: 2147483647 passes and one more does not. The
    // value 4294967299 is 2 to the power 32 plus 3, so it would pass for socket 3 if only its low
    // 32 bits were kept. Leading zeros do no harm.
    const struct { juce::StringArray arguments; bool isWorker; } cases[] = {
        { { "--verrin-worker", "3", "1234" },        true },
        { { "--verrin-worker", "3" },                false },
        { { "--verrin-worker", "3", "1234", "x" },   false },
        { { "--verrin-worker", "3", "1234", "--settle", "fixed" }, true },
        { { "--verrin-worker", "3", "1234", "--settle", "still" }, false },   // the default is never passed
        { { "--verrin-worker", "3", "1234", "--settle" },          false },
        { { "--verrin-worker", "3", "1234", "--other", "fixed" },  false },
        { { "--verrin-worker", "-3", "1234" },       false },
        { { "--verrin-worker", "3", "" },            false },
        { { "--verrin-worker", "0", "1234" },        false },
        { { "--verrin-worker", "3", "2147483647" },  true },
        { { "--verrin-worker", "3", "2147483648" },  false }, // read as -2147483648 by getIntValue
        { { "--verrin-worker", "4294967299", "1234" }, false }, // read as 3 by getIntValue
        { { "--verrin-worker", "3", "99999999999999999999999" }, false },
        { { "--verrin-worker", "3", "0001234" },     true },
        { { "--other", "3", "1234" },                false },
        { {},                                        false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseWorkerArguments (c.arguments).has_value(), c.isWorker) << c.arguments.joinIntoString (" ");

    // The numbers have to land in the right fields, the socket first and the parent's process id
    // second, and without --settle the mode is the default.
    const auto parsed = parseWorkerArguments ({ "--verrin-worker", "3", "1234" });
    EXPECT_EQ (parsed->socketFd, 3);
    EXPECT_EQ (parsed->parentPid, 1234);
    EXPECT_EQ (parsed->settle, SettleMode::untilStill);
    EXPECT_EQ (parseWorkerArguments ({ "--verrin-worker", "3", "1234", "--settle", "fixed" })->settle, SettleMode::fixed);
}

// Either source is enough by itself. The variable set to 0 counts as not set, and an option the
// function does not know changes nothing.
TEST (WorkerProcess, InProcessModeIsChosenByOptionOrVariable)
{
    EXPECT_FALSE (shouldRunPluginsInProcess ({}, {}));
    EXPECT_FALSE (shouldRunPluginsInProcess ({ "--other" }, "0"));
    EXPECT_TRUE (shouldRunPluginsInProcess ({ "--in-process" }, {}));
    EXPECT_TRUE (shouldRunPluginsInProcess ({}, "1"));
}
