#pragma once

#include "run/FailedPresets.h"
#include "run/FavoritesParser.h"
#include "run/ProcessingQueue.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

// What became of a favorite in the session so far. hasPicture is a favorite
// that had its picture at the scan and was not run since; outdated one whose
// picture the scan found outdated (its reason says why).
enum class FavoriteStatus
{
    waiting,
    inWork,
    done,
    doneBlank,
    failed,
    excluded,
    hasPicture,
    outdated
};

constexpr size_t favoriteStatusCount = 8;

// The status as the table shows it: "waiting", "in work", "done", "done
// blank", "failed", "skipped as excluded", "has picture", "outdated".
juce::String statusText (FavoriteStatus status);

// The filter button's name of a status: "Waiting", "In work", "Done",
// "Blank", "Failed", "Excluded", "With picture", "Outdated".
juce::String statusFilterName (FavoriteStatus status);

// A finished preset's status, from its verdict: done, or done blank when its
// picture looks blank; excluded when it was skipped as its plug-in is on the
// exclude list; failed for a failure or a preset an early end left unrun.
FavoriteStatus statusOfResult (const PresetResult& result);

// The plug-in as the table shows it: the name its preset gives it, else the
// name of the plug-in file the preset names (its exclude list entry) without
// the extension; empty when the preset names neither.
juce::String pluginLabel (const juce::String& pluginName, const juce::String& excludeEntry);

// What the tile, the zoom and the favorite's row say of a picture that could
// not be read: "The picture cannot be read: " and why.
juce::String unreadablePictureText (const juce::String& why);

// One favorite as the Favorites view shows it. favorite says which favorite
// of the session's lists the row is, for matching the run's reports; it is
// compared, never read.
struct FavoriteRow
{
    const juce::XmlElement* favorite = nullptr;
    FavoritesParser::PresetEntry entry;
    juce::String name;    // the preset's file name without its extension
    juce::String list;    // "FX" or "Instrument"
    juce::String listPath;
    juce::String group;
    juce::String plugin;  // its pluginLabel, once read (after the scan, or by the run)
    juce::String excludeEntry; // its plug-in as the exclude list names it, once read
    FavoriteStatus status = FavoriteStatus::waiting;
    bool pluginExcluded = false; // its plug-in was on the exclude list when read after the scan
    juce::String reason;  // why it failed or was skipped, or its picture is outdated
    std::optional<double> seconds; // from its start to its end, once it ended in this session
    juce::String thumbnailPath;
    juce::StringArray lines; // its own lines of the log, this session
};

// The table's columns, in their order on screen.
enum class RowColumn
{
    name,
    list,
    group,
    plugin,
    status,
    reason,
    seconds
};

// Which rows the table shows, and in which order: only those of one status
// (all when none), those with a picture only when asked, sorted by a column
// (rows equal in it keep their order of the scan).
struct RowView
{
    std::optional<FavoriteStatus> only;
    bool withPictures = false;
    RowColumn sortBy = RowColumn::name;
    bool ascending = true;
};

// True when the favorite has a picture now: made in this session (done, done
// blank), or there at the scan (outdated or not).
bool hasPictureNow (const FavoriteRow& row);

// How many rows have no picture now (hasPictureNow): the presets that still
// need a thumbnail.
int countWithoutPicture (const std::vector<FavoriteRow>& rows);

// The places in rows of the rows the view shows, in its order. Text columns
// sort ignoring case, the time by its value, the status in its enum order.
std::vector<size_t> visibleRows (const std::vector<FavoriteRow>& rows, const RowView& view);

// How many rows have each status, indexed by the status.
using StatusCounts = std::array<int, favoriteStatusCount>;
StatusCounts countStatuses (const std::vector<FavoriteRow>& rows);

// A filter button's text: "All 40" for no status, else the status's filter
// name and its count: "Failed 12".
juce::String filterLabel (std::optional<FavoriteStatus> status, const StatusCounts& counts);

// The text of a cell: the time as "12.3 s" once the row ended in this session
// ("0.0 s" for a skip), else empty.
juce::String cellText (const FavoriteRow& row, RowColumn column);

// The favorites of the chosen rows for a run: all of them; or, to make
// again, those with a picture now, each naming that picture.
std::vector<FavoritesParser::PresetEntry> entriesToRun (const std::vector<const FavoriteRow*>& chosen);
std::vector<FavoritesParser::PresetEntry> entriesToMakeAgain (const std::vector<const FavoriteRow*>& chosen);

// The exclude list entries of the chosen rows skipped as excluded, or whose
// plug-in was read as excluded after the scan (a failed row: the failure that
// put it there), each once.
juce::StringArray entriesToAllowAgain (const std::vector<const FavoriteRow*>& chosen);

// The favorites of a session's last scan and what became of each: the rows
// are made from the scan's lists and change with the run's reports. A report
// for a favorite that has no row (a scan came between) changes nothing.
class FavoriteRows
{
public:
    // The rows of a scan: its work list (waiting), then the favorites that
    // have their picture (hasPicture); the lists say which list and group
    // each favorite is in.
    void setFavorites (const std::vector<FavoritesParser::PresetEntry>& needing,
                       const std::vector<FavoritesParser::PresetEntry>& withPicture,
                       const FavoritesLists& lists);

    // A preset's start, one of its lines, its end. Each returns the row
    // changed, if any.
    std::optional<size_t> presetStarted (const juce::XmlElement* favorite, const ProcessingQueue::PresetStart& start);
    std::optional<size_t> presetLine (const juce::XmlElement* favorite, const juce::String& line);
    std::optional<size_t> presetEnded (const juce::XmlElement* favorite, const PresetResult& result);

    // What was read of a row's plug-in after the scan (RunSession's
    // onPresetPlugin), for a row whose plug-in no run has reported yet: a
    // row still waiting whose plug-in is on the exclude list shows that it is
    // skipped as excluded (excludedPluginReason), as a run would skip it, so
    // it can be allowed again before any run; a failed row keeps its failure,
    // and its plug-in can be allowed again too (pluginExcluded).
    std::optional<size_t> pluginRead (const juce::XmlElement* favorite, const juce::String& pluginName,
                                      const juce::String& excludeEntry, bool excluded);

    // Rows in work when the run stopped wait again.
    void runStopped();

    // The rows still waiting that failed in an earlier run (as the file of
    // failed presets names them) show that failure and its reason.
    void showEarlierFailures (const std::vector<FailedPreset>& failed);

    // The rows skipped because the plug-in of this exclude list entry was
    // excluded wait again, as it is allowed again (letter case ignored), and
    // no row of it counts as excluded any more.
    void pluginAllowedAgain (const juce::String& excludeEntry);

    // The rows with a picture now whose picture is the file at path say that
    // it cannot be read, and why (unreadablePictureText); true when a row
    // changed.
    bool pictureUnreadable (const juce::String& path, const juce::String& why);

    const std::vector<FavoriteRow>& getRows() const noexcept  { return rows; }

    // True once setFavorites was called: the rows are a scan's.
    bool hasScanned() const noexcept  { return scanned; }

private:
    FavoriteRow* find (const juce::XmlElement* favorite);

    std::vector<FavoriteRow> rows;
    bool scanned = false;
};
