// Faults in the middle of a thumbnail run: files that change under it, a full
// disk, plug-in editors that throw or hang, a window that vanishes before its
// capture. Each must end only its own preset, say why, and leave every file
// either as it was or complete.
//
// Losing the X display itself is not simulated: Xlib ends the process from
// its I/O error handler by design, so no in-process test can survive it. A
// capture whose window is gone is covered below (the queue) and in
// WindowCaptureTests (windows destroyed or unmapped under the capture).
#include "ProcessingQueueTestHelpers.h"

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
const fixture::Colours colours { juce::Colour (0xff20c040), juce::Colour (0xff8020a0) };

// Every file below the folder, with its size; folders end in "/".
std::map<juce::String, juce::int64> filesBelow (const juce::File& folder)
{
    std::map<juce::String, juce::int64> files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();
        files[file.getRelativePathFrom (folder) + (file.isDirectory() ? "/" : "")] = file.isDirectory() ? 0 : file.getSize();
    }

    return files;
}

// Left behind by replaceFileWhole (".vtmp-") or by juce::TemporaryFile ("_temp").
bool hasTemporaryFiles (const juce::File& folder)
{
    for (const auto& [path, size] : filesBelow (folder))
        if (path.contains (".vtmp-") || path.contains ("_temp"))
            return true;

    return false;
}

class FaultTest : public ::testing::Test
{
protected:
    void start (const std::vector<Favorite>& favorites)
    {
        listFile = writeFavorites ("FXFavorites.xml", favorites);
        ASSERT_TRUE (fx.loadFavoritesFile (listFile));
        queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);
    }

    // Each preset takes about 2.2 s of fixed waits.
    bool pumpUntilComplete (int presets)
    {
        return testing_support::pumpUntil ([this] { return recorder.completions > 0; }, presets * 6000 + 4000);
    }

    juce::File pattern (const juce::String& name, Behaviour behaviour = Behaviour::patternEffect) const
    {
        return writeFixturePreset (home.home().getChildFile ("Presets/" + name + ".xml"), behaviour, colours);
    }

    void expectResult (size_t index, bool success, const juce::String& errorMessage)
    {
        ASSERT_LT (index, recorder.results.size());
        const auto& result = recorder.results[index];
        EXPECT_EQ (result.success, success) << result.presetName;
        EXPECT_EQ (result.errorMessage, errorMessage) << result.presetName;
        EXPECT_EQ (result.thumbnailPath.isNotEmpty(), success) << result.presetName;
    }

    testing_support::TempHome home;
    juce::File listFile;
    FavoritesParser fx;
    ProcessingQueue queue;
    Recorder recorder { queue };
};
}

//==============================================================================
enum class ListFault { deleted, replacedByFolder, readOnly };

class FavoritesListFault : public FaultTest,
                           public ::testing::WithParamInterface<ListFault> {};

// The list changes between the scan and the end of the run: the thumbnail is
// made, the list is neither recreated nor half written, and the run completes.
TEST_P (FavoritesListFault, RunCompletesAndTheListIsLeftAlone)
{
    start ({ { pattern ("Organ") } });
    const auto before = listFile.loadFileAsString();
    std::unique_ptr<testing_support::ImmutableFlag> immutable;

    switch (GetParam())
    {
        case ListFault::deleted:
            ASSERT_TRUE (listFile.deleteFile());
            break;

        case ListFault::replacedByFolder:
            ASSERT_TRUE (listFile.deleteFile());
            ASSERT_TRUE (listFile.createDirectory());
            break;

        case ListFault::readOnly:
            immutable = std::make_unique<testing_support::ImmutableFlag> (listFile);

            if (! immutable->isApplied())
                GTEST_SKIP() << "this file system cannot make a file immutable";

            break;
    }

    ASSERT_TRUE (pumpUntilComplete (1));
    immutable.reset();

    EXPECT_EQ (recorder.events.joinIntoString (", "), "progress 1/1 Organ, result Organ, complete 1/0");
    expectResult (0, true, {});
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Organ.jpg"), colours);

    const auto saveError = "ERROR: Could not save favorites list: " + listFile.getFullPathName();

    switch (GetParam())
    {
        case ListFault::deleted:
            EXPECT_FALSE (listFile.exists());
            break;

        case ListFault::replacedByFolder:
            EXPECT_TRUE (listFile.isDirectory());
            EXPECT_EQ (listFile.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
            EXPECT_TRUE (recorder.log.contains (saveError)) << recorder.log.joinIntoString ("\n");
            break;

        case ListFault::readOnly:
            EXPECT_EQ (listFile.loadFileAsString(), before);
            EXPECT_TRUE (recorder.log.contains (saveError)) << recorder.log.joinIntoString ("\n");
            break;
    }

    EXPECT_FALSE (hasTemporaryFiles (home.home()));
}

static std::string listFaultName (const ::testing::TestParamInfo<ListFault>& param)
{
    switch (param.param)
    {
        case ListFault::deleted:           return "Deleted";
        case ListFault::replacedByFolder:  return "ReplacedByFolder";
        case ListFault::readOnly:          return "ReadOnly";
    }

    return {};
}

INSTANTIATE_TEST_SUITE_P (FaultTests, FavoritesListFault,
                          ::testing::Values (ListFault::deleted, ListFault::replacedByFolder, ListFault::readOnly),
                          listFaultName);

//==============================================================================
// "Images" is a regular file, so the thumbnails folder cannot exist (root
// ignores permission bits, a file in the way stops everyone). The favorite
// with a recorded "image" elsewhere still gets its picture.
TEST_F (FaultTest, UnwritableThumbnailsFolderFailsOnlyItsPresets)
{
    const auto images = PluginHost::getVerrinHostDirectory().getChildFile ("Images");
    ASSERT_TRUE (images.getParentDirectory().createDirectory());
    ASSERT_TRUE (images.replaceWithText ("not a folder"));
    const auto elsewhere = home.home().getChildFile ("Elsewhere/Strings.jpg");

    start ({ { pattern ("Organ") }, { pattern ("Strings"), elsewhere.getFullPathName() } });
    ASSERT_TRUE (pumpUntilComplete (2));

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/1");
    expectResult (0, false, "Failed to save thumbnail");
    expectResult (1, true, {});
    expectPatternThumbnail (elsewhere, colours);
    EXPECT_EQ (images.loadFileAsString(), "not a folder");
    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { {}, elsewhere.getFullPathName() }));
    EXPECT_FALSE (hasTemporaryFiles (home.home()));
}

// The disk fills while the first thumbnail is written: no file, or part of
// one, is left at its name, and the next preset gets its picture once there
// is room again.
TEST_F (FaultTest, FullDiskDuringJpegWriteFailsOnlyThatPreset)
{
    // A full disk: writes past the first 256 bytes of a file (less than any JPEG) fail.
    std::unique_ptr<testing_support::FileSizeLimit> fullDisk;

    queue.onResult = [&fullDisk, forward = queue.onResult] (const ProcessingQueue::ProcessingResult& result)
    {
        fullDisk.reset();
        forward (result);
    };

    ASSERT_TRUE (thumbnailFolder().createDirectory());
    start ({ { pattern ("Organ") }, { pattern ("Strings") } });
    fullDisk = std::make_unique<testing_support::FileSizeLimit> (256);
    ASSERT_TRUE (pumpUntilComplete (2));

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/1");
    expectResult (0, false, "Failed to save thumbnail");
    expectResult (1, true, {});
    EXPECT_EQ (filesBelow (thumbnailFolder()), (std::map<juce::String, juce::int64> {
                   { "Strings.jpg", thumbnailFolder().getChildFile ("Strings.jpg").getSize() } }));
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Strings.jpg"), colours);
    EXPECT_EQ (imagesOnDisk (listFile),
               (std::vector<juce::String> { {}, thumbnailFolder().getChildFile ("Strings.jpg").getFullPathName() }));
}

//==============================================================================
// An exception from a plug-in's editor creation crosses into the queue: the
// preset fails with the plug-in's reason, the plug-in is unloaded, and the
// next preset runs.
TEST_F (FaultTest, EditorThatThrowsFailsOnlyItsPreset)
{
    start ({ { pattern ("Thrower", Behaviour::throwingEditor) }, { pattern ("Organ") } });
    ASSERT_TRUE (pumpUntilComplete (2));

    const juce::String reason (fixture::editorErrorText);
    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/1");
    expectResult (0, false, "Plugin editor creation failed: " + reason);
    expectResult (1, true, {});
    EXPECT_TRUE (recorder.log.contains ("ERROR: Plugin threw an exception while creating its editor: " + reason))
        << recorder.log.joinIntoString ("\n");
    EXPECT_EQ (queue.pluginHost.currentPlugin, nullptr);
    EXPECT_EQ (filesBelow (thumbnailFolder()).size(), 1u);
    EXPECT_EQ (imagesOnDisk (listFile),
               (std::vector<juce::String> { {}, thumbnailFolder().getChildFile ("Organ.jpg").getFullPathName() }));
}

// An editor that blocks the message thread for a while is only late: its
// picture is still made.
TEST_F (FaultTest, EditorThatHangsForAWhileStillGetsItsPicture)
{
    start ({ { pattern ("Sleeper", Behaviour::slowEditor) } });
    ASSERT_TRUE (pumpUntilComplete (1));

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/0");
    expectResult (0, true, {});
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Sleeper.jpg"), colours);
}

// The editor's window leaves the screen during the settling wait (its native
// window is destroyed): the capture fails for that preset alone.
TEST_F (FaultTest, WindowGoneBeforeTheCaptureFailsOnlyItsPreset)
{
    start ({ { pattern ("Vanishing") }, { pattern ("Organ") } });

    ASSERT_TRUE (testing_support::pumpUntil ([this] { return queue.state == ProcessingQueue::WaitingToCapture; }));
    queue.editorWindow->removeFromDesktop();
    ASSERT_TRUE (pumpUntilComplete (2));

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/1");
    expectResult (0, false, "Failed to capture screenshot");
    expectResult (1, true, {});
    EXPECT_FALSE (thumbnailFolder().getChildFile ("Vanishing.jpg").exists());
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Organ.jpg"), colours);
}
