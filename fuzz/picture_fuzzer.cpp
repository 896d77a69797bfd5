// Picture files of arbitrary bytes, read as the Pictures tab's loader and its
// zoom read a favorite's picture (readPicture), through JUCE's mended readers.
#include "FuzzSupport.h"
#include "files/PictureFile.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto picture = readPicture (fuzz::writeFile ("Picture.jpg", data, size));

    if (! picture)
    {
        fuzz::check (picture.getReason().isNotEmpty(), "a picture that cannot be read gives no reason");
        return 0;
    }

    fuzz::check (picture->isValid(), "a read picture is a null image");
    fuzz::check ((juce::int64) picture->getWidth() * picture->getHeight() <= maxPicturePixels,
                 "a picture larger than the bound was decoded");

    const auto header = readPictureHeader (data, size);
    fuzz::check (header && header->width == picture->getWidth() && header->height == picture->getHeight(),
                 "the picture's size is not the one its header claims");
    return 0;
}
