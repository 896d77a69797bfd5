#pragma once

#include "app/FavoriteRows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// A cell's text for its tooltip: the whole text when the cell, cellWidth
// wide, cuts it in this font (the cell leaves 4 pixels each side), else
// nothing (a text shown whole needs no tooltip).
juce::String cellTooltip (const juce::String& text, const juce::Font& font, int cellWidth);

// What an empty table says: "No favorites scanned yet: Scan for Presets"
// before a scan; after one, "No favorites with this status" when rows are
// there but the filter shows none, else "No favorites in the lists".
juce::String describeEmptyTable (bool scanned, bool anyRows);

// The Favorites tab: filter buttons with their counts, a sortable table of
// the favorites' rows, the chosen row's log lines, and the acts on the
// chosen rows. It shows the rows the panel keeps and forwards the acts; the
// rows change elsewhere, and rowsChanged() shows them (coalesced, as a run
// changes them with every line).
class FavoritesView : public juce::Component,
                      private juce::TableListBoxModel,
                      private juce::AsyncUpdater
{
public:
    explicit FavoritesView (const FavoriteRows& rowsToShow);
    ~FavoritesView() override;

    void rowsChanged()  { triggerAsyncUpdate(); }

    // The acts are offered only while no run is under way.
    void setActsEnabled (bool enabled);

    void resized() override;

    // The rows chosen in the table, in the table's order.
    std::vector<const FavoriteRow*> getChosenRows() const;

    std::function<void()> onRetryFailed;
    std::function<void (std::vector<FavoritesParser::PresetEntry>)> onGenerateChosen;
    std::function<void (std::vector<FavoritesParser::PresetEntry>)> onMakeAgain;
    std::function<void (juce::StringArray)> onAllowAgain;

    // Offered while a row is outdated; the session picks the pictures.
    std::function<void()> onRefreshOutdated;

    // The rows shown, as places in the rows, in the table's order.
    const std::vector<size_t>& getShownRows() const noexcept  { return shown; }

private:
    // Lets the tests reach the widgets (tests/support/FavoritesViewProbe.h).
    friend struct FavoritesViewProbe;

    juce::TextButton retryFailedButton { "Retry Failed" };
    juce::TextButton generateChosenButton { "Generate Selected" };
    juce::TextButton makeAgainButton { "Make Again" };
    juce::TextButton allowAgainButton { "Allow Again" };
    juce::TextButton refreshOutdatedButton { "Refresh Outdated" };
    juce::ToggleButton withPicturesToggle { "Show favorites with a picture" };
    juce::OwnedArray<juce::TextButton> filterButtons; // All, then each status but hasPicture
    juce::TableListBox table;
    juce::TextEditor details;

    void setView (const RowView& newView);

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int column, int width, int height, bool selected) override;
    juce::String getCellTooltip (int row, int column) override;
    void paintOverChildren (juce::Graphics&) override;
    void sortOrderChanged (int columnId, bool ascending) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void handleAsyncUpdate() override;

    void addFilterButtons();
    void showChosenRowLines();
    void updateActButtons();

    const FavoriteRows& rows;
    RowView view;
    std::vector<size_t> shown;
    bool actsEnabled = true;

    JUCE_DECLARE_NON_COPYABLE (FavoritesView)
};
