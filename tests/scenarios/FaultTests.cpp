// Faults in the middle of a thumbnail run: files that change under it, a full
// disk, plug-in editors that throw or hang, a window that vanishes before its
// capture. Each must end only its own preset, say why, and leave every file
// either as it was or complete.
//
// Losing the X display itself is not simulated: Xlib ends the process from
// its I/O error handler by design, so no in-process test can survive it. A
// capture whose window is gone is covered below (the queue) and in
// WindowCaptureTests (windows destroyed or unmapped under the capture).
#include "run/FinishedThumbnails.h"
#include "run/RunSession.h"
#include "RunFixture.h"
#include "app/QuitSignals.h"
#include "worker/WorkerStepRunner.h"
#include "capture/WindowCapture.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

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

// The lines that a start of the tool in the host folder logs.
juce::StringArray startSession()
{
    juce::StringArray log;
    RunSession session { onlyRunner (testing_support::inProcessRunner()) };
    session.onLog = [&log] (const juce::String& line) { log.add (line); };
    EXPECT_TRUE (session.startUp());
    return log;
}

// Left behind by replaceFileWhole (".vtmp-") or by juce::TemporaryFile ("_temp").
bool hasTemporaryFiles (const juce::File& folder)
{
    for (const auto& [path, size] : filesBelow (folder))
        if (path.contains (".vtmp-") || path.contains ("_temp"))
            return true;

    return false;
}

class FaultTest : public RunTest
{
protected:
    // Each preset takes about 2.2 s of fixed waits.
    bool pumpUntilComplete (int presets)  { return pumpUntilCompleteWithin (presets * 6000 + 4000); }

    juce::File pattern (const juce::String& name, Behaviour behaviour = Behaviour::patternEffect) const
    {
        return writeFixturePreset (home.home().getChildFile ("Presets/" + name + ".xml"), behaviour, colours);
    }

    void expectResult (size_t index, bool success, const juce::String& errorMessage)
    {
        ASSERT_LT (index, recorder.results.size());
        const auto& result = recorder.results[index];
        EXPECT_EQ (result.madeThumbnail(), success) << result.presetName;
        EXPECT_EQ (result.errorMessage, errorMessage) << result.presetName;
        EXPECT_EQ (result.thumbnailPath.isNotEmpty(), success) << result.presetName;
    }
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
    const auto readOnlyError = "ERROR: Could not save favorites list, it is read-only: " + listFile.getFullPathName()
                               + " (Operation not permitted)";   // an immutable file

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
            EXPECT_TRUE (recorder.log.contains (readOnlyError)) << recorder.log.joinIntoString ("\n");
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
    const auto images = getVerrinHostDirectory().getChildFile ("Images");
    ASSERT_TRUE (images.getParentDirectory().createDirectory());
    ASSERT_TRUE (images.replaceWithText ("not a folder"));
    const auto elsewhere = home.home().getChildFile ("Elsewhere/Strings.jpg");
    ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory());

    start ({ { pattern ("Organ") }, { pattern ("Strings"), elsewhere.getFullPathName() } });
    ASSERT_TRUE (pumpUntilComplete (2));

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/1");
    expectResult (0, false, "Failed to save thumbnail (Not a directory)");
    expectResult (1, true, {});
    expectPatternThumbnail (elsewhere, colours);
    EXPECT_EQ (images.loadFileAsString(), "not a folder");
    EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { {}, elsewhere.getFullPathName() }));
    EXPECT_FALSE (hasTemporaryFiles (home.home()));
}

// A favorite whose picture is missing gets it back at its own path where
// that creates nothing outside the host folder: a path in a folder that is
// there, or one inside the host folder. A missing folder (a drive that is not
// mounted, another machine's home) or a relative path gets a new name in the
// thumbnails folder instead, with a warning, and so does a path where a
// dangling link is (nothing can be created there).
TEST_F (FaultTest, AFavoritesOwnPathIsUsedWhereNothingOutsideTheHostFolderIsCreated)
{
    const auto existing = home.home().getChildFile ("Elsewhere/Organ.jpg");
    ASSERT_TRUE (existing.getParentDirectory().createDirectory());
    const auto unmounted = home.home().getChildFile ("Volumes/Drive/Strings.jpg");
    const juce::String relative ("Pictures/Brass.jpg");
    const auto dangling = home.home().getChildFile ("Elsewhere/Flute.jpg");
    ASSERT_TRUE (home.home().getChildFile ("Elsewhere/gone.jpg").createSymbolicLink (dangling, false));
    const auto insideHost = home.hostDirectory().getChildFile ("Images/Old/Pad.jpg");

    const struct { const char* preset; juce::String image; juce::File expected; juce::String warning; } cases[] = {
        { "Organ",   existing.getFullPathName(),   existing, {} },
        { "Strings", unmounted.getFullPathName(),  thumbnailFolder().getChildFile ("Strings.jpg"),
          "WARNING: The folder of the favorite's thumbnail path does not exist, making a new thumbnail instead: "
              + unmounted.getFullPathName() },
        { "Brass",   relative,                     thumbnailFolder().getChildFile ("Brass.jpg"),
          "WARNING: The favorite's thumbnail path is not absolute, making a new thumbnail instead: " + relative },
        { "Flute",   dangling.getFullPathName(),   thumbnailFolder().getChildFile ("Flute.jpg"),
          "WARNING: Something appeared at the favorite's thumbnail path, making a new thumbnail instead: "
              + dangling.getFullPathName() },
        { "Pad",     insideHost.getFullPathName(), insideHost, {} },
    };

    std::vector<Favorite> favorites;
    std::vector<juce::String> expectedImages;

    for (const auto& c : cases)
    {
        favorites.push_back ({ pattern (c.preset), c.image });
        expectedImages.push_back (c.expected.getFullPathName());
    }

    start (favorites);
    ASSERT_TRUE (pumpUntilComplete ((int) std::size (cases))) << recorder.log.joinIntoString ("\n");

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.preset);
        expectResult (i, true, {});
        EXPECT_EQ (recorder.results[i].thumbnailPath, c.expected.getFullPathName());
        expectPatternThumbnail (c.expected, colours);

        if (c.warning.isNotEmpty())
        {
            EXPECT_TRUE (recorder.log.contains (c.warning)) << recorder.log.joinIntoString ("\n");
        }
    }

    EXPECT_EQ (imagesOnDisk (listFile), expectedImages);
    EXPECT_FALSE (home.home().getChildFile ("Volumes").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("Pictures/Brass.jpg").exists());
    EXPECT_TRUE (dangling.isSymbolicLink());
    EXPECT_EQ (countOf (recorder.log, "WARNING: "), 3);
}

// The disk fills while the first thumbnail is written: no file, or part of
// one, is left at its name, and the next preset gets its picture once there
// is room again.
TEST_F (FaultTest, FullDiskDuringJpegWriteFailsOnlyThatPreset)
{
    // A full disk: writes past the first 256 bytes of a file (less than any JPEG) fail.
    std::unique_ptr<testing_support::FileSizeLimit> fullDisk;

    queue.onResult = [&fullDisk, forward = queue.onResult] (const PresetResult& result)
    {
        fullDisk.reset();
        forward (result);
    };

    ASSERT_TRUE (thumbnailFolder().createDirectory());
    start ({ { pattern ("Organ") }, { pattern ("Strings") } });
    fullDisk = std::make_unique<testing_support::FileSizeLimit> (256);
    ASSERT_TRUE (pumpUntilComplete (2));

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/1");
    expectResult (0, false, "Failed to save thumbnail (File too large)");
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
    EXPECT_EQ (runnerOf (queue).getPluginHost().currentPlugin, nullptr);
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

// The editor's window leaves the screen during the settling wait: its native
// window is destroyed, or another client (a plug-in, a window manager) unmaps
// it while another window stands at its place, as another worker's editor
// does. The capture fails for that preset alone, with the reason; the window
// at its place never passes for the editor's.
enum class WindowGone { removedFromDesktop, unmappedUnderAnother };

class WindowGoneBeforeTheCapture : public FaultTest,
                                   public ::testing::WithParamInterface<WindowGone> {};

TEST_P (WindowGoneBeforeTheCapture, FailsOnlyItsPresetWithTheReason)
{
    start ({ { pattern ("Vanishing") }, { pattern ("Organ") } });

    ASSERT_TRUE (testing_support::pumpUntil ([this] { return runnerOf (queue).getState() == PresetRunner::State::waitingToCapture; }));
    auto& window = *runnerOf (queue).getEditorWindow();
    juce::String reason = "Could not capture the editor's own window: ";
    juce::Component other;

    if (GetParam() == WindowGone::removedFromDesktop)
    {
        window.removeFromDesktop();
        reason << "no window id";
    }
    else
    {
        const auto number = WindowCapture::getWindowNumber (window);
        auto* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        XUnmapWindow (display, (Window) number);
        XCloseDisplay (display);

        other.setBounds (window.getScreenBounds());
        other.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        other.setVisible (true);
        reason << "window 0x" << juce::String::toHexString (number) << " is not mapped";
    }

    ASSERT_TRUE (pumpUntilComplete (2));

    EXPECT_EQ (recorder.events.strings.getLast(), "complete 1/1");
    expectResult (0, false, reason);
    expectResult (1, true, {});
    EXPECT_FALSE (thumbnailFolder().getChildFile ("Vanishing.jpg").exists());
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Organ.jpg"), colours);
}

static std::string windowGoneName (const ::testing::TestParamInfo<WindowGone>& param)
{
    return param.param == WindowGone::removedFromDesktop ? "RemovedFromDesktop" : "UnmappedUnderAnother";
}

INSTANTIATE_TEST_SUITE_P (FaultTests, WindowGoneBeforeTheCapture,
                          ::testing::Values (WindowGone::removedFromDesktop, WindowGone::unmappedUnderAnother),
                          windowGoneName);

//==============================================================================
// A plug-in that crashes the process at any moment of its preset, from its
// look-up to its teardown, is named by the loading marker when the process
// dies: the next start excludes it, and that run skips it and does the rest.
namespace
{
// Set in the child process that the crash test starts.
const char* const crashChildVariable = "VERRIN_FAULT_CRASH_CHILD";

// A queue built now, so that it reads what an earlier process left in the
// host folder; its start-up messages reach the recorder's log first.
struct FreshStart
{
    FreshStart()  { plugins.reportStartupMessages (queue.onLog); }

    bool run (const juce::File& list)
    {
        if (! fx.loadFavoritesFile (list))
            return false;

        queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);
        return testing_support::pumpUntil ([this] { return recorder.completions > 0; }, 20000);
    }

    FavoritesParser fx;
    HostPlugins plugins;
    ProcessingQueue queue { testing_support::inProcessRunner(), plugins };
    Recorder recorder { queue };
};
}

// Runs only in the child process that the crash test starts: runs the
// effects list, whose first preset crashes the process.
TEST (FaultCrashChild, RunsTheList)
{
    if (std::getenv (crashChildVariable) == nullptr)
        GTEST_SKIP() << "runs in the crash test's child process";

    const rlimit noCoreFile { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCoreFile);

    FreshStart start;
    start.run (getVerrinHostDirectory().getChildFile ("FXFavorites.xml"));
    FAIL() << "the process survived its crashing preset";
}

TEST (FaultTests, PluginThatCrashesAtAnyMomentOfItsPresetIsExcludedFromTheNextStart)
{
    struct Case
    {
        Behaviour behaviour;
        int signal;
        bool pictureBeforeTheCrash; // the capture came first
    };

    const Case cases[] = {
        { Behaviour::abortOnCreate,     SIGABRT, false },
        { Behaviour::abortInPrepare,    SIGABRT, false },
        { Behaviour::abortInRestore,    SIGABRT, false },
        { Behaviour::abortInWarmUp,     SIGABRT, false },
        { Behaviour::abortInEditor,     SIGABRT, false },
        { Behaviour::abortOnScreen,     SIGABRT, false },
        { Behaviour::segvOnScreen,      SIGSEGV, false },
        { Behaviour::abortInDestructor, SIGABRT, true },
    };

    for (const auto& c : cases)
    {
        const juce::String name (fixture::nameOf (c.behaviour));
        SCOPED_TRACE (name.toStdString());

        testing_support::TempHome home;
        const auto crashing = fixture::bundleFor (c.behaviour).getFullPathName();
        const auto presets = home.home().getChildFile ("Presets");
        const auto list = writeFavorites ("FXFavorites.xml",
                                          { { writeFixturePreset (presets.getChildFile (name + ".xml"), c.behaviour, colours) },
                                            { writeFixturePreset (presets.getChildFile ("Organ.xml"), Behaviour::patternEffect, colours) } });
        const auto listBefore = list.loadFileAsString();

        // The child inherits HOME, so it works in this host folder.
        const auto status = testing_support::runTestsInChildProcess ("FaultCrashChild.RunsTheList",
                                                                     { std::string (crashChildVariable) + "=1" });
        ASSERT_TRUE (status.has_value());
        ASSERT_TRUE (WIFSIGNALED (*status)) << "child exited with status " << WEXITSTATUS (*status);
        EXPECT_EQ (WTERMSIG (*status), c.signal);

        const auto marker = getVerrinHostDirectory().getChildFile ("ThumbnailGenerator-Loading.txt");
        EXPECT_EQ (marker.loadFileAsString(), crashing);
        EXPECT_EQ (thumbnailFolder().getChildFile (name + ".jpg").existsAsFile(), c.pictureBeforeTheCrash);
        EXPECT_EQ (list.loadFileAsString(), listBefore);

        FreshStart next;
        ASSERT_TRUE (next.run (list)) << next.recorder.log.joinIntoString ("\n");

        EXPECT_TRUE (containsInOrder (next.recorder.log, { "Detected crashed plugin from previous session: " + crashing,
                                                           "Added to exclude list: " + crashing,
                                                           "SKIPPED (excluded): " + crashing }));
        EXPECT_EQ (next.recorder.events.joinIntoString (", "),
                   "progress 1/2 " + name + ", result " + name + ", progress 2/2 Organ, result Organ, complete 1/1");
        ASSERT_EQ (next.recorder.results.size(), 2u);
        EXPECT_EQ (next.recorder.results[0].errorMessage, "Plugin is in exclude list (previously crashed)");
        EXPECT_TRUE (next.recorder.results[1].madeThumbnail());

        const auto organ = thumbnailFolder().getChildFile ("Organ.jpg");
        expectPatternThumbnail (organ, colours);
        EXPECT_EQ (imagesOnDisk (list), (std::vector<juce::String> { {}, organ.getFullPathName() }));
        EXPECT_EQ (getVerrinHostDirectory().getChildFile ("Plugin-Exclude-List.txt").loadFileAsString(),
                   crashing + "\n");
        EXPECT_FALSE (marker.exists());
    }
}

//==============================================================================
// Every call into a plug-in during a preset may throw, std::bad_alloc
// included: the preset fails with the step's reason, the plug-in is
// unloaded, and the next preset of the same run gets its picture. An
// exception while the plug-in is released after its picture is only logged:
// the picture is made and recorded.
TEST_F (FaultTest, PluginExceptionsFailOnlyTheirPresets)
{
    const juce::String thrown (fixture::thrownErrorText);

    const struct
    {
        Behaviour behaviour;
        const char* name;
        juce::String errorMessage; // "": the preset succeeds
        juce::String logLine;
    } cases[] {
        { Behaviour::throwOnCreate, "Create", "Plugin threw an exception while being created: " + thrown,
          "ERROR: Failed to load plugin - Plugin threw an exception while being created: " + thrown },
        { Behaviour::throwOnPrepare, "Prepare", "Plugin threw an exception while preparing to play: " + thrown,
          "ERROR: Plugin threw an exception while preparing to play: " + thrown },
        { Behaviour::throwOnSetState, "SetState", "Plugin threw an exception while restoring its state: " + thrown,
          "ERROR: Plugin threw an exception while restoring its state: " + thrown },
        { Behaviour::throwBadAllocOnSetState, "BadAlloc", "Plugin threw an exception while restoring its state: std::bad_alloc",
          "ERROR: Plugin threw an exception while restoring its state: std::bad_alloc" },
        { Behaviour::throwOnProcess, "Process", "Plugin threw an exception while processing its warm-up block: " + thrown,
          "ERROR: Plugin threw an exception while processing its warm-up block: " + thrown },
        { Behaviour::throwingEditor, "Editor", "Plugin editor creation failed: " + juce::String (fixture::editorErrorText),
          "ERROR: Plugin threw an exception while creating its editor: " + juce::String (fixture::editorErrorText) },
        { Behaviour::throwOnRelease, "Release", {},
          "ERROR: Plugin threw an exception while releasing its resources: " + thrown },
    };

    // Each thrower is followed by a good preset.
    std::vector<Favorite> favorites;

    for (const auto& c : cases)
    {
        favorites.push_back ({ pattern (c.name, c.behaviour) });
        favorites.push_back ({ pattern (juce::String (c.name) + " Next") });
    }

    start (favorites);
    ASSERT_TRUE (pumpUntilComplete ((int) favorites.size()));
    EXPECT_EQ (runnerOf (queue).getPluginHost().currentPlugin, nullptr);
    EXPECT_EQ (recorder.completions, 1);

    std::vector<juce::String> images;
    int failures = 0;

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto success = c.errorMessage.isEmpty();
        failures += success ? 0 : 1;

        expectResult (2 * i, success, c.errorMessage);
        expectResult (2 * i + 1, true, {});
        EXPECT_TRUE (recorder.log.contains (c.logLine)) << recorder.log.joinIntoString ("\n");
        expectPatternThumbnail (thumbnailFolder().getChildFile (juce::String (c.name) + " Next.jpg"), colours);
        EXPECT_EQ (thumbnailFolder().getChildFile (juce::String (c.name) + ".jpg").exists(), success);

        images.push_back (success ? thumbnailFolder().getChildFile (juce::String (c.name) + ".jpg").getFullPathName() : juce::String());
        images.push_back (thumbnailFolder().getChildFile (juce::String (c.name) + " Next.jpg").getFullPathName());
    }

    EXPECT_EQ (recorder.events.strings.getLast(),
               "complete " + juce::String ((int) favorites.size() - failures) + "/" + juce::String (failures));
    EXPECT_EQ (imagesOnDisk (listFile), images);
}

// Saved states whose byte count the text cannot hold (or that are no count at
// all) between two good presets: the run completes, the damaged ones run with
// the plug-in's default state and say so, the good ones keep their state, the
// list is saved. (The same with a real third-party plug-in is in
// ProcessingQueueTests, whose program runs without the leak check that
// Dragonfly's leaks would fail here.)
TEST_F (FaultTest, DamagedStatesRunWithTheDefaultState)
{
    const auto fixtureBundle = fixture::bundleFor (Behaviour::patternEffect);

    const struct
    {
        const char* memoryBlock;
        juce::File plugin;
    } damaged[] {
        { "VST3.-1.AAAA", fixtureBundle },
        { "VST3.4294967295.AAAA", fixtureBundle },
        { "VST3.2147483647.A", fixtureBundle },
        { "18446744073709551615.A", fixtureBundle },
        { "VST3.+3. 4.AAAA", fixtureBundle },
        { "....", fixtureBundle },
    };

    const auto damagedPreset = [this] (size_t i) { return home.home().getChildFile ("Presets/Damaged " + juce::String ((int) i) + ".xml"); };
    std::vector<Favorite> favorites { { pattern ("First") } };

    for (size_t i = 0; i < std::size (damaged); ++i)
    {
        juce::XmlElement preset ("preset");
        preset.setAttribute ("pluginPath", damaged[i].plugin.getFullPathName());
        preset.setAttribute ("memoryBlock", damaged[i].memoryBlock);
        ASSERT_TRUE (preset.writeTo (damagedPreset (i)));
        favorites.push_back ({ damagedPreset (i) });
    }

    favorites.push_back ({ pattern ("Last") });

    start (favorites);
    ASSERT_TRUE (pumpUntilComplete ((int) favorites.size()));

    EXPECT_EQ (recorder.events.strings.getLast(), "complete " + juce::String ((int) favorites.size()) + "/0");
    std::vector<juce::String> images;

    for (size_t i = 0; i < favorites.size(); ++i)
    {
        expectResult (i, true, {});
        images.push_back (thumbnailFolder().getChildFile (favorites[i].preset.getFileNameWithoutExtension() + ".jpg").getFullPathName());
    }

    for (size_t i = 0; i < std::size (damaged); ++i)
    {
        SCOPED_TRACE (damaged[i].memoryBlock);
        EXPECT_TRUE (recorder.log.contains ("WARNING: Preset's saved state is damaged, using the plug-in's default state: "
                                            + damagedPreset (i).getFullPathName()));

        expectPatternThumbnail (thumbnailFolder().getChildFile ("Damaged " + juce::String ((int) i) + ".jpg"), fixture::defaultColours);
    }

    EXPECT_EQ (countOf (recorder.log, "WARNING: Preset's saved state is damaged"), (int) std::size (damaged));
    expectPatternThumbnail (thumbnailFolder().getChildFile ("First.jpg"), colours);
    expectPatternThumbnail (thumbnailFolder().getChildFile ("Last.jpg"), colours);
    EXPECT_EQ (imagesOnDisk (listFile), images);
}

//==============================================================================
// Two favorites of presets with one name: A is new, B names the picture it
// had, whose file is gone. A comes first and never takes B's name, so each
// ends with a picture of its own plug-in (B's colours on B), or B with none
// when its plug-in is missing; a picture that the host puts at B's path
// during the run stays the host's.
TEST_F (FaultTest, FavoritesOfOneNameEachGetTheirOwnPicture)
{
    const fixture::Colours blueYellow { juce::Colour (0xff2040e0), juce::Colour (0xfff0e030) };
    enum class B { works, pluginMissing, hostPutsAPicture };

    for (const auto kind : { B::works, B::pluginMissing, B::hostPutsAPicture })
    {
        SCOPED_TRACE ((int) kind);
        thumbnailFolder().deleteRecursively();
        recorder.results.clear();
        recorder.completions = 0;

        const auto a = writeFixturePreset (home.home().getChildFile ("Presets/A/Init.xml"), Behaviour::patternEffect, colours);
        const auto bPreset = home.home().getChildFile ("Presets/B/Init.xml");
        const auto b = kind == B::pluginMissing ? writePreset (bPreset, "/missing/Plugin.vst3", "Missing")
                                                : writeFixturePreset (bPreset, Behaviour::patternEffect, blueYellow);
        const auto bPicture = thumbnailFolder().getChildFile ("Init.jpg");

        start ({ { a }, { b, bPicture.getFullPathName() } });

        if (kind == B::hostPutsAPicture)
        {
            ASSERT_TRUE (bPicture.getParentDirectory().createDirectory() && bPicture.replaceWithText ("the host's picture"));
        }

        ASSERT_TRUE (pumpUntilComplete (2)) << recorder.log.joinIntoString ("\n");

        const auto aPicture = thumbnailFolder().getChildFile ("Init_1.jpg");
        expectResult (0, true, {});
        EXPECT_EQ (recorder.results[0].thumbnailPath, aPicture.getFullPathName());
        expectPatternThumbnail (aPicture, colours);

        switch (kind)
        {
            case B::works:
                expectResult (1, true, {});
                expectPatternThumbnail (bPicture, blueYellow);
                EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { aPicture.getFullPathName(), bPicture.getFullPathName() }));
                break;

            case B::pluginMissing:
                expectResult (1, false, "Plugin file not found: /missing/Plugin.vst3");
                EXPECT_FALSE (bPicture.exists());
                EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { aPicture.getFullPathName(), bPicture.getFullPathName() }));
                break;

            case B::hostPutsAPicture:
            {
                const auto bNew = thumbnailFolder().getChildFile ("Init_2.jpg");
                expectResult (1, true, {});
                EXPECT_EQ (bPicture.loadFileAsString(), "the host's picture");
                expectPatternThumbnail (bNew, blueYellow);
                EXPECT_TRUE (recorder.log.contains ("WARNING: Something appeared at the favorite's thumbnail path, making a new thumbnail instead: "
                                                    + bPicture.getFullPathName())) << recorder.log.joinIntoString ("\n");
                EXPECT_EQ (imagesOnDisk (listFile), (std::vector<juce::String> { aPicture.getFullPathName(), bNew.getFullPathName() }));
                break;
            }
        }
    }
}

//==============================================================================
// SIGTERM (a logout), SIGINT or SIGHUP during a run end it as a quit does:
// the plug-in on screen is torn down with its loading marker, nothing is
// excluded, and the next start writes the run's finished thumbnails into the
// list.
namespace
{
// Set, to the signal's number, in the child process of the quit-signal test.
const char* const quitChildVariable = "VERRIN_FAULT_QUIT_CHILD";
const char* const quitWorkerVariable = "VERRIN_FAULT_QUIT_WORKER";
}

// Runs only in the quit-signal test's child process. As the application
// does, a quit signal stops the message loop, and then the queue goes; the
// signal comes while the second preset's editor is on screen.
TEST (FaultQuitChild, RunsUntilTheSignal)
{
    const auto* signalNumber = std::getenv (quitChildVariable);

    if (signalNumber == nullptr)
        GTEST_SKIP() << "runs in the quit-signal test's child process";

    FavoritesParser fx;
    ASSERT_TRUE (fx.loadFavoritesFile (getVerrinHostDirectory().getChildFile ("FXFavorites.xml")));
    const bool inWorker = std::getenv (quitWorkerVariable) != nullptr;
    // Before the queue, which goes first and logs the presets still in work
    // as it goes.
    int results = 0;
    HostPlugins plugins;
    ProcessingQueue queue { inWorker ? testing_support::workerRunner() : testing_support::inProcessRunner(), plugins };
    const QuitSignalHandler quitSignals ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });

    queue.onResult = [&results] (const PresetResult&) { ++results; };
    // In a worker, the signal reaches the tool and the worker together, as
    // at a logout.
    queue.onLog = [&, signal = std::atoi (signalNumber)] (const juce::String& line)
    {
        if (results != 1 || ! line.startsWith ("Window bounds: "))
            return;

        if (inWorker)
            ::kill (dynamic_cast<WorkerStepRunner&> (queue.getRunner()).getWorkerProcessId(), signal);

        ::kill (::getpid(), signal);
    };

    queue.startProcessing (fx.getPresetsNeedingThumbnails(), &fx, nullptr);
    ASSERT_TRUE (testing_support::pumpUntil ([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 30000));
    EXPECT_EQ (results, 1);
}

TEST (FaultTests, QuitSignalDuringARunExcludesNothingAndKeepsItsThumbnails)
{
    struct Case { int signalNumber; bool inWorker; };
    const Case cases[] = { { SIGTERM, false }, { SIGINT, false }, { SIGHUP, false }, { SIGTERM, true } };

    for (const auto [signalNumber, inWorker] : cases)
    {
        SCOPED_TRACE (signalNumber);
        SCOPED_TRACE (inWorker ? "plug-ins in a worker" : "plug-ins in the tool");
        testing_support::TempHome home;
        const auto presets = home.home().getChildFile ("Presets");
        const auto list = writeFavorites ("FXFavorites.xml",
                                          { { writeFixturePreset (presets.getChildFile ("Alpha.xml"), Behaviour::patternEffect, colours) },
                                            { writeFixturePreset (presets.getChildFile ("Beta.xml"), Behaviour::patternEffect, colours) },
                                            { writeFixturePreset (presets.getChildFile ("Gamma.xml"), Behaviour::patternEffect, colours) } });
        const auto listBefore = list.loadFileAsString();

        std::vector<std::string> environment { std::string (quitChildVariable) + "=" + std::to_string (signalNumber) };

        if (inWorker)
            environment.push_back (std::string (quitWorkerVariable) + "=1");

        const auto status = testing_support::runTestsInChildProcess ("FaultQuitChild.RunsUntilTheSignal", environment);
        ASSERT_TRUE (status.has_value());
        ASSERT_TRUE (WIFEXITED (*status)) << "child ended by signal " << WTERMSIG (*status);
        EXPECT_EQ (WEXITSTATUS (*status), 0);

        const auto host = getVerrinHostDirectory();
        const auto alpha = thumbnailFolder().getChildFile ("Alpha.jpg").getFullPathName();
        EXPECT_FALSE (host.getChildFile ("ThumbnailGenerator-Loading.txt").exists());
        EXPECT_EQ (list.loadFileAsString(), listBefore);
        juce::MemoryBlock record;
        ASSERT_TRUE (HostFolder (host).getFinishedThumbnails().loadFileAsData (record));
        ASSERT_EQ (parseFinishedThumbnails (record).size(), 1u);

        const auto log = startSession();
        EXPECT_TRUE (log.contains ("Recovered 1 thumbnail from an interrupted run: " + list.getFullPathName())) << log.joinIntoString ("\n");
        EXPECT_EQ (countOf (log, "Detected crashed plugin"), 0) << log.joinIntoString ("\n");
        EXPECT_FALSE (host.getChildFile ("Plugin-Exclude-List.txt").exists());
        EXPECT_EQ (imagesOnDisk (list), (std::vector<juce::String> { alpha, {}, {} }));
        EXPECT_FALSE (HostFolder (host).getFinishedThumbnails().exists());
    }
}

//==============================================================================
// A process killed while a list's new version waits beside it leaves that
// file behind; the next start removes it, and what a thumbnail's write left
// in the thumbnails folder, and nothing else.
namespace
{
const char* const killedWriteChildVariable = "VERRIN_FAULT_KILLED_WRITE_CHILD";
}

// Runs only in the killed-write test's child process.
TEST (FaultKilledWriteChild, DiesBeforeTheRename)
{
    if (std::getenv (killedWriteChildVariable) == nullptr)
        GTEST_SKIP() << "runs in the killed-write test's child process";

    FavoritesParser fx;
    ASSERT_TRUE (fx.loadFavoritesFile (getVerrinHostDirectory().getChildFile ("FXFavorites.xml")));
    const auto entry = fx.getPresetsNeedingThumbnails().front();
    entry.xmlElement->setAttribute ("image", "/Images/Pad.jpg");
    fx.addWriteBack ({ entry.presetPath, entry.groupIndex, entry.presetIndex, "/Images/Pad.jpg" });
    fx.beforeReplacing = [] { std::raise (SIGKILL); };
    fx.saveChanges();
    FAIL() << "the process was not killed";
}

TEST (FaultTests, TemporaryFilesOfAKilledWriteGoAtTheNextStart)
{
    testing_support::TempHome home;
    const auto list = writeFavorites ("FXFavorites.xml", { { home.home().getChildFile ("Presets/Pad.xml") } });
    const auto listBefore = list.loadFileAsString();

    const auto status = testing_support::runTestsInChildProcess ("FaultKilledWriteChild.DiesBeforeTheRename",
                                                                 { std::string (killedWriteChildVariable) + "=1" });
    ASSERT_TRUE (status.has_value());
    ASSERT_TRUE (WIFSIGNALED (*status));
    EXPECT_EQ (WTERMSIG (*status), SIGKILL);
    EXPECT_EQ (list.loadFileAsString(), listBefore);
    EXPECT_TRUE (hasTemporaryFiles (home.hostDirectory()));

    // A thumbnail's write killed the same way leaves a file of the same kind of name.
    const auto thumbnails = thumbnailFolder();
    ASSERT_TRUE (thumbnails.createDirectory());
    ASSERT_TRUE (thumbnails.getChildFile (".vtmp-00000000deadbeef").replaceWithText ("half a JPEG"));
    ASSERT_TRUE (thumbnails.getChildFile ("Pad.jpg").replaceWithText ("a picture"));

    const auto before = filesBelow (home.hostDirectory());
    startSession();

    EXPECT_FALSE (hasTemporaryFiles (home.hostDirectory()));
    auto expected = before;
    for (auto it = expected.begin(); it != expected.end();)
        it = it->first.contains (".vtmp-") ? expected.erase (it) : std::next (it);
    expected[HostFolder().getLockFile().getFileName()] = 0; // the start's own lock
    EXPECT_EQ (filesBelow (home.hostDirectory()), expected);
}

// A folder that start-up cannot look through (here the thumbnails folder,
// below a file named "Images") costs one warning; the start goes on.
TEST (FaultStartUp, AFolderThatCannotBeReadIsOneWarning)
{
    const testing_support::TempHome home;
    const auto images = home.hostDirectory().getChildFile ("Images");
    ASSERT_TRUE (images.getParentDirectory().createDirectory());
    ASSERT_TRUE (images.replaceWithText ("not a folder"));

    RunSession session { onlyRunner (testing_support::inProcessRunner()) };
    juce::StringArray log;
    session.onLog = [&log] (const juce::String& line) { log.add (line); };
    EXPECT_TRUE (session.startUp());
    EXPECT_EQ (countOf (log, "WARNING: "), 1) << log.joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("WARNING: Could not look for left-over temporary files in: " + thumbnailFolder().getFullPathName()));
    EXPECT_EQ (session.getState(), RunSession::State::idle);
}
