/*
 * Writes preset files into a temporary home, loads them with PresetLoader::loadPreset and checks
 * the PresetInfo that comes back, for good, missing, unreadable and damaged files. The functions
 * that judge and decode a saved state's text are also tested directly, with short strings whose
 * counts can be worked out by hand. That text is a byte count, a "." and 6-bit characters, with or
 * without one more field in front, and most state tests turn on telling these two layouts apart.
 * Each test that needs files has a home of its own, so the tests can run in any order.
 */
#include "run/PresetLoader.h"
#include "files/HostTextFile.h"
#include "TestSupport.h"
#include "Bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using testing_support::writeBytes;

namespace
{
// What a valid preset without a saved state should load as. The tables fill it by position, so the
// two flags at the end must stay in this order: a swap would still compile.
struct ExpectedInfo
{
    juce::String pluginPath;
    juce::String pluginName;
    juce::String presetName;
    bool isWaveShell;
    bool lookupByName;
};

void expectInfo (const PresetLoader::PresetInfo& info, const ExpectedInfo& expected)
{
    EXPECT_TRUE (info.isValid);
    EXPECT_EQ (info.errorMessage, juce::String());
    EXPECT_EQ (info.pluginPath, expected.pluginPath);
    EXPECT_EQ (info.pluginName, expected.pluginName);
    EXPECT_EQ (info.presetName, expected.presetName);
    EXPECT_EQ (info.isWaveShell, expected.isWaveShell);
    EXPECT_EQ (info.lookupByName, expected.lookupByName);
    EXPECT_TRUE (info.pluginState.isEmpty());
}

juce::MemoryBlock randomState (int size, juce::int64 seed)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random random (seed);
    juce::MemoryBlock block ((size_t) size);

    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = (char) random.nextInt (256);

    return block;
}

// A state whose encoded characters begin with a digit and a ".", so its encoding
// reads "<n>.<digit>.<...>": the part after the first "." looks like a count too.
juce::MemoryBlock stateEncodingAsDigitAndDot (int size)
{
    // Two bytes are overwritten, so size must be at least 2. 58 is below 64, which leaves the top
    // two bits of the first byte zero; with the low four bits of the second cleared, the next
    // 6-bit character is zero, a ".".
    auto block = randomState (size, 7);
    block[0] = (char) 58; // 6 bits of "5" and the first 2 bits of "."
    block[1] = (char) (block[1] & ~0x0f); // the rest of "."
    return block;
}
}

TEST (PresetLoader, ReadsPluginReferences)
{
    testing_support::TempHome home;
    home.home().getChildFile ("Chorus.component").createDirectory();

    struct Case
    {
        const char* name;
        const char* fileName;
        const char* content; // nullptr: nothing written
        ExpectedInfo expected;
    };

    // Without a path the plug-in is looked up by name: the pluginName attribute if there is one,
    // otherwise the file's base name. "Bright Room.xml" thus gives "Room Reverb", while
    // "Warm.preset" gives "Warm". With a path, a missing name stays empty, as for "Shell.xml".
    // Attributes count only in their exact case and only on the document element, but Waves paths
    // are recognised in any case.
    const Case cases[] {
        { "plug-in bundle folder", "Chorus.component", nullptr, { "", "Chorus", "Chorus", false, true } },
        { "missing file", "Gone Preset.vrnhp", nullptr, { "", "Gone Preset", "Gone Preset", false, true } },
        { "path and name", "Hall.xml", "<preset pluginPath=\"/vst3/Hall.vst3\" pluginName=\"Hall\"/>",
          { "/vst3/Hall.vst3", "Hall", "Hall", false, false } },
        { "name without path", "Bright Room.xml", "<preset pluginName=\"Room Reverb\"/>", { "", "Room Reverb", "Bright Room", false, true } },
        { "neither path nor name", "Warm.preset", "<preset memoryBlock=\"\"/>", { "", "Warm", "Warm", false, true } },
        { "Waves in capitals", "CLA.xml", "<preset pluginPath=\"/Plug-Ins/WAVES/CLA-76.vst3\" pluginName=\"CLA-76\"/>",
          { "/Plug-Ins/WAVES/CLA-76.vst3", "CLA-76", "CLA", true, false } },
        { "WaveShell without a name", "Shell.xml", "<preset pluginPath=\"/vst3/waveshell1-vst3 14.0.vst3\"/>",
          { "/vst3/waveshell1-vst3 14.0.vst3", "", "Shell", true, false } },
        { "values as child elements", "Children.xml",
          "<preset><pluginPath>/vst3/Hall.vst3</pluginPath><pluginName>Hall</pluginName></preset>",
          { "", "Children", "Children", false, true } },
        { "attribute names in other case", "Cased.xml", "<preset PluginPath=\"/vst3/Hall.vst3\" PLUGINNAME=\"Hall\"/>",
          { "", "Cased", "Cased", false, true } },
        { "any document element name", "Other.xml", "<VerrinPresetV2 pluginPath=\"/vst3/Plate.vst3\"><state/></VerrinPresetV2>",
          { "/vst3/Plate.vst3", "", "Other", false, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home.home().getChildFile (c.fileName);

        if (c.content != nullptr)
            home.write (c.fileName, c.content);

        expectInfo (PresetLoader::loadPreset (file), c.expected);
    }

    // Only a path where nothing is is a missing preset file.
    EXPECT_TRUE (PresetLoader::loadPreset (home.home().getChildFile ("Gone Preset.vrnhp")).fileMissing);
    // Relies on the folder made at the start, and the next check on the Hall.xml written by the
    // loop, so both must come after them.
    EXPECT_FALSE (PresetLoader::loadPreset (home.home().getChildFile ("Chorus.component")).fileMissing);
    EXPECT_FALSE (PresetLoader::loadPreset (home.home().getChildFile ("Hall.xml")).fileMissing);
}

// The forms of text that JUCE's own reader takes: UTF-16 after its byte order
// mark, and NULs after the document.
TEST (PresetLoader, ReadsPresetsInEveryTextForm)
{
    testing_support::TempHome home;
    const std::string preset = "<preset pluginPath=\"/vst3/Hall.vst3\" pluginName=\"Hall\"/>";

    // Puts a zero byte beside each character, so "<" becomes 00 3C or 3C 00. This is right only
    // while the preset text is plain ASCII.
    const auto utf16 = [&preset] (bool bigEndian)
    {
        std::string bytes (bigEndian ? "\xfe\xff" : "\xff\xfe");

        for (const auto c : preset)
            bytes += bigEndian ? std::string { '\0', c } : std::string { c, '\0' };

        return bytes;
    };

    const struct { const char* name; std::string bytes; } cases[] = {
        { "UTF-16 LE",            utf16 (false) },
        { "UTF-16 BE",            utf16 (true) },
        { "NULs after the text",  preset + std::string (4, '\0') },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home.home().getChildFile ("Hall Preset.xml");
        // The size is passed along because these bytes contain NULs, at which a C string would
        // end.
        ASSERT_TRUE (writeBytes (file, juce::MemoryBlock (c.bytes.data(), c.bytes.size())));
        expectInfo (PresetLoader::loadPreset (file), { "/vst3/Hall.vst3", "Hall", "Hall Preset", false, false });
    }
}

TEST (PresetLoader, UnparsableFilesAreInvalid)
{
    testing_support::TempHome home;

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool isUtf8Text;
    };

    const auto text = [] (const char* s) { return juce::MemoryBlock (s, std::strlen (s)); };
    const auto preset = juce::String ("<preset pluginPath=\"/vst3/Hall.vst3\" memoryBlock=\"1.4.bAWZBRE\"/>");
    // Appends raw bytes rather than a juce::String, since the tails are deliberately not valid
    // UTF-8.
    const auto presetThen = [&preset] (const char* tail)
    {
        juce::MemoryBlock block (preset.toRawUTF8(), preset.getNumBytesAsUTF8());
        block.append (tail, std::strlen (tail));
        return block;
    };

    // One bad byte refuses the whole file, even after the closing tag, where the document is
    // already complete. 0xE9 opens a three-byte sequence in UTF-8, so the quote after it cannot be
    // a continuation byte.
    const Case cases[] {
        { "empty file", {}, true },
        { "truncated", text ("<?xml version=\"1.0\"?>\n<preset pluginPath=\"/vst3/Hall.vst3\" pluginName=\"Ha"), true },
        { "not XML", text ("pluginPath=/vst3/Hall.vst3"), true },
        { "Latin-1 text before a quote", text ("<preset pluginName=\"Caf\xe9\" pluginPath=\"/vst3/Hall.vst3\"/>"), false },
        { "a lone 0xFF", text ("\xff"), false },
        { "valid preset, then a lone 0xFF", presetThen ("\xff"), false },
        { "valid preset ending in a cut-off sequence", presetThen ("\xf0\x9f\x8e"), false },
        { "cut-off sequence in the state", text ("<preset pluginPath=\"/vst3/Hall.vst3\" memoryBlock=\"1.4.bAWZ\xc3\"/>"), false },
    };

    // Whole, the preset is fine.
    ASSERT_TRUE (PresetLoader::loadPreset (home.write ("Whole.xml", preset)).isValid);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home.home().getChildFile ("Broken.xml");
        ASSERT_TRUE (writeBytes (file, c.bytes));

        const auto info = PresetLoader::loadPreset (file);
        EXPECT_FALSE (info.isValid);

        // For valid text only the prefix is compared, as the rest is the reason the parsing
        // failed.
        if (c.isUtf8Text)
            EXPECT_TRUE (info.errorMessage.startsWith ("Failed to parse XML: ")) << info.errorMessage;
        else
            EXPECT_EQ (info.errorMessage, "Failed to parse XML: not readable UTF-8 text");

        EXPECT_EQ (info.presetName, "Broken");
        // Unlike a missing file, a broken one does not fall back to a lookup by the file's name.
        EXPECT_FALSE (info.lookupByName);
        EXPECT_TRUE (info.pluginState.isEmpty());
    }
}

// What is no preset file to read is refused with its reason before anything
// is read from it: a pipe or a device would block the reader or never end.
TEST (PresetLoader, ReadsOnlyRegularFilesOfBoundedSize)
{
    testing_support::TempHome home;
    const auto at = [&home] (const char* name) { return home.home().getChildFile (name); };
    const auto path = [&at] (const char* name) { return at (name).getFullPathName().toStdString(); };

    ASSERT_EQ (mkfifo (path ("Pipe.xml").c_str(), 0600), 0);
    // The target is relative to the link's own folder, so it reaches the pipe above. The expected
    // reason is that of the target, not of the link.
    ASSERT_EQ (symlink ("Pipe.xml", path ("LinkToPipe.xml").c_str()), 0);
    ASSERT_EQ (symlink ("/dev/zero", path ("Device.xml").c_str()), 0);
    ASSERT_TRUE (at ("Huge.xml").create());
    // Sets the length to one byte over the limit without writing any data, so the test stays
    // quick. The file must exist first, because truncate does not create it.
    ASSERT_EQ (truncate (path ("Huge.xml").c_str(), maxHostFileBytes + 1), 0);

    const struct { const char* name; const char* reason; } cases[] = {
        { "Pipe.xml",       "it is a pipe" },
        { "LinkToPipe.xml", "it is a pipe" },
        { "Device.xml",     "it is a device" },
        { "Huge.xml",       "it is larger than 256 MB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto info = PresetLoader::loadPreset (at (c.name));
        EXPECT_FALSE (info.isValid);
        EXPECT_EQ (info.errorMessage, "Failed to read the preset file: " + juce::String (c.reason));
        EXPECT_FALSE (info.lookupByName);
    }
}

// The form is strict: digits, a ".", then exactly as many 6-bit characters as the count needs,
// rounded up. One byte is 8 bits and takes 2 characters, so "1.A" and "1.ABC" both fail; 3 bytes
// take exactly 4. The "." is also a state character, which is why "2.+.9" passes. A count too
// large for 64 bits is refused.
TEST (PresetLoader, RecognisesTheDecoderForm)
{
    const struct
    {
        const char* text;
        bool isDecoderForm;
    } cases[] {
        { "0.", true },
        { "1.AB", true },
        { "3.ABCD", true },
        { "2.+.9", true },
        { "01.AB", true },
        { "1.A", false },
        { "1.ABC", false },
        { "1.A!", false },
        { "1.A\xc3\xa9", false },
        { "", false },
        { ".AB", false },
        { "AB", false },
        { "-1.AB", false },
        { "x1.AB", false },
        { "1,AB", false },
        { "99999999999999999999.AB", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isMemoryBlockBase64 (juce::CharPointer_UTF8 (c.text)), c.isDecoderForm) << c.text;

    // Sizes 0 to 5 cover each way the last character can be filled, twice over. The size also
    // serves as the seed.
    for (int size : { 0, 1, 2, 3, 4, 5, 100, 1000 })
        EXPECT_TRUE (isMemoryBlockBase64 (randomState (size, size).toBase64Encoding())) << size;
}

TEST (PresetLoader, ChoosesTheTextToDecode)
{
    // The text after the first "." is taken if it has the decoder form; otherwise the whole value,
    // if that has it; otherwise the leading field is dropped all the same. "4.3.ABCD" fits twice:
    // 3 bytes need the 4 characters of "ABCD", and 4 bytes need the 6 of "3.ABCD".
    const struct
    {
        const char* value;
        const char* decoded;
    } cases[] {
        { "", "" },
        { "VST3.1.AB", "1.AB" }, // one leading field
        { "1.AB", "1.AB" },      // as the encoder writes it
        { "6.5.AAAAAA", "6.5.AAAAAA" }, // "5.AAAAAA" is one character short of 5 bytes
        { "4.3.ABCD", "3.ABCD" },   // fits both layouts: the leading field wins
        { "VST3.garbage", "garbage" },
        { "a.b.c", "b.c" },
        { "garbage", "garbage" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (memoryBlockTextToDecode (juce::CharPointer_UTF8 (c.value)), juce::String (juce::CharPointer_UTF8 (c.decoded))) << c.value;
}

TEST (PresetLoader, RestoresStatesInBothLayouts)
{
    testing_support::TempHome home;

    // 40 bytes encode to 54 characters, here "5." and 52 more. A count of 5 would need 7, so the
    // part after the first "." is not in the decoder form and the whole value must be decoded.
    const auto digitAndDot = stateEncodingAsDigitAndDot (40);
    ASSERT_TRUE (digitAndDot.toBase64Encoding().startsWith ("40.5.")) << digitAndDot.toBase64Encoding();

    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
    };

    const Case cases[] {
        { "one byte", randomState (1, 1) },
        { "kilobyte", randomState (1024, 2) },
        { "encoding begins with a digit and a dot", digitAndDot },
    };

    const auto writePreset = [&home] (const juce::String& memoryBlock)
    {
        return home.write ("Preset.xml", "<preset pluginPath=\"/vst3/Hall.vst3\" memoryBlock=\"" + memoryBlock + "\"/>");
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto encoded = c.state.toBase64Encoding();

        // "0." in front is a leading field that looks like a count. A count of 0 allows no
        // characters after it, so the field has to be dropped.
        for (const auto& value : { encoded, "VST3." + encoded, "0." + encoded })
        {
            SCOPED_TRACE (value.substring (0, 12));
            const auto info = PresetLoader::loadPreset (writePreset (value));
            EXPECT_TRUE (info.isValid);
            EXPECT_EQ (info.pluginState, c.state);
        }
    }

    // Neither layout: decoded as far as it goes, never reported.
    for (const auto* value : { "", "not base 64", "VST3.AB", "12.ABC" })
    {
        SCOPED_TRACE (value);
        const auto info = PresetLoader::loadPreset (writePreset (value));
        EXPECT_TRUE (info.isValid);
        // The message stays empty even for a damaged state; hasDamagedState, checked in a later
        // test, is what tells it apart.
        EXPECT_EQ (info.errorMessage, juce::String());
        EXPECT_TRUE (info.pluginState.isEmpty());
    }
}

// Looser than the decoder form: the count may be smaller than the text can hold, but not larger.
// "AAAA" holds 24 bits, or 3 bytes, so "1.AAAA" passes, while "4.AB" asks for 4 bytes of 12 bits.
// The count must be digits alone, without sign or space, and huge ones must be refused rather than
// wrap round to a small number.
TEST (PresetLoader, HandsTheDecoderOnlyCountsItsTextCanHold)
{
    const struct
    {
        const char* text;
        bool decodable;
    } cases[] {
        { "AB", true },                       // no count: decodes to nothing
        { "0.", true },
        { "1.AB", true },
        { "3.ABCD", true },
        { "1.AAAA", true },                   // fewer bytes than the text holds: partial
        { "000000000000000000000001.AB", true },
        { "1.A", false },                     // one character holds no whole byte
        { "4.AB", false },
        { "-1.AAAA", false },
        { "+1.AAAA", false },
        { " 1.AAAA", false },
        { "1 .AAAA", false },
        { "1e0.AAAA", false },
        { ".AAAA", false },
        { "...", false },
        { "4294967295.AAAA", false },
        { "2147483647.A", false },
        { "18446744073709551615.AAAA", false },
        { "99999999999999999999999999999999.AAAA", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hasDecodableByteCount (c.text), c.decodable) << c.text;
}

TEST (PresetLoader, DamagedStatesGiveTheDefaultState)
{
    testing_support::TempHome home;

    const auto writePreset = [&home] (const juce::String& memoryBlock)
    {
        return home.write ("Preset.xml", "<preset pluginPath=\"/vst3/Hall.vst3\" memoryBlock=\"" + memoryBlock + "\"/>");
    };

    // The decoder sets the block to its count before it reads a character, so
    // an empty block shows that nothing of the count was allocated.
    for (const auto* value : { "VST3.-1.AAAA", "VST3.4294967295.AAAA", "VST3.2147483647.A", "18446744073709551615.A",
                               "VST3.+3.AAAA", "VST3.-0.AAAA", "VST3. 3.AAAA", "VST3.3 .AAAA", " 3.AAAA", "3 .AAAA",
                               ".", "....", "VST3.", "not base 64", "VST3.AB", "12.ABC" })
    {
        SCOPED_TRACE (value);
        EXPECT_EQ (decodeMemoryBlock (value).getSize(), 0u);

        const auto info = PresetLoader::loadPreset (writePreset (value));
        EXPECT_TRUE (info.isValid);
        EXPECT_EQ (info.errorMessage, juce::String());
        EXPECT_TRUE (info.pluginState.isEmpty());
        // This flag is what makes checkPreset log its warning about the default state, while the
        // preset itself stays valid.
        EXPECT_TRUE (info.hasDamagedState);
    }

    // Good, empty and partial states are kept as they decode.
    const struct
    {
        const char* value;
        size_t size;
    } kept[] {
        { "", 0 },
        { "0.", 0 },
        { "VST3.0.", 0 },
        { "VST3.3.ABCD", 3 },
        { "VST3.1.AAAA", 1 },
        { "VST3.2.AAAA", 2 },
    };

    // "VST3.1.AAAA" has the decoder form neither whole nor after its first ".", so the leading
    // field is dropped. The count then sets the size: 1 byte, although the text could hold 3. An
    // empty value means no state at all and is not damage.
    for (const auto& c : kept)
    {
        SCOPED_TRACE (c.value);
        const auto info = PresetLoader::loadPreset (writePreset (c.value));
        EXPECT_TRUE (info.isValid);
        EXPECT_EQ (info.pluginState.getSize(), c.size);
        EXPECT_FALSE (info.hasDamagedState);
    }
}
