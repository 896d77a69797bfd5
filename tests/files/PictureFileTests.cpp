// Pictures as favorites name them: every kind of file is read without
// blocking and refused with its reason unless it is a picture of a bounded
// size, and JUCE's mended readers fail cleanly on damaged data.
#include "files/PictureFile.h"
#include "PictureFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST (PictureFile, ReadsPicturesAndSaysWhyOthersCannotBeRead)
{
    testing_support::TempHome home;

    for (const auto& kind : picture_files::kinds())
    {
        SCOPED_TRACE (kind.name);
        const auto file = home.home().getChildFile (kind.name);
        ASSERT_TRUE (kind.make (file));

        const auto picture = readPicture (file);

        if (kind.reason == nullptr)
        {
            ASSERT_TRUE (picture) << picture.getReason();
            EXPECT_TRUE (picture->isValid());
        }
        else
        {
            EXPECT_EQ (testing_support::failureOf (picture), juce::String (kind.reason));
        }
    }

    EXPECT_EQ (testing_support::failureOf (readPicture (home.home().getChildFile ("missing.jpg"))), "No such file or directory");
}

// A good picture's header gives the size its reader allocates; headers cut
// anywhere are damaged, never read past their end.
TEST (PictureFile, ReadsTheSizeAHeaderClaims)
{
    const struct { juce::MemoryBlock bytes; const char* format; int width, height; } pictures[] = {
        { picture_files::jpeg(),                    "JPEG", 300, 150 },
        { picture_files::png(),                     "PNG",  300, 150 },
        { picture_files::gif (640, 480),            "GIF",  640, 480 },
        { picture_files::enormousPng(),             "PNG",  100000, 100000 },
    };

    for (const auto& picture : pictures)
    {
        const auto header = readPictureHeader (picture.bytes.getData(), picture.bytes.getSize());
        ASSERT_TRUE (header) << header.getReason();
        EXPECT_EQ (header->format, picture.format);
        EXPECT_EQ (header->width, picture.width);
        EXPECT_EQ (header->height, picture.height);

        for (size_t keep = 1; keep < 24; ++keep)
        {
            const auto cut = picture_files::cut (picture.bytes, keep);
            const auto cutHeader = readPictureHeader (cut.getData(), cut.getSize());
            EXPECT_TRUE (! cutHeader || cutHeader->format == picture.format) << keep;
        }
    }
}

// Every length of a cut picture decodes or fails with its reason; none
// ends the process (the PNG's did, in libpng's error path; a GIF frame larger
// than its data was read on past the end of the code buffer).
TEST (PictureFile, DecodesEveryCutOfAPicture)
{
    for (const auto& picture : { picture_files::jpeg(), picture_files::png(), picture_files::gif(), picture_files::gif (64, 64) })
    {
        for (size_t keep = 0; keep < picture.getSize(); keep += 1 + picture.getSize() / 300)
        {
            const auto cut = picture_files::cut (picture, keep);
            const auto decoded = decodePicture (cut.getData(), cut.getSize());
            EXPECT_TRUE (decoded ? decoded->isValid() : decoded.getReason().isNotEmpty()) << keep;
        }
    }
}
