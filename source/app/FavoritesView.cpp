#include "app/FavoritesView.h"

namespace
{
// Column ids are 1-based: RowColumn's order, plus one.
const std::pair<const char*, int> columns[] = {
    { "Name", 200 }, { "List", 80 }, { "Group", 120 }, { "Plug-in", 160 },
    { "Status", 120 }, { "Reason", 300 }, { "Time", 70 },
};

constexpr FavoriteStatus filterStatuses[] = {
    FavoriteStatus::waiting, FavoriteStatus::inWork, FavoriteStatus::done, FavoriteStatus::doneBlank,
    FavoriteStatus::failed, FavoriteStatus::excluded, FavoriteStatus::outdated,
};

juce::Colour colourOf (FavoriteStatus status)
{
    switch (status)
    {
        case FavoriteStatus::failed:    return juce::Colours::indianred;
        case FavoriteStatus::doneBlank: return juce::Colours::orange;
        case FavoriteStatus::excluded:  return juce::Colours::grey;
        case FavoriteStatus::done:      return juce::Colours::lightgreen;
        case FavoriteStatus::inWork:    return juce::Colours::skyblue;
        case FavoriteStatus::outdated:  return juce::Colours::gold;
        case FavoriteStatus::waiting:
        case FavoriteStatus::hasPicture: break;
    }

    return juce::Colours::lightgrey;
}
}

FavoritesView::FavoritesView (const FavoriteRows& rowsToShow)
    : rows (rowsToShow)
{
    for (auto* child : std::initializer_list<juce::Component*> { &retryFailedButton, &generateChosenButton,
                                                                 &makeAgainButton, &allowAgainButton,
                                                                 &refreshOutdatedButton,
                                                                 &withPicturesToggle, &table, &details })
        addAndMakeVisible (child);

    addFilterButtons();

    int id = 1;
    for (const auto& [name, width] : columns)
        table.getHeader().addColumn (name, id++, width, 40, -1, juce::TableHeaderComponent::defaultFlags);

    table.setModel (this);
    table.setMultipleSelectionEnabled (true);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::black);

    details.setMultiLine (true, true);
    details.setReadOnly (true);
    details.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    details.setColour (juce::TextEditor::textColourId, juce::Colours::lightgrey);

    withPicturesToggle.onClick = [this] { auto v = view; v.withPictures = withPicturesToggle.getToggleState(); setView (v); };
    retryFailedButton.onClick = [this] { if (onRetryFailed != nullptr) onRetryFailed(); };
    generateChosenButton.onClick = [this] { if (onGenerateChosen != nullptr) onGenerateChosen (entriesToRun (getChosenRows())); };
    makeAgainButton.onClick = [this] { if (onMakeAgain != nullptr) onMakeAgain (entriesToMakeAgain (getChosenRows())); };
    allowAgainButton.onClick = [this] { if (onAllowAgain != nullptr) onAllowAgain (entriesToAllowAgain (getChosenRows())); };
    refreshOutdatedButton.onClick = [this] { if (onRefreshOutdated != nullptr) onRefreshOutdated(); };

    handleAsyncUpdate();
}

FavoritesView::~FavoritesView()
{
    table.setModel (nullptr);
}

void FavoritesView::addFilterButtons()
{
    const auto addFilter = [this] (std::optional<FavoriteStatus> status)
    {
        auto* button = filterButtons.add (new juce::TextButton());
        button->setClickingTogglesState (true);
        button->setRadioGroupId (1);
        button->onClick = [this, status] { auto v = view; v.only = status; setView (v); };
        addAndMakeVisible (button);
    };

    addFilter (std::nullopt);

    for (auto status : filterStatuses)
        addFilter (status);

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

    withPicturesToggle.setBounds (acts.removeFromRight (240));
    area.removeFromTop (4);

    auto filters = area.removeFromTop (26);
    for (auto* button : filterButtons)
        button->setBounds (filters.removeFromLeft (110).reduced (2));

    area.removeFromTop (4);
    details.setBounds (area.removeFromBottom (juce::jmin (120, area.getHeight() / 3)));
    area.removeFromBottom (4);
    table.setBounds (area);
}

std::vector<const FavoriteRow*> FavoritesView::getChosenRows() const
{
    std::vector<const FavoriteRow*> chosen;
    const auto selected = table.getSelectedRows();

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
    const auto column = (RowColumn) (columnId - 1);
    g.setColour (column == RowColumn::status ? colourOf (row.status) : juce::Colours::lightgrey);
    g.setFont (14.0f);
    g.drawText (cellText (row, column), 4, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void FavoritesView::sortOrderChanged (int columnId, bool ascending)
{
    auto v = view;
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
    const auto chosen = getChosenRows();
    shown = visibleRows (rows.getRows(), view);

    const auto counts = countStatuses (rows.getRows());
    filterButtons[0]->setButtonText (filterLabel (std::nullopt, counts));

    for (size_t i = 0; i < std::size (filterStatuses); ++i)
        filterButtons[(int) i + 1]->setButtonText (filterLabel (filterStatuses[i], counts));

    juce::SparseSet<int> selection;

    for (size_t i = 0; i < shown.size(); ++i)
        if (std::find (chosen.begin(), chosen.end(), &rows.getRows()[shown[i]]) != chosen.end())
            selection.addRange ({ (int) i, (int) i + 1 });

    table.updateContent();
    table.setSelectedRows (selection, juce::dontSendNotification);
    table.repaint();
    showChosenRowLines();
    updateActButtons();
}

void FavoritesView::showChosenRowLines()
{
    const auto chosen = getChosenRows();
    const auto text = chosen.size() == 1 ? chosen.front()->lines.joinIntoString ("\n") : juce::String();

    if (details.getText() != text)
        details.setText (text, false);
}

void FavoritesView::updateActButtons()
{
    const auto chosen = getChosenRows();
    retryFailedButton.setEnabled (actsEnabled);
    generateChosenButton.setEnabled (actsEnabled && ! chosen.empty());
    makeAgainButton.setEnabled (actsEnabled && ! entriesToMakeAgain (chosen).empty());
    allowAgainButton.setEnabled (actsEnabled && ! entriesToAllowAgain (chosen).isEmpty());
    refreshOutdatedButton.setEnabled (actsEnabled && countStatuses (rows.getRows())[(size_t) FavoriteStatus::outdated] > 0);
}
