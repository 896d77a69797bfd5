/*
 * Shows the session's favorites as a filtered, sorted table and hands the user's acts on them to
 * callbacks. The rows belong to someone else; this component keeps only shown, the list of places
 * in them that maps a table row to its favorite. A change of filter, toggle or sort goes through
 * setView, a change of the rows through rowsChanged, and both end in handleAsyncUpdate, which
 * rebuilds shown, the labels, the selection, the log lines and the buttons' states. A change of
 * selection refreshes just the last two.
 */
#include "app/FavoritesView.h"
#include "app/StatusColours.h"

namespace
{
// Column ids are 1-based: RowColumn's order, plus one.
const std::pair<const char*, int> columns[] = {
    { "Name", 200 }, { "List", 80 }, { "Group", 120 }, { "Plug-in", 160 },
    { "Status", 140 }, { "Reason", 280 }, { "Time", 70 },
};

// In the order of the filter buttons. handleAsyncUpdate labels the buttons by position, with All
// at 0, so the entry at place i belongs to button i + 1: failed, at 4, is button 5.
constexpr FavoriteStatus filterStatuses[] = {
    FavoriteStatus::waiting, FavoriteStatus::inWork, FavoriteStatus::done, FavoriteStatus::doneBlank,
    FavoriteStatus::failed, FavoriteStatus::excluded, FavoriteStatus::outdated,
};

constexpr float cellFontHeight = 14.0f;
// Used by both paintCell and cellTooltip, so that a tooltip appears for the same width at which
// the drawn text is cut.
constexpr int cellPadding = 4;
}

juce::String cellTooltip (const juce::String& text, const juce::Font& font, int cellWidth)
{
    // A column 80 wide leaves 72 for the text: a text 72 wide fits and gets no tooltip, a wider
    // one does.
    return juce::GlyphArrangement::getStringWidth (font, text) > (float) (cellWidth - 2 * cellPadding) ? text : juce::String();
}

juce::String describeEmptyTable (bool scanned, bool anyRows)
{
    if (! scanned)
        return "No favorites scanned yet: Scan for Presets";

    return anyRows ? "No favorites with this status" : "No favorites in the lists";
}

FavoritesView::FavoritesView (const FavoriteRows& rowsToShow)
    : rows (rowsToShow)
{
    for (auto* child : std::initializer_list<juce::Component*> { &retryFailedButton, &generateChosenButton,
                                                                 &makeAgainButton, &allowAgainButton,
                                                                 &refreshOutdatedButton,
                                                                 &withPicturesToggle, &table, &details })
        addAndMakeVisible (child);

    // Must come before handleAsyncUpdate below, which sets the text of these buttons by index.
    addFilterButtons();

    // JUCE does not take 0 as a column id, so Name is 1 and Time is 7; the cell methods subtract
    // one to get the RowColumn.
    int id = 1;
    for (const auto& [name, width] : columns)
        table.getHeader().addColumn (name, id++, width, 40, -1, juce::TableHeaderComponent::defaultFlags);

    // The columns share the table's width and grow with it, in the shares
    // of their widths above: no column is left empty after the last.
    table.getHeader().setStretchToFitActive (true);
    table.setModel (this);
    table.setMultipleSelectionEnabled (true);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::black);

    details.setMultiLine (true, true);
    details.setReadOnly (true);
    details.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    details.setColour (juce::TextEditor::textColourId, juce::Colours::lightgrey);
    details.setTextToShowWhenEmpty ("Select a favorite to see its log lines", juce::Colours::grey);

    // Changes one field in a copy of the view, so the chosen status and the sort order stay as
    // they are.
    withPicturesToggle.onClick = [this] { auto v = view; v.withPictures = withPicturesToggle.getToggleState(); setView (v); };
    retryFailedButton.onClick = [this] { if (onRetryFailed != nullptr) onRetryFailed(); };
    // The chosen rows are read at the click, so the entries match the selection of that moment.
    // With no callback set the click does nothing.
    generateChosenButton.onClick = [this] { if (onGenerateChosen != nullptr) onGenerateChosen (entriesToRun (getChosenRows())); };
    makeAgainButton.onClick = [this] { if (onMakeAgain != nullptr) onMakeAgain (entriesToMakeAgain (getChosenRows())); };
    allowAgainButton.onClick = [this] { if (onAllowAgain != nullptr) onAllowAgain (entriesToAllowAgain (getChosenRows())); };
    refreshOutdatedButton.onClick = [this] { if (onRefreshOutdated != nullptr) onRefreshOutdated(); };

    // Called directly, not triggered, so the labels, the rows and the buttons' states are there
    // when the constructor returns.
    handleAsyncUpdate();
}

FavoritesView::~FavoritesView()
{
    // Members are destroyed in reverse order, so shown goes before the table; without this the
    // table would still have a model whose data is gone.
    table.setModel (nullptr);
}

void FavoritesView::addFilterButtons()
{
    const auto addFilter = [this] (std::optional<FavoriteStatus> status)
    {
        auto* button = filterButtons.add (new juce::TextButton());
        button->setClickingTogglesState (true);
        // One group makes the buttons exclusive: turning one on turns the others off, so exactly
        // one status filter is lit.
        button->setRadioGroupId (1);
        button->onClick = [this, status] { auto v = view; v.only = status; setView (v); };
        addAndMakeVisible (button);
    };

    addFilter (std::nullopt);

    for (auto status : filterStatuses)
        addFilter (status);

    // Matches the view's initial state, which has no status filter. No notification, as a click
    // would run setView before the constructor has set up the table.
    filterButtons[0]->setToggleState (true, juce::dontSendNotification);
}

void FavoritesView::setView (const RowView& newView)
{
    view = newView;
    handleAsyncUpdate();
}

void FavoritesView::setActsEnabled (bool enabled)
{
    actsEnabled = enabled;
    updateActButtons();
}

void FavoritesView::resized()
{
    auto area = getLocalBounds();
    auto acts = area.removeFromTop (28);

    for (auto* button : { &retryFailedButton, &generateChosenButton, &makeAgainButton, &allowAgainButton,
                          &refreshOutdatedButton })
    {
        button->setBounds (acts.removeFromLeft (130).reduced (2));
        acts.removeFromLeft (4);
    }

    // Takes what the five buttons leave: at a width of 800 they use 670, so the toggle gets 130
    // and not its full 240.
    withPicturesToggle.setBounds (acts.removeFromRight (juce::jmin (240, acts.getWidth())));
    area.removeFromTop (4);

    auto filters = area.removeFromTop (26);
    for (auto* button : filterButtons)
        button->setBounds (filters.removeFromLeft (110).reduced (2));

    area.removeFromTop (4);
    // A third of the height left, at most 120: of 300 it takes 100, from 360 on it stays at 120.
    // The table gets the rest, so it is placed last.
    details.setBounds (area.removeFromBottom (juce::jmin (120, area.getHeight() / 3)));
    area.removeFromBottom (4);
    table.setBounds (area);
}

// The pointers lead into the rows' own vector, so they are for immediate use and must not be kept
// across a change of that vector.
std::vector<const FavoriteRow*> FavoritesView::getChosenRows() const
{
    std::vector<const FavoriteRow*> chosen;
    const auto selected = table.getSelectedRows();

    // A selected number is a table row, and shown turns it into a place in the rows: with shown
    // holding 4, 0, 7, table row 2 is the favorite at 7. Numbers past the end of shown are
    // dropped.
    for (int i = 0; i < selected.size(); ++i)
        if (const auto row = (size_t) selected[i]; row < shown.size())
            chosen.push_back (&rows.getRows()[shown[row]]);

    return chosen;
}

//==============================================================================
int FavoritesView::getNumRows()
{
    return (int) shown.size();
}

void FavoritesView::paintRowBackground (juce::Graphics& g, int, int, int, bool selected)
{
    g.fillAll (selected ? juce::Colour (0xff3a4a6a) : juce::Colours::black);
}

void FavoritesView::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    if ((size_t) rowNumber >= shown.size() || columnId < 1)
        return;

    const auto& row = rows.getRows()[shown[(size_t) rowNumber]];
    // Id 5 becomes 4, which is RowColumn::status, the one column drawn in its status's colour.
    const auto column = (RowColumn) (columnId - 1);
    g.setColour (column == RowColumn::status ? statusColour (row.status) : juce::Colours::lightgrey);
    g.setFont (cellFontHeight);
    g.drawText (cellText (row, column), cellPadding, 0, width - 2 * cellPadding, height, juce::Justification::centredLeft, true);
}

// The whole text of a cell that the column cuts.
juce::String FavoritesView::getCellTooltip (int rowNumber, int columnId)
{
    // Id 0 stands for no column and would otherwise turn into column -1.
    if ((size_t) rowNumber >= shown.size() || columnId < 1)
        return {};

    const auto& row = rows.getRows()[shown[(size_t) rowNumber]];
    // Measures with the font size paintCell uses and the column's present width, as stretching or
    // the user may have changed it.
    return cellTooltip (cellText (row, (RowColumn) (columnId - 1)), juce::Font (juce::FontOptions (cellFontHeight)),
                        table.getHeader().getColumnWidth (columnId));
}

// An empty table says what would be there.
void FavoritesView::paintOverChildren (juce::Graphics& g)
{
    if (! shown.empty())
        return;

    g.setColour (juce::Colours::grey);
    g.setFont (15.0f);
    g.drawText (describeEmptyTable (rows.hasScanned(), ! rows.getRows().empty()),
                table.getBounds().withTrimmedTop (table.getHeaderHeight()), juce::Justification::centred, true);
}

void FavoritesView::sortOrderChanged (int columnId, bool ascending)
{
    auto v = view;
    // Kept within 0 to 6, so an id of 0 (no sort column) sorts by name.
    v.sortBy = (RowColumn) juce::jlimit (0, (int) std::size (columns) - 1, columnId - 1);
    v.ascending = ascending;
    setView (v);
}

void FavoritesView::selectedRowsChanged (int)
{
    showChosenRowLines();
    updateActButtons();
}

// The table keeps its chosen favorites across a change of the rows shown.
void FavoritesView::handleAsyncUpdate()
{
    // Must be read before shown is replaced, because the table's selection still holds row numbers
    // of the old list.
    const auto chosen = getChosenRows();
    shown = visibleRows (rows.getRows(), view);

    const auto counts = countStatuses (rows.getRows());
    filterButtons[0]->setButtonText (filterLabel (std::nullopt, counts));

    for (size_t i = 0; i < std::size (filterStatuses); ++i)
        filterButtons[(int) i + 1]->setButtonText (filterLabel (filterStatuses[i], counts));

    // Finds the chosen favorites at their new table rows by address. One now at row 3 adds the
    // range 3 to 4, whose end is exclusive; one the view no longer shows drops out of the
    // selection.
    juce::SparseSet<int> selection;

    for (size_t i = 0; i < shown.size(); ++i)
        if (std::find (chosen.begin(), chosen.end(), &rows.getRows()[shown[i]]) != chosen.end())
            selection.addRange ({ (int) i, (int) i + 1 });

    // Comes before the selection is set, since the list box discards selected rows beyond the row
    // count it knows.
    table.updateContent();
    // Sends no selectedRowsChanged, so the log lines and the buttons are refreshed by hand below.
    table.setSelectedRows (selection, juce::dontSendNotification);
    table.repaint();
    repaint (table.getBounds());
    showChosenRowLines();
    updateActButtons();
}

void FavoritesView::showChosenRowLines()
{
    const auto chosen = getChosenRows();
    // With no row or several rows chosen the text is empty, and the editor shows its hint.
    const auto text = chosen.size() == 1 ? chosen.front()->lines.joinIntoString ("\n") : juce::String();

    if (details.getText() != text)
        details.setText (text, false);
}

void FavoritesView::updateActButtons()
{
    const auto chosen = getChosenRows();
    retryFailedButton.setEnabled (actsEnabled);
    generateChosenButton.setEnabled (actsEnabled && ! chosen.empty());
    // Asks the same function that supplies the click's entries, so the button is offered just when
    // there is something to pass on. Retry Failed above depends on actsEnabled alone, as its
    // callback takes no rows.
    makeAgainButton.setEnabled (actsEnabled && ! entriesToMakeAgain (chosen).empty());
    allowAgainButton.setEnabled (actsEnabled && ! entriesToAllowAgain (chosen).isEmpty());
    refreshOutdatedButton.setEnabled (actsEnabled && countStatuses (rows.getRows())[(size_t) FavoriteStatus::outdated] > 0);
}
