// The record of what a thumbnail shows, inside its JPEG: written, found
// again, and never trusted when read.
#include "capture/PictureRecord.h"
#include "capture/ThumbnailPicture.h"
#include "Bytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testing_support::bytesOf;

namespace
{
// The path holds spaces and quotes, so the text form has to escape them. The thirteen-digit
// numbers do not fit in 32 bits and end in nonzero digits, so cutting or rounding them would break
// the comparisons.
const PictureRecord aRecord { "/home/me/Presets/Big Hall \"1\".xml", { 4711, 1767225600123 },
                              "/usr/lib/vst3/Dragonfly Hall.vst3", 1767000000456, "3.2.1", 1767225700789 };

// Returns a value, so a failed write is reported with EXPECT: gtest's ASSERT macros need a
// function that returns void.
juce::MemoryBlock jpegOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (juce::JPEGImageFormat().writeImageToStream (image, out));
    return out.getMemoryBlock();
}

// A small picture of a single colour, so a pixel read from its middle does not depend on exact
// edges.
juce::MemoryBlock aJpeg()
{
    juce::Image image (juce::Image::RGB, 60, 30, false);
    image.clear (image.getBounds(), juce::Colours::teal);
    return jpegOf (image);
}

// Builds one JPEG segment: 0xFF, the marker, a two-byte length with the high byte first, then the
// payload.
juce::MemoryBlock segment (juce::uint8 marker, const juce::MemoryBlock& payload)
{
    juce::MemoryOutputStream out;
    // The length counts its own two bytes but not the marker's. A payload of 10000 bytes gives
    // 10002, written as 0x27 0x12. Payloads must stay at or below 65533 bytes, as a larger length
    // does not fit in two bytes.
    const auto length = payload.getSize() + 2;
    out.writeByte ((char) 0xFF);
    out.writeByte ((char) marker);
    out.writeByte ((char) (length >> 8));
    out.writeByte ((char) (length & 0xFF));
    out.write (payload.getData(), payload.getSize());
    return out.getMemoryBlock();
}

juce::MemoryBlock join (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;

    for (const auto& part : parts)
        all.append (part.getData(), part.getSize());

    return all;
}

// Takes ints so that values such as 0xFF need no cast.
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (auto value : values)
        block.append (&value, 1);

    return block;
}

std::optional<PictureRecord> find (const juce::MemoryBlock& data)
{
    return findPictureRecord (data.getData(), data.getSize());
}
}

// The record reads back as written, in its text and inside a JPEG, which
// stays a picture JUCE decodes as before.
TEST (PictureRecord, ReadsBackAsWritten)
{
    const auto text = formatPictureRecord (aRecord);
    // Pins the name and layout number at the head of the text. TextsThatAreNoRecord shows that
    // another name or number is refused, so changing either makes the records in existing
    // thumbnails unreadable.
    EXPECT_TRUE (text.startsWith ("[\"Verrin thumbnail record\",1,")) << text;
    EXPECT_EQ (parsePictureRecord (text), aRecord);

    const auto jpeg = aJpeg();
    const auto withRecord = addPictureRecord (jpeg.getData(), jpeg.getSize(), aRecord);
    ASSERT_TRUE (withRecord.has_value());
    EXPECT_EQ (find (*withRecord), aRecord);
    // The plain JPEG gives no record, so the one found above comes from the insertion and not from
    // the picture.
    EXPECT_FALSE (find (jpeg).has_value());

    // After the start marker and JUCE's JFIF segment, as JFIF asks.
    const auto* b = static_cast<const juce::uint8*> (withRecord->getData());
    // Bytes 0 and 1 are the start marker, 2 and 3 the marker of the JFIF segment, 4 and 5 its
    // length.
    ASSERT_EQ (b[3], 0xE0);
    // The length counts from byte 4. With the usual JFIF length of 16 the next segment starts at 4
    // + 16 = 20, and the two checks below expect a comment marker, 0xFF 0xFE, there.
    const size_t afterApp0 = 4 + (((size_t) b[4] << 8) | b[5]);
    EXPECT_EQ (b[afterApp0], 0xFF);
    EXPECT_EQ (b[afterApp0 + 1], 0xFE);

    const auto picture = juce::ImageFileFormat::loadFrom (withRecord->getData(), withRecord->getSize());
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 60);
    // JPEG is lossy, so the pixel is compared with the same picture decoded without the record and
    // not with the colour that was drawn.
    EXPECT_EQ (picture.getPixelAt (30, 15).getGreen(), juce::ImageFileFormat::loadFrom (jpeg.getData(), jpeg.getSize())
                                                          .getPixelAt (30, 15).getGreen());
}

// saveThumbnail writes the record in the same file; readPictureRecord reads
// only the picture's head, also past other programs' segments beyond 4 KB.
TEST (PictureRecord, InsideTheSavedThumbnail)
{
    testing_support::TempHome home;
    const auto folder = home.home().getChildFile ("Images");
    juce::Image thumbnail (juce::Image::ARGB, 600, 300, true);
    thumbnail.clear (thumbnail.getBounds(), juce::Colours::orange);

    const auto withRecord = folder.getChildFile ("With.jpg");
    const auto without = folder.getChildFile ("Without.jpg");
    ASSERT_TRUE (ThumbnailPicture::saveThumbnail (thumbnail, withRecord, aRecord));
    ASSERT_TRUE (ThumbnailPicture::saveThumbnail (thumbnail, without));
    EXPECT_EQ (readPictureRecord (withRecord), aRecord);
    // A picture without a record, a missing file and a folder all give an empty result, so a
    // caller need not check the path beforehand.
    EXPECT_FALSE (readPictureRecord (without).has_value());
    EXPECT_FALSE (readPictureRecord (folder.getChildFile ("Missing.jpg")).has_value());
    EXPECT_FALSE (readPictureRecord (folder).has_value());

    // A pipe is never opened: it would block the scan.
    const auto pipe = folder.getChildFile ("Pipe.jpg");
    // Nothing ever writes to this pipe, so a plain open for reading would hang the test here
    // rather than fail it.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (readPictureRecord (pipe).has_value());

    // Another program put 10 KB of its own before the record.
    const auto jpeg = aJpeg();
    const auto recorded = *addPictureRecord (jpeg.getData(), jpeg.getSize(), aRecord);
    juce::MemoryBlock exif (10000, true);
    // The recorded JPEG loses its own two-byte start marker, since the joined file already begins
    // with one. The foreign segment fills bytes 2 to 10005, so the JFIF segment starts at byte
    // 10006 and the record comes after it. A reader that looks at one fixed block from the start
    // of the file would miss it.
    const auto edited = join ({ bytes ({ 0xFF, 0xD8 }), segment (0xE1, exif),
                                juce::MemoryBlock (static_cast<const char*> (recorded.getData()) + 2, recorded.getSize() - 2) });
    const auto editedFile = folder.getChildFile ("Edited.jpg");
    ASSERT_TRUE (testing_support::writeBytes (editedFile, edited));
    EXPECT_EQ (readPictureRecord (editedFile), aRecord);

    // A record too long for its segment is left out; the picture is saved.
    auto tooLong = aRecord;
    // 70000 characters exceed the 65533 bytes that one segment can carry.
    tooLong.pluginVersion = juce::String::repeatedString ("9", 70000);
    const auto longFile = folder.getChildFile ("Long.jpg");
    ASSERT_TRUE (ThumbnailPicture::saveThumbnail (thumbnail, longFile, tooLong));
    EXPECT_FALSE (readPictureRecord (longFile).has_value());
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (longFile).isValid());
}

// Texts that are not a whole record of this layout are refused.
TEST (PictureRecord, TextsThatAreNoRecord)
{
    // Apart from the first two, the texts stay close to a valid record and differ from it in one
    // respect, so that a single rule has to refuse them. The 19-digit number still fits in a
    // signed 64-bit integer, so its refusal does not come from overflow.
    const char* texts[] = {
        "",
        "a comment",
        "[\"Verrin thumbnail record\",2,\"/p/A.xml\",1,2,\"/v/A.vst3\",3,\"1.0\",4]",           // another layout
        "[\"Another record\",1,\"/p/A.xml\",1,2,\"/v/A.vst3\",3,\"1.0\",4]",
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",1,2,\"/v/A.vst3\",3,\"1.0\"]",              // a field short
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",1,2,\"/v/A.vst3\",3,\"1.0\",4,5]",          // a field over
        "[\"Verrin thumbnail record\",1,\"p/A.xml\",1,2,\"/v/A.vst3\",3,\"1.0\",4]",             // relative preset
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",-1,2,\"/v/A.vst3\",3,\"1.0\",4]",           // negative size
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",1,2,\"/v/A.vst3\",-3,\"1.0\",4]",
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",1,2,\"/v/A.vst3\",3,\"1.0\",-4]",
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",\"1\",2,\"/v/A.vst3\",3,\"1.0\",4]",        // a number as text
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",1,2,7,3,\"1.0\",4]",                        // a plug-in that is no text
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",1,2,\"/v/A.vst3\",3,1.5,4]",
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",1,2,\"/v/A.vst3\",3,\"1.0\",1234567890123456789]", // 19 digits
        "[\"Verrin thumbnail record\",1,[\"/p/A.xml\"],1,2,\"/v/A.vst3\",3,\"1.0\",4]",           // nested
        "[\"Verrin thumbnail record\",1,\"/p/A.xml\",1,2,\"/v/A.vst3\",3,\"1.0\",4",              // cut short
    };

    for (const auto* text : texts)
        EXPECT_FALSE (parsePictureRecord (juce::String::fromUTF8 (text)).has_value()) << text;

    // The other side of the limits: zero is allowed where negative numbers are refused, the
    // plug-in path and the version may be empty, and a line break after the closing bracket does
    // no harm.
    EXPECT_TRUE (parsePictureRecord ("[\"Verrin thumbnail record\",1,\"/p/A.xml\",0,0,\"\",0,\"\",0]\n").has_value());
}

// The header's segments are walked as a JPEG decoder walks them; a record
// lies only in a comment of the header, and bytes that end or break inside
// it give none.
TEST (PictureRecord, FoundOnlyInTheHeadersComments)
{
    // The record's text is kept apart from its comment segment, so that the same text can also be
    // put into a segment of another kind.
    const auto recordText = bytesOf (formatPictureRecord (aRecord));
    const auto record = segment (0xFE, recordText);
    const auto start = bytes ({ 0xFF, 0xD8 });
    // A start-of-scan marker with the shortest possible length, 2, and two bytes standing for
    // picture data. The walk has to stop at this marker, so nothing here needs to be decodable.
    const auto scan = bytes ({ 0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34 });
    // The length field still promises the whole record while its last five bytes are missing, so
    // trusting it would read past the end of the data.
    const auto cutRecord = juce::MemoryBlock (record.getData(), record.getSize() - 5);

    // Fill bytes are extra 0xFF before a marker, so that case reads FF FF FF FE. A restart marker
    // has no length field, and the walk goes straight on to the next marker. A length of 1 cannot
    // even cover its own two bytes. In the UTF-8 case 0xC3 opens a two-byte character, but 0x28
    // cannot continue it.
    const struct { const char* what; juce::MemoryBlock data; bool found; } cases[] = {
        { "the record alone after the start",          join ({ start, record, scan }),                                true },
        { "after another comment and fill bytes",      join ({ start, segment (0xFE, bytesOf (juce::String ("hello"))),
                                                               bytes ({ 0xFF, 0xFF }), record }),                     true },
        { "after a restart marker",                    join ({ start, bytes ({ 0xFF, 0xD0 }), record }),              true },
        { "after the picture data starts",             join ({ start, scan, record }),                                false },
        { "after the end of the picture",              join ({ start, bytes ({ 0xFF, 0xD9 }), record }),              false },
        { "in an application segment",                 join ({ start, segment (0xE1, recordText) }),                  false },
        { "without the start marker",                  join ({ record, scan }),                                       false },
        { "cut short inside the record",               join ({ start, cutRecord }),                                   false },
        { "a length below its own two bytes",          join ({ start, bytes ({ 0xFF, 0xFE, 0x00, 0x01 }), record }),  false },
        { "a byte that is no marker",                  join ({ start, bytes ({ 0x00 }), record }),                    false },
        { "a record that is not UTF-8",                join ({ start, segment (0xFE, bytes ({ '[', 0xC3, 0x28, ']' })) }), false },
        { "nothing",                                   {},                                                            false },
        { "the start marker alone",                    start,                                                         false },
    };

    for (const auto& c : cases)
    {
        const auto found = find (c.data);
        EXPECT_EQ (found.has_value(), c.found) << c.what;

        // Where a record is expected its content is compared too, so a find at the wrong offset
        // does not pass.
        if (found)
            EXPECT_EQ (*found, aRecord) << c.what;
    }

    // These bytes begin with a comment marker instead of FF D8, so there is no place to insert a
    // record and the result is empty.
    EXPECT_FALSE (addPictureRecord (record.getData(), record.getSize(), aRecord).has_value()) << "no JPEG";
}
