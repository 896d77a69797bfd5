/*
 * Holds one row per scanned favorite and keeps it in step with the scan, the run and the exclude
 * list. setFavorites builds the rows; the preset calls and pluginRead then find theirs by the
 * address of its XML element and return its index, or nothing when no row changed. The free
 * functions only read rows: they filter, sort, count and word them for display, and collect the
 * entries that an act on chosen rows needs.
 */
#include "app/FavoriteRows.h"

#include <algorithm>

juce::String statusText (FavoriteStatus status)
{
    switch (status)
    {
        case FavoriteStatus::waiting:    return "waiting";
        case FavoriteStatus::inWork:     return "in work";
        case FavoriteStatus::done:       return "done";
        case FavoriteStatus::doneBlank:  return "done blank";
        case FavoriteStatus::failed:     return "failed";
        case FavoriteStatus::excluded:   return "skipped as excluded";
        case FavoriteStatus::hasPicture: return "has picture";
        case FavoriteStatus::outdated:   return "outdated";
    }

    return {};
}

juce::String statusFilterName (FavoriteStatus status)
{
    switch (status)
    {
        case FavoriteStatus::waiting:    return "Waiting";
        case FavoriteStatus::inWork:     return "In work";
        case FavoriteStatus::done:       return "Done";
        case FavoriteStatus::doneBlank:  return "Blank";
        case FavoriteStatus::failed:     return "Failed";
        case FavoriteStatus::excluded:   return "Excluded";
        case FavoriteStatus::hasPicture: return "With picture";
        case FavoriteStatus::outdated:   return "Outdated";
    }

    return {};
}

FavoriteStatus statusOfResult (const PresetResult& result)
{
    switch (result.verdict)
    {
        case PresetVerdict::made:               return FavoriteStatus::done;
        case PresetVerdict::madeButBlank:       return FavoriteStatus::doneBlank;
        case PresetVerdict::skippedAsExcluded:  return FavoriteStatus::excluded;
        // A preset that was not run is shown as failed too; there is no status of its own for it
        // here.
        case PresetVerdict::failed:
        case PresetVerdict::notRun:             break;
    }

    return FavoriteStatus::failed;
}

juce::String pluginLabel (const juce::String& pluginName, const juce::String& excludeEntry)
{
    if (pluginName.isNotEmpty())
        return pluginName;

    // Without a name the label comes from the entry: "/plugins/Synth.2.vst3" gives "Synth.2", as
    // only the last dot ends it. An entry with neither slash nor dot is shown whole.
    return excludeEntry.fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false);
}

//==============================================================================
namespace
{
// Status sorts by the enum's order, not by its text, so reordering FavoriteStatus changes the
// table's order. Times are compared as numbers, since as text "10.0 s" would come before "9.5 s".
int compareBy (const FavoriteRow& a, const FavoriteRow& b, RowColumn column)
{
    switch (column)
    {
        case RowColumn::status:  return (int) a.status - (int) b.status;
        case RowColumn::seconds:
        {
            // A row without a time counts as -1, so it comes before the timed rows when ascending.
            const auto x = a.seconds.value_or (-1.0), y = b.seconds.value_or (-1.0);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case RowColumn::name:
        case RowColumn::list:
        case RowColumn::group:
        case RowColumn::plugin:
        case RowColumn::reason:  break;
    }

    return cellText (a, column).compareIgnoreCase (cellText (b, column));
}

bool isShown (const FavoriteRow& row, const RowView& view)
{
    // A chosen status overrides withPictures, so the "With picture" filter shows its rows even
    // while withPictures is off.
    if (view.only)
        return row.status == *view.only;

    return view.withPictures || row.status != FavoriteStatus::hasPicture;
}
}

// Returns indexes into rows, not copies, so they hold only until the rows are set anew.
std::vector<size_t> visibleRows (const std::vector<FavoriteRow>& rows, const RowView& view)
{
    std::vector<size_t> shown;

    for (size_t i = 0; i < rows.size(); ++i)
        if (isShown (rows[i], view))
            shown.push_back (i);

    std::stable_sort (shown.begin(), shown.end(), [&] (size_t a, size_t b)
    {
        const auto order = compareBy (rows[a], rows[b], view.sortBy);
        // Descending flips the test instead of reversing the result, so rows that compare equal
        // keep their order from the scan in both directions.
        return view.ascending ? order < 0 : order > 0;
    });

    return shown;
}

StatusCounts countStatuses (const std::vector<FavoriteRow>& rows)
{
    StatusCounts counts {};

    // The status is used as the index, so StatusCounts needs a place for every value of the enum.
    for (const auto& row : rows)
        ++counts[(size_t) row.status];

    return counts;
}

juce::String filterLabel (std::optional<FavoriteStatus> status, const StatusCounts& counts)
{
    if (! status)
    {
        int all = 0;

        // Rows that simply have a picture are left out, while outdated ones count: 3 waiting, 2
        // outdated and 40 with a picture read "All 5".
        for (size_t i = 0; i < favoriteStatusCount; ++i)
            if ((FavoriteStatus) i != FavoriteStatus::hasPicture)
                all += counts[i];

        return "All " + juce::String (all);
    }

    return statusFilterName (*status) + " " + juce::String (counts[(size_t) *status]);
}

juce::String cellText (const FavoriteRow& row, RowColumn column)
{
    switch (column)
    {
        case RowColumn::name:    return row.name;
        case RowColumn::list:    return row.list;
        case RowColumn::group:   return row.group;
        case RowColumn::plugin:  return row.plugin;
        case RowColumn::status:  return statusText (row.status);
        case RowColumn::reason:  return row.reason;
        case RowColumn::seconds: return row.seconds ? juce::String (*row.seconds, 1) + " s" : juce::String();
    }

    return {};
}

//==============================================================================
namespace
{
FavoriteRow makeRow (const FavoritesParser::PresetEntry& entry, FavoriteStatus status, const FavoritesLists& lists)
{
    FavoriteRow row;
    row.favorite = entry.xmlElement;
    row.entry = entry;
    row.name = juce::File (entry.presetPath).getFileNameWithoutExtension();
    row.status = status;

    // Only a row that starts with a picture gets the path; for a waiting one it stays empty until
    // presetEnded reports a thumbnail.
    if (status == FavoriteStatus::hasPicture || status == FavoriteStatus::outdated)
        row.thumbnailPath = entry.thumbnailPath;

    row.reason = describePictureCheck (entry.pictureCheck);

    // When no list holds the element, the list, its path and the group stay empty.
    if (auto* list = lists.holding (entry.xmlElement))
    {
        row.list = list == lists.fx ? "FX" : "Instrument";
        row.listPath = list->getFile().getFullPathName();
        row.group = list->getGroupName (entry.groupIndex);
    }

    return row;
}
}

void FavoriteRows::setFavorites (const std::vector<FavoritesParser::PresetEntry>& needing,
                                 const std::vector<FavoritesParser::PresetEntry>& withPicture,
                                 const FavoritesLists& lists)
{
    rows.clear();
    // Set even when both vectors are empty, which tells a scan that found nothing from no scan at
    // all.
    scanned = true;

    for (const auto& entry : needing)
        rows.push_back (makeRow (entry, FavoriteStatus::waiting, lists));

    for (const auto& entry : withPicture)
        rows.push_back (makeRow (entry, entry.pictureCheck.outdated ? FavoriteStatus::outdated : FavoriteStatus::hasPicture,
                                 lists));
}

// The pointer leads into the rows vector and is good only until setFavorites fills it again. A
// null favorite finds nothing, even if a row's own favorite is null.
FavoriteRow* FavoriteRows::find (const juce::XmlElement* favorite)
{
    const auto found = std::find_if (rows.begin(), rows.end(), [favorite] (const auto& row) { return row.favorite == favorite; });
    return found != rows.end() && favorite != nullptr ? &*found : nullptr;
}

std::optional<size_t> FavoriteRows::presetStarted (const juce::XmlElement* favorite,
                                                   const ProcessingQueue::PresetStart& start)
{
    auto* row = find (favorite);

    if (row == nullptr)
        return std::nullopt;

    // Clears what an earlier run left, so the reason, time and log lines belong to this run alone.
    // thumbnailPath stays, so a picture being made again keeps its former path until a new one is
    // reported.
    row->status = FavoriteStatus::inWork;
    row->pluginExcluded = false;
    row->plugin = pluginLabel (start.pluginName, start.excludeEntry);
    row->excludeEntry = start.excludeEntry;
    row->reason.clear();
    row->seconds.reset();
    row->lines.clear();
    return (size_t) (row - rows.data());
}

std::optional<size_t> FavoriteRows::presetLine (const juce::XmlElement* favorite, const juce::String& line)
{
    auto* row = find (favorite);

    if (row == nullptr)
        return std::nullopt;

    row->lines.add (line);
    return (size_t) (row - rows.data());
}

std::optional<size_t> FavoriteRows::presetEnded (const juce::XmlElement* favorite,
                                                 const PresetResult& result)
{
    auto* row = find (favorite);

    if (row == nullptr)
        return std::nullopt;

    row->status = statusOfResult (result);
    row->reason = result.errorMessage;
    row->seconds = result.seconds;

    // After a failure the former path stays in the row, but hasPictureNow goes by the status and
    // does not count it.
    if (result.madeThumbnail())
        row->thumbnailPath = result.thumbnailPath;

    return (size_t) (row - rows.data());
}

std::optional<size_t> FavoriteRows::pluginRead (const juce::XmlElement* favorite, const juce::String& pluginName,
                                                const juce::String& excludeEntry, bool excluded)
{
    auto* row = find (favorite);

    // A plug-in already known is not overwritten, and a row in work is left to the run, whose
    // presetStarted has filled these fields.
    if (row == nullptr || row->status == FavoriteStatus::inWork || row->excludeEntry.isNotEmpty())
        return std::nullopt;

    row->plugin = pluginLabel (pluginName, excludeEntry);
    row->excludeEntry = excludeEntry;
    row->pluginExcluded = excluded;

    // Only a waiting row turns to excluded. One with a picture keeps its status and just carries
    // pluginExcluded, by which entriesToAllowAgain still finds it.
    if (excluded && row->status == FavoriteStatus::waiting)
    {
        row->status = FavoriteStatus::excluded;
        row->reason = excludedPluginReason;
    }

    return (size_t) (row - rows.data());
}

// A preset cut off in its work gets no result, so its row goes back to waiting; finished rows keep
// theirs.
void FavoriteRows::runStopped()
{
    for (auto& row : rows)
        if (row.status == FavoriteStatus::inWork)
            row.status = FavoriteStatus::waiting;
}

void FavoriteRows::showEarlierFailures (const std::vector<FailedPreset>& failed)
{
    for (auto& row : rows)
    {
        // Only waiting rows are marked, so an older failure never covers a picture, an exclusion
        // or a newer result.
        if (row.status != FavoriteStatus::waiting)
            continue;

        const auto match = std::find_if (failed.begin(), failed.end(),
                                         [&row] (const auto& f) { return f.isFavorite (row.listPath, row.entry); });

        if (match != failed.end())
        {
            row.status = FavoriteStatus::failed;
            row.reason = match->reason;
        }
    }
}

void FavoriteRows::pluginAllowedAgain (const juce::String& excludeEntry)
{
    for (auto& row : rows)
    {
        // Letter case is ignored here as in entriesToAllowAgain, which merges entries that differ
        // only in case; the one it keeps has to reach all their rows.
        if (! row.excludeEntry.equalsIgnoreCase (excludeEntry))
            continue;

        row.pluginExcluded = false;

        if (row.status == FavoriteStatus::excluded)
        {
            row.status = FavoriteStatus::waiting;
            row.reason.clear();
        }
    }
}

bool FavoriteRows::pictureUnreadable (const juce::String& path, const juce::String& why)
{
    auto changed = false;

    for (auto& row : rows)
    {
        // The search goes on after a match because several rows can share a picture. Only the
        // reason changes, and a failed row that still holds the path keeps the reason for its
        // failure.
        if (row.thumbnailPath == path && hasPictureNow (row))
        {
            row.reason = unreadablePictureText (why);
            changed = true;
        }
    }

    return changed;
}

//==============================================================================
juce::String unreadablePictureText (const juce::String& why)
{
    return "The picture cannot be read: " + why;
}

bool hasPictureNow (const FavoriteRow& row)
{
    return row.status == FavoriteStatus::done || row.status == FavoriteStatus::doneBlank
           || row.status == FavoriteStatus::hasPicture || row.status == FavoriteStatus::outdated;
}

int countWithoutPicture (const std::vector<FavoriteRow>& rows)
{
    // Rows in work count as without a picture: 3 waiting, 1 in work and 2 outdated give 4.
    return (int) std::count_if (rows.begin(), rows.end(), [] (const FavoriteRow& row) { return ! hasPictureNow (row); });
}

std::vector<FavoritesParser::PresetEntry> entriesToRun (const std::vector<const FavoriteRow*>& chosen)
{
    std::vector<FavoritesParser::PresetEntry> entries;

    for (const auto* row : chosen)
        entries.push_back (row->entry);

    return entries;
}

std::vector<FavoritesParser::PresetEntry> entriesToMakeAgain (const std::vector<const FavoriteRow*>& chosen)
{
    std::vector<FavoritesParser::PresetEntry> entries;

    for (const auto* row : chosen)
    {
        if (! hasPictureNow (*row))
            continue;

        // Works on a copy, as the row's entry dates from the scan. A picture made since then is
        // known only to the row, so its path and existence are filled in here.
        auto entry = row->entry;
        entry.thumbnailPath = row->thumbnailPath;
        entry.thumbnailExists = true;
        entries.push_back (entry);
    }

    return entries;
}

juce::StringArray entriesToAllowAgain (const std::vector<const FavoriteRow*>& chosen)
{
    juce::StringArray entries;

    // Both signs are asked because presetStarted clears pluginExcluded and presetEnded sets only
    // the status. Three chosen presets of one plug-in give a single entry.
    for (const auto* row : chosen)
        if ((row->status == FavoriteStatus::excluded || row->pluginExcluded) && row->excludeEntry.isNotEmpty())
            entries.addIfNotAlreadyThere (row->excludeEntry, true);

    return entries;
}
