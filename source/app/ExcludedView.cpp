/*
 * Shows the exclude list's lines in a list box and hands the chosen ones to onAllowAgain when the
 * button is clicked. The view is the list box's own model, so rows are drawn straight from lines.
 * A new set of lines, a changed selection and setActsEnabled all end in updateActButton, which
 * alone decides whether the button works.
 */
#include "app/ExcludedView.h"

ExcludedView::ExcludedView()
{
    addAndMakeVisible (allowAgainButton);
    addAndMakeVisible (explanation);
    addAndMakeVisible (list);

    explanation.setText ("Plug-ins that crashed or hung; later runs skip their presets until they are allowed again",
                         juce::dontSendNotification);
    explanation.setColour (juce::Label::textColourId, juce::Colours::grey);

    list.setModel (this);
    list.setMultipleSelectionEnabled (true);
    list.setRowHeight (22);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::black);

    allowAgainButton.onClick = [this] { if (onAllowAgain != nullptr) onAllowAgain (getChosenLines()); };
    updateActButton();
}

ExcludedView::~ExcludedView()
{
    // Detaches the model while lines still exists: declared after list, it is destroyed before it.
    list.setModel (nullptr);
}

void ExcludedView::setLines (const juce::StringArray& newLines)
{
    // Read before lines is replaced, because selected rows are only indexes into the old lines.
    const auto chosen = getChosenLines();
    lines = newLines;
    list.updateContent();

    juce::SparseSet<int> selection;

    for (int i = 0; i < lines.size(); ++i)
        if (chosen.contains (lines[i]))
            selection.addRange ({ i, i + 1 });

    // Chosen lines are found again by text: if B moves from row 1 to row 0, row 0 is selected. No
    // notification is sent, hence the updateActButton call below.
    list.setSelectedRows (selection, juce::dontSendNotification);
    list.repaint();
    repaint();
    updateActButton();
}

void ExcludedView::setActsEnabled (bool enabled)
{
    actsEnabled = enabled;
    updateActButton();
}

juce::StringArray ExcludedView::getChosenLines() const
{
    juce::StringArray chosen;

    for (int i = 0; i < lines.size(); ++i)
        if (list.isRowSelected (i))
            chosen.add (lines[i]);

    return chosen;
}

void ExcludedView::resized()
{
    auto area = getLocalBounds();
    auto acts = area.removeFromTop (28);
    allowAgainButton.setBounds (acts.removeFromLeft (130).reduced (2));
    acts.removeFromLeft (4);
    explanation.setBounds (acts);
    area.removeFromTop (4);
    list.setBounds (area);
}

void ExcludedView::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children because the list's black background would cover it in paint().
    if (! lines.isEmpty())
        return;

    g.setColour (juce::Colours::grey);
    g.setFont (15.0f);
    g.drawText (emptyExcludeListText, list.getBounds(), juce::Justification::centred, true);
}

int ExcludedView::getNumRows()
{
    return lines.size();
}

void ExcludedView::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    g.fillAll (selected ? juce::Colour (0xff3a4a6a) : juce::Colours::black);

    if (row < 0 || row >= lines.size())
        return;

    g.setColour (juce::Colours::lightgrey);
    g.setFont (14.0f);
    g.drawText (lines[row], 4, 0, width - 8, height, juce::Justification::centredLeft, true);
}

juce::String ExcludedView::getTooltipForRow (int row)
{
    // Gives the full text, which the row may have cut short with an ellipsis.
    return lines[row];
}

void ExcludedView::selectedRowsChanged (int)
{
    updateActButton();
}

void ExcludedView::updateActButton()
{
    allowAgainButton.setEnabled (actsEnabled && ! getChosenLines().isEmpty());
}
