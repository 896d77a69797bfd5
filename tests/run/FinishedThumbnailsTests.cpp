// The record of finished thumbnails: its lines, appends that fail or follow a
// cut-off line, the recovery at start-up, and a run that is killed.
#include "run/FinishedThumbnails.h"
#include "capture/PictureRecord.h"
#include "run/RunSession.h"
#include "Bytes.h"
#include "SessionTestHelpers.h"

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

using testing_support::bytesOf;

using namespace queue_testing;
using fixture::Behaviour;

namespace
{
constexpr const char* killChildVariable = "VERRIN_KILLED_RUN_CHILD";

juce::String describe (const std::vector<FinishedThumbnail>& thumbnails)
{
    juce::StringArray lines;

    for (const auto& t : thumbnails)
        lines.add (t.listPath + "|" + juce::String (t.writeBack.groupIndex) + "|" + juce::String (t.writeBack.presetIndex)
                   + "|" + t.writeBack.presetPath + "|" + t.writeBack.thumbnailPath
                   + (t.pictureStamp ? "|" + juce::String (t.pictureStamp->size) + "|" + juce::String (t.pictureStamp->modified) : "")
                   + (t.writeBack.replacing.isNotEmpty() ? " replacing " + t.writeBack.replacing : ""));

    return lines.joinIntoString ("\n");
}

juce::File writeJpeg (const juce::File& file)
{
    juce::Image image (juce::Image::RGB, 8, 8, true);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}

class FinishedThumbnailsTest : public ::testing::Test
{
protected:
    juce::File record() const  { return HostFolder (home.hostDirectory()).getFinishedThumbnails(); }

    juce::StringArray recover()
    {
        juce::StringArray log;
        recoverFinishedThumbnails (HostFolder (home.hostDirectory()), [&log] (const juce::String& line) { log.add (line); });
        return log;
    }

    testing_support::TempHome home;
};
}

TEST (FinishedThumbnailLines, ReadBackWhatWasWrittenAndSkipWhatIsNot)
{
    const FinishedThumbnail awkward { "/host/FX\tFavorites \"[1]\".xml",
                                      { "/p/Back\\slash\nand line\r.xml", 3, 12, juce::CharPointer_UTF8 ("/i/Caf\xc3\xa9 \\t.jpg") } };
    const FinishedThumbnail plain { "/host/FXFavorites.xml", { "/p/Pad.xml", 0, 0, "/i/Pad.jpg" } };
    const auto awkwardLine = formatFinishedThumbnail (awkward);
    const auto plainLine = formatFinishedThumbnail (plain);
    EXPECT_EQ (plainLine, "[\"/host/FXFavorites.xml\",0,0,\"/p/Pad.xml\",\"/i/Pad.jpg\"]\n");
    EXPECT_EQ (awkwardLine.indexOfAnyOf ("\r\n"), awkwardLine.length() - 1);

    const auto expected = describe ({ awkward, plain });
    EXPECT_EQ (describe (parseFinishedThumbnails (bytesOf (awkwardLine + plainLine))), expected);

    // With the picture's size and modification time, beyond 32 bits.
    const FinishedThumbnail stamped { "/host/FXFavorites.xml", { "/p/Pad.xml", 0, 0, "/i/Pad.jpg" }, FileStamp { 4711, -1700000000123 } };
    const auto stampedLine = formatFinishedThumbnail (stamped);
    EXPECT_EQ (stampedLine, "[\"/host/FXFavorites.xml\",0,0,\"/p/Pad.xml\",\"/i/Pad.jpg\",4711,-1700000000123]\n");
    EXPECT_EQ (describe (parseFinishedThumbnails (bytesOf (plainLine + stampedLine))), describe ({ plain, stamped }));

    // A picture made again names the "image" it replaces, after the stamp; a
    // line without a stamp has no room for it.
    const FinishedThumbnail remade { "/host/FXFavorites.xml", { "/p/Pad.xml", 0, 0, "/i/Pad-2.jpg", "/i/Pad.jpg" }, FileStamp { 10, 20 } };
    const auto remadeLine = formatFinishedThumbnail (remade);
    EXPECT_EQ (remadeLine, "[\"/host/FXFavorites.xml\",0,0,\"/p/Pad.xml\",\"/i/Pad-2.jpg\",10,20,\"/i/Pad.jpg\"]\n");
    EXPECT_EQ (describe (parseFinishedThumbnails (bytesOf (remadeLine))), describe ({ remade }));
    auto unstampedRemade = remade;
    unstampedRemade.pictureStamp.reset();
    EXPECT_EQ (formatFinishedThumbnail (unstampedRemade), formatFinishedThumbnail ({ remade.listPath, { "/p/Pad.xml", 0, 0, "/i/Pad-2.jpg" } }));

    struct Case { const char* name; juce::MemoryBlock bytes; juce::String expected; };
    const char notUtf8Line[] = "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A\xff.jpg\"]\n";
    const juce::MemoryBlock notUtf8 (notUtf8Line, sizeof (notUtf8Line) - 1);
    const Case cases[] {
        { "empty", {}, {} },
        { "cut before its line break", bytesOf (awkwardLine + plainLine.dropLastCharacters (1)), expected },
        { "cut inside the last field", bytesOf (awkwardLine + plainLine.substring (0, 30)), describe ({ awkward }) },
        { "cut inside the stamp", bytesOf (plainLine + stampedLine.dropLastCharacters (3)), describe ({ plain }) },
        { "bad lines among good ones",
          bytesOf (juce::String ("garbage\n")
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\"]\n"                          // a field short
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",1,2,3]\n"       // a field too many
                   + "[\"/host/L.xml\",-1,0,\"/p/A.xml\",\"/i/A.jpg\"]\n"            // not an index
                   + "[\"/host/L.xml\",\"0\",0,\"/p/A.xml\",\"/i/A.jpg\"]\n"         // an index as text
                   + "[\"/host/L.xml\",0.5,0,\"/p/A.xml\",\"/i/A.jpg\"]\n"           // a fraction
                   + "[\"/host/L.xml\",0,0,\"\",\"/i/A.jpg\"]\n"                     // no "file"
                   + "[\"/host/L.xml\",0,0,7,\"/i/A.jpg\"]\n"                        // "file" not text
                   + "[\"relative.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\"]\n"            // not a full path
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",12]\n"          // a size without a time
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",-12,5]\n"       // a size below 0
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",12,\"now\"]\n"  // not a time
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",12,5,7]\n"     // a replaced picture that is no text
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",12,5,\"\"]\n"  // an empty replaced picture
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",\"/i/B.jpg\"]\n" // a replaced picture without a stamp
                   + "[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",12,5,\"/i/B.jpg\",\"x\"]\n" // a field too many after it
                   + "{\"list\":\"/host/L.xml\"}\n"                                  // not an array
                   + "/host/L.xml\t0\t0\t/p/A.xml\t/i/A.jpg\n"                       // the tab-separated lines of old
                   + plainLine + "\n" + awkwardLine),
          describe ({ plain, awkward }) },
        { "bytes that are not UTF-8", [&] { auto b = notUtf8; b.append (plainLine.toRawUTF8(), plainLine.getNumBytesAsUTF8()); return b; }(),
          describe ({ plain }) },
        // Nesting that the JSON parser would follow until the stack runs out,
        // in lines short enough to be read.
        { "nested deeply", bytesOf (juce::String::repeatedString ("[", 16000) + "\n" + plainLine), describe ({ plain }) },
        { "nested in objects", bytesOf (juce::String::repeatedString ("{\"a\":", 3000) + "1\n" + plainLine), describe ({ plain }) },
        { "a number too long for 64 bits", bytesOf ("[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",66666666666666666666,1]\n" + plainLine),
          describe ({ plain }) },
        { "a number of 18 digits", bytesOf ("[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",999999999999999999,-999999999999999999]\n"),
          describe ({ FinishedThumbnail { "/host/L.xml", { "/p/A.xml", 0, 0, "/i/A.jpg" }, FileStamp { 999999999999999999, -999999999999999999 } } }) },
        { "a fraction with a long exponent", bytesOf ("[\"/host/L.xml\",0,0,\"/p/A.xml\",\"/i/A.jpg\",1e99999999999,1]\n" + plainLine),
          describe ({ plain }) },
        { "an array in a field", bytesOf ("[\"/host/L.xml\",0,0,[\"/p/A.xml\"],\"/i/A.jpg\"]\n" + plainLine), describe ({ plain }) },
        { "brackets inside the paths", bytesOf (formatFinishedThumbnail (awkward) + formatFinishedThumbnail (
              { "/host/[[[{{.xml", { "/p/\"[\\\"]].xml", 1, 2, "/i/{[\\.jpg" } })),
          describe ({ awkward, FinishedThumbnail { "/host/[[[{{.xml", { "/p/\"[\\\"]].xml", 1, 2, "/i/{[\\.jpg" } } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (describe (parseFinishedThumbnails (c.bytes)), c.expected);
    }
}

// A line longer than any the tool writes is skipped and counted; one just
// within the limit is read.
TEST (FinishedThumbnailLines, LinesTooLongAreSkippedAndCounted)
{
    const auto lineOfLength = [] (int bytes)
    {
        const auto start = juce::String ("[\"/host/FXFavorites.xml\",0,0,\"/p/Pad.xml\",\"/i/");
        const auto end = juce::String (".jpg\"]");
        return start + juce::String::repeatedString ("x", bytes - start.length() - end.length()) + end;
    };

    const auto longest = lineOfLength (maxFinishedThumbnailLineBytes);
    const auto tooLong = lineOfLength (maxFinishedThumbnailLineBytes + 1);
    ASSERT_EQ (longest.getNumBytesAsUTF8(), (size_t) maxFinishedThumbnailLineBytes);

    int skipped = -1;
    const auto read = parseFinishedThumbnails (bytesOf (tooLong + "\n" + longest + "\n" + tooLong + "\n"), &skipped);
    ASSERT_EQ (read.size(), 1u);
    EXPECT_TRUE (read[0].writeBack.thumbnailPath.endsWith ("xx.jpg"));
    EXPECT_EQ (skipped, 2);
}

TEST_F (FinishedThumbnailsTest, AppendKeepsEveryWholeLine)
{
    const FinishedThumbnail first { "/host/FXFavorites.xml", { "/p/A.xml", 0, 0, "/i/A.jpg" } };
    const FinishedThumbnail second { "/host/FXFavorites.xml", { "/p/B.xml", 0, 1, "/i/B.jpg" } };

    ASSERT_TRUE (appendFinishedThumbnail (record(), first));
    ASSERT_TRUE (appendFinishedThumbnail (record(), second));
    EXPECT_EQ (describe (parseFinishedThumbnails (bytesOf (record()))), describe ({ first, second }));

    // A crash cut the last line short: the next line still reads.
    const auto whole = record().loadFileAsString();
    ASSERT_TRUE (record().replaceWithText (whole + formatFinishedThumbnail (first).substring (0, 20), false, false, "\n"));
    ASSERT_TRUE (appendFinishedThumbnail (record(), second));
    EXPECT_EQ (describe (parseFinishedThumbnails (bytesOf (record()))), describe ({ first, second, second }));

    // A full disk: the line that does not fit is cut off again, the earlier ones stay as they were.
    const auto before = bytesOf (record());
    {
        testing_support::FileSizeLimit fullDisk ((rlim_t) before.getSize() + 10);
        const auto refused = appendFinishedThumbnail (record(), first);
        EXPECT_FALSE (refused);
        EXPECT_EQ (describeWriteFailure (refused.systemError), " (File too large)");
    }
    EXPECT_EQ (bytesOf (record()), before);

    // Not a file: nothing recorded.
    ASSERT_TRUE (record().deleteFile());
    ASSERT_TRUE (record().createDirectory());
    const auto refused = appendFinishedThumbnail (record(), first);
    EXPECT_FALSE (refused);
    EXPECT_EQ (describeWriteFailure (refused.systemError), " (Is a directory)");
}

TEST_F (FinishedThumbnailsTest, RecordOfOneRunGoesAndTheEarlierOneStays)
{
    const FinishedThumbnail earlier { "/host/FXFavorites.xml", { "/p/Old.xml", 0, 0, "/i/Old.jpg" } };
    const FinishedThumbnail now { "/host/FXFavorites.xml", { "/p/New.xml", 0, 1, "/i/New.jpg" } };

    FinishedThumbnailRecord run;
    run.begin (record());
    EXPECT_TRUE (run.end()); // added nothing, so nothing to remove
    EXPECT_FALSE (record().exists());

    run.begin (record());
    ASSERT_TRUE (run.add (now));
    EXPECT_TRUE (record().existsAsFile());
    EXPECT_TRUE (run.end());
    EXPECT_FALSE (record().exists());
    EXPECT_FALSE (run.add (now)) << "no run";

    ASSERT_TRUE (appendFinishedThumbnail (record(), earlier));
    const auto earlierBytes = bytesOf (record());

    run.begin (record());
    ASSERT_TRUE (run.add (now));
    EXPECT_TRUE (run.end());
    EXPECT_EQ (bytesOf (record()), earlierBytes);

    run.begin (record());
    ASSERT_TRUE (run.add (now));
    EXPECT_TRUE (run.keep());
    EXPECT_TRUE (run.end()) << "already kept";
    EXPECT_EQ (describe (parseFinishedThumbnails (bytesOf (record()))), describe ({ earlier, now }));
}

// A run that saved one of its two lists keeps only the other list's lines,
// each stamped with its picture as it was when recorded.
TEST_F (FinishedThumbnailsTest, RunKeepsOnlyTheLinesOfListsNotSaved)
{
    const auto picture = writeJpeg (home.home().getChildFile ("Images/Pad.jpg"));
    const FinishedThumbnail earlier { "/host/FXFavorites.xml", { "/p/Old.xml", 0, 0, "/i/Old.jpg" } };
    const FinishedThumbnail fx { "/host/FXFavorites.xml", { "/p/Hall.xml", 0, 0, picture.getFullPathName() } };
    const FinishedThumbnail inst { "/host/InstFavorites.xml", { "/p/Pad.xml", 0, 0, picture.getFullPathName() } };

    // An earlier run's last line was cut short: the kept lines start on a line of their own.
    ASSERT_TRUE (appendFinishedThumbnail (record(), earlier));
    ASSERT_TRUE (record().appendText ("/host/cut", false, false, nullptr));

    FinishedThumbnailRecord run;
    run.begin (record());
    ASSERT_TRUE (run.add (fx));
    ASSERT_TRUE (run.add (inst));
    run.listSaved (fx.listPath);
    EXPECT_TRUE (run.keep());

    auto stampedInst = inst;
    stampedInst.pictureStamp = getFileStamp (picture);
    ASSERT_TRUE (stampedInst.pictureStamp.has_value());
    EXPECT_EQ (stampedInst.pictureStamp->size, picture.getSize());
    EXPECT_EQ (describe (parseFinishedThumbnails (bytesOf (record()))), describe ({ earlier, stampedInst }));
    EXPECT_TRUE (record().loadFileAsString().contains ("/host/cut\n")) << record().loadFileAsString();
}

TEST_F (FinishedThumbnailsTest, RecoveryWritesWhatTheListsStillLack)
{
    const auto images = home.home().getChildFile ("Images");
    const auto hall = writeJpeg (images.getChildFile ("Hall.jpg")).getFullPathName();
    const auto pad = writeJpeg (images.getChildFile ("Pad.jpg")).getFullPathName();
    const auto hostPicture = writeJpeg (images.getChildFile ("Host.jpg")).getFullPathName();
    const auto notJpeg = home.write ("Images/Text.jpg", "not a picture").getFullPathName();
    const auto gone = images.getChildFile ("Gone.jpg").getFullPathName();

    // A picture made for this favorite and later replaced by another JPEG file
    // (its name reused for another preset), and a pipe where a picture was.
    const auto reused = writeJpeg (images.getChildFile ("Organ.jpg"));
    const auto reusedStamp = getFileStamp (reused);
    ASSERT_TRUE (reusedStamp.has_value());
    {
        juce::Image other (juce::Image::RGB, 64, 32, true);
        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream (other, out);
        ASSERT_TRUE (reused.replaceWithData (out.getData(), out.getDataSize()));
    }
    const auto pipe = images.getChildFile ("Pipe.jpg").getFullPathName();
    ASSERT_EQ (::mkfifo (pipe.toRawUTF8(), 0644), 0);

    // Pictures made again: one favorite still names the picture replaced, the
    // other got a picture of the host's meanwhile.
    const auto oldBell = writeJpeg (images.getChildFile ("Bell.jpg")).getFullPathName();
    const auto newBell = writeJpeg (images.getChildFile ("Bell-2.jpg")).getFullPathName();
    const auto newDrum = writeJpeg (images.getChildFile ("Drum-2.jpg")).getFullPathName();

    const auto fx = writeFavorites ("FXFavorites.xml", { { juce::File ("/p/Hall.xml") }, { juce::File ("/p/Plate.xml") },
                                                         { juce::File ("/p/Room.xml") }, { juce::File ("/p/Spring.xml"), hostPicture },
                                                         { juce::File ("/p/Organ.xml") }, { juce::File ("/p/Pipe.xml") },
                                                         { juce::File ("/p/Bell.xml"), oldBell }, { juce::File ("/p/Drum.xml"), hostPicture } });
    const auto missing = home.hostDirectory().getChildFile ("InstFavorites.xml").getFullPathName();
    const FinishedThumbnail ofMissingList { missing, { "/p/Pad.xml", 0, 0, pad }, getFileStamp (juce::File (pad)) };

    // Lists that are not the host folder's own two are never rewritten, whatever the record says.
    const auto other = writeFavorites ("Other.xml", { { juce::File ("/p/Pad.xml") } });
    const auto elsewhere = home.write ("Elsewhere/FXFavorites.xml", other.loadFileAsString());
    const auto othersBefore = other.loadFileAsString();

    for (const auto& t : std::vector<FinishedThumbnail> {
             { fx.getFullPathName(), { "/p/Hall.xml", 0, 0, hall }, getFileStamp (juce::File (hall)) },
             { fx.getFullPathName(), { "/p/Plate.xml", 0, 1, gone } },      // the picture is gone
             { fx.getFullPathName(), { "/p/Room.xml", 0, 2, notJpeg } },    // not a JPEG file
             { fx.getFullPathName(), { "/p/Spring.xml", 0, 3, pad } },      // the host set a picture
             { fx.getFullPathName(), { "/p/Organ.xml", 0, 4, reused.getFullPathName() }, reusedStamp },
             { fx.getFullPathName(), { "/p/Pipe.xml", 0, 5, pipe } },
             { fx.getFullPathName(), { "/p/Bell.xml", 0, 6, newBell, oldBell }, getFileStamp (juce::File (newBell)) },
             { fx.getFullPathName(), { "/p/Drum.xml", 0, 7, newDrum, images.getChildFile ("Drum.jpg").getFullPathName() },
               getFileStamp (juce::File (newDrum)) },
             { other.getFullPathName(), { "/p/Pad.xml", 0, 0, pad } },
             { elsewhere.getFullPathName(), { "/p/Pad.xml", 0, 0, pad } },
             ofMissingList })
        ASSERT_TRUE (appendFinishedThumbnail (record(), t));

    const auto missingLines = juce::StringArray (
        "WARNING: Favorites list not found, its finished thumbnails stay in the record: " + missing,
        "Kept the record of finished thumbnails for the next start: " + record().getFullPathName());

    auto expectedLog = juce::StringArray ("WARNING: Skipped 2 lines of the record of finished thumbnails that name no "
                                          "favorites list of the host folder: " + record().getFullPathName(),
                                          "Recovered 2 thumbnails from an interrupted run: " + fx.getFullPathName());
    expectedLog.addArray (missingLines);
    EXPECT_EQ (recover(), expectedLog);
    EXPECT_EQ (imagesOnDisk (fx), (std::vector<juce::String> { hall, {}, {}, hostPicture, {}, {}, newBell, hostPicture }));
    EXPECT_EQ (other.loadFileAsString(), othersBefore);
    EXPECT_EQ (elsewhere.loadFileAsString(), othersBefore);

    // Only the missing list's line is left, for the next start; once the list
    // is back, it gets its thumbnail.
    EXPECT_EQ (describe (parseFinishedThumbnails (bytesOf (record()))), describe ({ ofMissingList }));
    EXPECT_EQ (recover(), missingLines);

    const auto inst = writeFavorites ("InstFavorites.xml", { { juce::File ("/p/Pad.xml") } });
    EXPECT_EQ (recover(), juce::StringArray ("Recovered 1 thumbnail from an interrupted run: " + missing));
    EXPECT_EQ (imagesOnDisk (inst), (std::vector<juce::String> { pad }));
    EXPECT_FALSE (record().exists());

    // Nothing left to do: no record, no line.
    EXPECT_TRUE (recover().isEmpty());
}

// A record that no start of the tool could have written (a line too long, a
// line nested beyond any parser's stack) costs a warning; the start goes on
// and its good line is recovered.
TEST_F (FinishedThumbnailsTest, RecoveryGoesOnPastLinesTooLongOrTooDeep)
{
    const auto pad = writeJpeg (home.home().getChildFile ("Images/Pad.jpg")).getFullPathName();
    const auto fx = writeFavorites ("FXFavorites.xml", { { juce::File ("/p/Pad.xml") } });
    const auto good = formatFinishedThumbnail ({ fx.getFullPathName(), { "/p/Pad.xml", 0, 0, pad } });
    const auto hostFile = [&] (const juce::String& path) { return formatFinishedThumbnail ({ path, { "/p/Pad.xml", 0, 0, pad } }); };

    ASSERT_TRUE (record().replaceWithText (juce::String::repeatedString ("[", 16000) + "\n"
                                           + hostFile (fx.getFullPathName() + juce::String::repeatedString ("/x", 9000))
                                           + good));

    EXPECT_EQ (recover(), juce::StringArray (
        "WARNING: Skipped 1 line of the record of finished thumbnails that is too long: " + record().getFullPathName(),
        "Recovered 1 thumbnail from an interrupted run: " + fx.getFullPathName()));
    EXPECT_EQ (imagesOnDisk (fx), (std::vector<juce::String> { pad }));
    EXPECT_FALSE (record().exists());
}

TEST_F (FinishedThumbnailsTest, RecoveryKeepsTheRecordWhenAListCannotBeWritten)
{
    const auto pad = writeJpeg (home.home().getChildFile ("Images/Pad.jpg")).getFullPathName();
    const auto fx = writeFavorites ("FXFavorites.xml", { { juce::File ("/p/Hall.xml") } });
    const auto inst = writeFavorites ("InstFavorites.xml", { { juce::File ("/p/Pad.xml") } });
    ASSERT_TRUE (appendFinishedThumbnail (record(), { fx.getFullPathName(), { "/p/Hall.xml", 0, 0, pad } }));
    ASSERT_TRUE (appendFinishedThumbnail (record(), { inst.getFullPathName(), { "/p/Pad.xml", 0, 0, pad } }));

    ASSERT_TRUE (fx.replaceWithText ("<vrnhfavorites><vrnhgroup>"));
    const auto unparsable = bytesOf (fx);

    EXPECT_EQ (recover(), juce::StringArray (
        "ERROR: Could not write recovered thumbnails into favorites list: " + fx.getFullPathName() + ": unmatched tags",
        "Recovered 1 thumbnail from an interrupted run: " + inst.getFullPathName(),
        "Kept the record of finished thumbnails for the next start: " + record().getFullPathName()));
    EXPECT_EQ (bytesOf (fx), unparsable);

    // Only the list that could not be written keeps its line: the other
    // list's thumbnail is never written again (the user may remove it in the host).
    const auto fxOnly = formatFinishedThumbnail ({ fx.getFullPathName(), { "/p/Hall.xml", 0, 0, pad } });
    EXPECT_EQ (record().loadFileAsString(), fxOnly);

    // A write that fails keeps it too; once the list can be written, the next try empties it.
    writeFavorites ("FXFavorites.xml", { { juce::File ("/p/Hall.xml") } });
    {
        testing_support::FileSizeLimit fullDisk (100);
        EXPECT_EQ (recover().size(), 2);
    }
    EXPECT_EQ (record().loadFileAsString(), fxOnly);

    EXPECT_EQ (recover(), juce::StringArray ("Recovered 1 thumbnail from an interrupted run: " + fx.getFullPathName()));
    EXPECT_EQ (imagesOnDisk (fx), (std::vector<juce::String> { pad }));
    EXPECT_FALSE (record().exists());
}

//==============================================================================
// Runs only in the kill tests' child process: works through the effects list
// of the host folder it inherits (its favorites without a picture, or, when
// the variable says makeAgainMode, makes again the pictures of those with
// one; or, when it says refreshMode, refreshes the outdated pictures as a
// session does), and is killed after its second success, as the third preset
// starts.
constexpr const char* makeAgainMode = "make-again";
constexpr const char* refreshMode = "refresh-outdated";

TEST (FinishedThumbnailsKillChild, RunsUntilKilled)
{
    const auto* mode = std::getenv (killChildVariable);

    if (mode == nullptr)
        GTEST_SKIP() << "runs in the kill test's child process";

    if (juce::String (mode) == refreshMode)
    {
        RunSession session { onlyRunner (testing_support::inProcessRunner()) };
        session.onProgress = [] (const RunProgress& progress)
        {
            if (progress.current == 3)
                std::raise (SIGKILL);
        };

        ASSERT_TRUE (session.startUp());
        session.refreshOutdated();
        testing_support::pumpFor (30000);
        FAIL() << "the run was not killed";
    }

    FavoritesParser fx;
    ASSERT_TRUE (fx.loadFavoritesFile (getVerrinHostDirectory().getChildFile ("FXFavorites.xml")));
    auto presets = fx.getPresetsNeedingThumbnails();

    if (juce::String (mode) == makeAgainMode)
    {
        presets = fx.getFavoritesWithThumbnails();

        for (auto& preset : presets)
            preset.makeAgain = true;
    }

    HostPlugins plugins;
    ProcessingQueue queue { testing_support::inProcessRunner(), plugins };
    queue.onProgress = [] (const RunProgress& progress)
    {
        if (progress.current == 3)
            std::raise (SIGKILL);
    };

    queue.startProcessing (presets, &fx, nullptr);
    testing_support::pumpFor (30000);
    FAIL() << "the run was not killed";
}

namespace
{
// Runs the kill child in this mode; it must end by SIGKILL.
void runKilledChild (const char* mode)
{
    const auto status = testing_support::runTestsInChildProcess ("FinishedThumbnailsKillChild.RunsUntilKilled",
                                                                 { std::string (killChildVariable) + "=" + mode });
    ASSERT_TRUE (status.has_value());
    ASSERT_TRUE (WIFSIGNALED (*status)) << "child exited with status " << WEXITSTATUS (*status);
    EXPECT_EQ (WTERMSIG (*status), SIGKILL);
}
}

// A run killed after two of four thumbnails: the next start writes both into
// the list, the next scan lists only the other two, and the next run makes no
// second copies.
TEST_F (FinishedThumbnailsTest, KilledRunsThumbnailsReachTheListAtTheNextStart)
{
    std::vector<Favorite> favorites;

    for (auto name : { "R1", "R2", "R3", "R4" })
        favorites.push_back ({ writeFixturePreset (home.home().getChildFile ("Presets/" + juce::String (name) + ".xml"),
                                                   Behaviour::patternEffect) });

    const auto list = writeFavorites ("FXFavorites.xml", favorites);
    const auto before = list.loadFileAsString();

    ASSERT_NO_FATAL_FAILURE (runKilledChild ("run"));

    // The kill lost the list's update; only the record knows the two thumbnails.
    const auto r1 = thumbnailFolder().getChildFile ("R1.jpg").getFullPathName();
    const auto r2 = thumbnailFolder().getChildFile ("R2.jpg").getFullPathName();
    EXPECT_EQ (list.loadFileAsString(), before);
    EXPECT_EQ (parseFinishedThumbnails (bytesOf (record())).size(), 2u);

    juce::StringArray log;
    RunSession session { onlyRunner (testing_support::inProcessRunner()) };
    session.onLog = [&log] (const juce::String& line) { log.add (line); };
    ASSERT_TRUE (session.startUp());
    EXPECT_TRUE (log.contains ("Recovered 2 thumbnails from an interrupted run: " + list.getFullPathName())) << log.joinIntoString ("\n");
    EXPECT_EQ (imagesOnDisk (list), (std::vector<juce::String> { r1, r2, {}, {} }));
    EXPECT_FALSE (record().exists());

    session.scan();
    ASSERT_EQ (session.getWorkList().size(), 2u);
    EXPECT_EQ (session.getWorkList()[0].presetPath, favorites[2].preset.getFullPathName());
    EXPECT_EQ (session.getWorkList()[1].presetPath, favorites[3].preset.getFullPathName());

    session.startRun();
    ASSERT_TRUE (testing_support::pumpUntil ([&session] { return session.getState() == RunSession::State::complete; }, 15000))
        << log.joinIntoString ("\n");

    juce::StringArray thumbnails;
    for (const auto& entry : juce::RangedDirectoryIterator (thumbnailFolder(), false, "*", juce::File::findFilesAndDirectories))
        thumbnails.add (entry.getFile().getFileName());
    thumbnails.sort (false);

    EXPECT_EQ (thumbnails, juce::StringArray ({ "R1.jpg", "R2.jpg", "R3.jpg", "R4.jpg" }));
    EXPECT_EQ (imagesOnDisk (list), (std::vector<juce::String> { r1, r2, thumbnailFolder().getChildFile ("R3.jpg").getFullPathName(),
                                                                 thumbnailFolder().getChildFile ("R4.jpg").getFullPathName() }));
    EXPECT_FALSE (record().exists());
}

// Pictures made again in a run that is killed after two of four, by Make
// Again or by a refresh of the outdated pictures: the next start puts the two
// new pictures in place of the old ones, which stay on disk; the other two
// favorites keep their old pictures, which the next scan finds outdated (they
// hold no record and are older than their presets), and the new ones not.
TEST_F (FinishedThumbnailsTest, KilledMakeAgainsPicturesReachTheListAtTheNextStart)
{
    for (const juce::String mode : { makeAgainMode, refreshMode })
    {
        SCOPED_TRACE (mode);
        std::vector<Favorite> favorites;
        std::vector<juce::String> oldPictures;

        for (int i = 1; i <= 4; ++i)
        {
            const auto name = mode.substring (0, 1).toUpperCase() + juce::String (i);
            const auto old = writeJpeg (thumbnailFolder().getChildFile (name + ".jpg"));
            ASSERT_TRUE (old.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
            oldPictures.push_back (old.getFullPathName());
            favorites.push_back ({ writeFixturePreset (home.home().getChildFile ("Presets/" + name + ".xml"), Behaviour::patternEffect),
                                   oldPictures.back() });
        }

        const auto list = writeFavorites ("FXFavorites.xml", favorites);
        const auto before = list.loadFileAsString();
        ASSERT_NO_FATAL_FAILURE (runKilledChild (mode.toRawUTF8()));
        EXPECT_EQ (list.loadFileAsString(), before);

        juce::StringArray log;
        RunSession session { onlyRunner (testing_support::inProcessRunner()) };
        session.onLog = [&log] (const juce::String& line) { log.add (line); };
        ASSERT_TRUE (session.startUp());
        EXPECT_TRUE (log.contains ("Recovered 2 thumbnails from an interrupted run: " + list.getFullPathName())) << log.joinIntoString ("\n");
        EXPECT_FALSE (record().exists());

        const auto images = imagesOnDisk (list);
        ASSERT_EQ (images.size(), 4u);

        for (size_t i = 0; i < images.size(); ++i)
        {
            SCOPED_TRACE (oldPictures[i]);
            EXPECT_EQ (images[i] == oldPictures[i], i >= 2);
            EXPECT_TRUE (juce::File (images[i]).existsAsFile());
            EXPECT_TRUE (juce::File (oldPictures[i]).existsAsFile());
        }

        EXPECT_EQ (readPictureRecord (juce::File (images[0]))->presetPath, favorites[0].preset.getFullPathName());
        session.scan();
        EXPECT_EQ (session.countOutdatedPictures(), 2);
        EXPECT_TRUE (log.contains ("Outdated pictures: 2")) << log.joinIntoString ("\n");
    }
}
