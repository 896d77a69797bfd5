#include "app/MainComponent.h"
#include "PanelTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <regex>

using queue_testing::logMessages;
using testing_support::listDocument;

namespace
{
// Every file and folder below a root with its size, time and content, but
// the log files, which take every line the panel logs.
using DiskSnapshot = std::map<juce::String, juce::String>;

DiskSnapshot snapshot (const juce::File& root)
{
    DiskSnapshot result;

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();

        if (file.isAChildOf (getLogFolder()))
            continue;

        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        result[file.getFullPathName()] = juce::String (file.getLastModificationTime().toMilliseconds())
                                         + "/" + juce::String (file.getSize()) + "/" + bytes.toBase64Encoding();
    }

    return result;
}

class ScanTest : public queue_testing::PanelTest
{
protected:
    void SetUp() override  { makePanel(); }

    juce::File writeList (const juce::String& name, const juce::String& body)
    {
        return testing_support::writeHostFile (name, listDocument ("<vrnhgroup name=\"Favorites\">\n" + body + "\n</vrnhgroup>"));
    }

    // A scan only reads: nothing on disk changes.
    void scan()
    {
        const auto before = snapshot (home.home());
        panel->statusLabel.setText ({}, juce::dontSendNotification);
        ASSERT_TRUE (queue_testing::scanThroughThePanel (*panel));
        EXPECT_EQ (snapshot (home.home()), before) << "the scan changed something on disk";
    }

    juce::String scanningLine() const { return "Scanning: " + home.hostDirectory().getFullPathName(); }
};
}

TEST_F (ScanTest, NeitherListPresent)
{
    panel->generateButton.setEnabled (true);
    panel->logDisplay.setText ("earlier text\n");
    scan();

    EXPECT_EQ (logMessages (*panel), (juce::StringArray { scanningLine(), "FXFavorites.xml not found",
                                                                  "InstFavorites.xml not found", "No presets need thumbnails" }));
    EXPECT_EQ (panel->countLabel.getText(), "Presets needing thumbnails: 0");
    EXPECT_FALSE (panel->generateButton.isEnabled());
    EXPECT_EQ (panel->statusLabel.getText(), "Scan complete");
    EXPECT_TRUE (panel->presetsToProcess.empty());
    EXPECT_FALSE (home.hostDirectory().exists());
}

TEST_F (ScanTest, TwoEffectsAndOneInstrument)
{
    home.write ("Images/Done.jpg", "jpeg");
    writeList ("FXFavorites.xml",
               "<vrnhpreset file=\"/presets/Hall Large.xml\"/>"
               "<vrnhpreset file=\"/presets/Done.xml\" image=\"" + home.home().getChildFile ("Images/Done.jpg").getFullPathName() + "\"/>"
               "<vrnhpreset file=\"/presets/Chain.mxmlf\"/>"
               "<vrnhpreset file=\"/presets/Plate.vst3preset\" image=\"~/Images/Plate.jpg\"/>");
    writeList ("InstFavorites.xml", "<vrnhpreset file=\"/presets/Grand Piano.xml\" image=\"Images/Piano.jpg\"/>");
    scan();

    EXPECT_EQ (logMessages (*panel), (juce::StringArray {
                                        scanningLine(),
                                        "",
                                        "=== FX Favorites: Found 2 presets needing thumbnails ===",
                                        "",
                                        "  - Hall Large (no thumbnail path set)",
                                        "  - Plate (thumbnail file missing: ~/Images/Plate.jpg)",
                                        "",
                                        "=== Instrument Favorites: Found 1 presets needing thumbnails ===",
                                        "",
                                        "  - Grand Piano (thumbnail file missing: Images/Piano.jpg)",
                                        "Ready to generate thumbnails",
                                    }));
    EXPECT_EQ (panel->countLabel.getText(), "Presets needing thumbnails: 3");
    EXPECT_TRUE (panel->generateButton.isEnabled());
    EXPECT_EQ (panel->statusLabel.getText(), "Scan complete");

    ASSERT_EQ (panel->presetsToProcess.size(), 3u);
    EXPECT_EQ (panel->presetsToProcess[0].presetPath, "/presets/Hall Large.xml");
    EXPECT_EQ (panel->presetsToProcess[1].presetPath, "/presets/Plate.vst3preset");
    EXPECT_EQ (panel->presetsToProcess[1].presetIndex, 3);
    EXPECT_EQ (panel->presetsToProcess[2].presetPath, "/presets/Grand Piano.xml");
    EXPECT_EQ (panel->presetsToProcess[2].thumbnailPath, "Images/Piano.jpg");

    // A second scan starts again from an empty log and an empty work list.
    const auto firstLog = logMessages (*panel);
    scan();
    EXPECT_EQ (logMessages (*panel), firstLog);
    EXPECT_EQ (panel->presetsToProcess.size(), 3u);
}

TEST_F (ScanTest, SamePresetInBothLists)
{
    writeList ("FXFavorites.xml", "<vrnhpreset file=\"/presets/Shared.xml\"/>");
    writeList ("InstFavorites.xml", "<vrnhpreset file=\"/presets/Shared.xml\" image=\"/gone.jpg\"/>");
    scan();

    ASSERT_EQ (panel->presetsToProcess.size(), 2u);
    const auto& effect = panel->presetsToProcess[0];
    const auto& instrument = panel->presetsToProcess[1];
    EXPECT_EQ (effect.presetPath, "/presets/Shared.xml");
    EXPECT_EQ (effect.thumbnailPath, "");
    EXPECT_EQ (instrument.presetPath, "/presets/Shared.xml");
    EXPECT_EQ (instrument.thumbnailPath, "/gone.jpg");
    EXPECT_NE (effect.xmlElement, instrument.xmlElement);

    // Each entry writes back into its own list.
    const auto writeBack = [] (FavoritesParser& parser, const FavoritesParser::PresetEntry& entry, const juce::String& image)
    {
        entry.xmlElement->setAttribute ("image", image);
        parser.addWriteBack ({ entry.presetPath, entry.groupIndex, entry.presetIndex, image });
    };

    writeBack (panel->fxFavorites, effect, "/fx.jpg");
    writeBack (panel->instFavorites, instrument, "/inst.jpg");
    ASSERT_TRUE (panel->fxFavorites.saveChanges());
    ASSERT_TRUE (panel->instFavorites.saveChanges());
    EXPECT_TRUE (home.hostDirectory().getChildFile ("FXFavorites.xml").loadFileAsString().contains ("image=\"/fx.jpg\""));
    EXPECT_TRUE (home.hostDirectory().getChildFile ("InstFavorites.xml").loadFileAsString().contains ("image=\"/inst.jpg\""));
}

TEST_F (ScanTest, UnusableEffectListDoesNotStopTheInstrumentList)
{
    const auto text = [] (const char* s) { return juce::MemoryBlock (s, std::strlen (s)); };

    struct Case
    {
        const char* name;
        std::optional<juce::MemoryBlock> bytes; // none: a folder of that name
        std::vector<juce::String> effectLines;
    };

    const std::vector<juce::String> unparsable { "ERROR: Could not parse FXFavorites.xml" };
    const Case cases[] {
        { "folder", std::nullopt, { "FXFavorites.xml not found" } },
        { "empty file", juce::MemoryBlock(), unparsable },
        { "truncated", text ("<?xml version=\"1.0\"?>\n<vrnhfavorites><vrnhgroup><vrnhpreset file=\"/p/A.xml\""), unparsable },
        { "binary noise", text ("\x89PNG\r\n\x1a\n\x01\xff\xfe"), unparsable },
        { "Latin-1 text before a quote", text ("<vrnhfavorites><vrnhgroup name=\"Caf\xe9\"><vrnhpreset file=\"/p/A.xml\"/></vrnhgroup></vrnhfavorites>"), unparsable },
        { "nothing to do", text ("<vrnhfavorites><vrnhgroup/></vrnhfavorites>"),
          { "", "=== FX Favorites: Found 0 presets needing thumbnails ===", "" } },
    };

    writeList ("InstFavorites.xml", "<vrnhpreset file=\"/presets/Organ.xml\"/>");
    const auto effectList = home.hostDirectory().getChildFile ("FXFavorites.xml");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        effectList.deleteRecursively();

        if (c.bytes.has_value())
            ASSERT_TRUE (effectList.create() && effectList.appendData (c.bytes->getData(), c.bytes->getSize()));
        else
            ASSERT_TRUE (effectList.createDirectory());

        scan();

        juce::StringArray expected { scanningLine() };

        for (const auto& line : c.effectLines)
            expected.add (line);

        expected.addArray (juce::StringArray { "", "=== Instrument Favorites: Found 1 presets needing thumbnails ===", "",
                                               "  - Organ (no thumbnail path set)", "Ready to generate thumbnails" });
        EXPECT_EQ (logMessages (*panel), expected);
        EXPECT_EQ (panel->countLabel.getText(), "Presets needing thumbnails: 1");
        EXPECT_TRUE (panel->generateButton.isEnabled());
        ASSERT_EQ (panel->presetsToProcess.size(), 1u);
        EXPECT_EQ (panel->presetsToProcess[0].presetPath, "/presets/Organ.xml");
    }

    // An unparsable list leaves its parser without a document: nothing is written back.
    effectList.deleteRecursively();
    effectList.replaceWithText ("<vrnhfavorites>");
    scan();
    panel->fxFavorites.addWriteBack ({ "/p/A.xml", 0, 0, "/a.jpg" });
    EXPECT_EQ (panel->fxFavorites.saveChanges().outcome, FavoritesParser::SaveResult::noDocument);
    EXPECT_EQ (effectList.loadFileAsString(), "<vrnhfavorites>");
}
