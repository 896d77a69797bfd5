#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The Excluded tab: the lines of the exclude list (the plug-ins that crashed
// or hung, whether or not a favorite of the lists names them), and Allow
// Again for the chosen lines. It shows the lines the panel gives it and
// forwards the act.
class ExcludedView : public juce::Component,
                     private juce::ListBoxModel
{
public:
    ExcludedView();
    ~ExcludedView() override;

    // The list's lines as they are now; the lines still there stay chosen.
    void setLines (const juce::StringArray& newLines);
    const juce::StringArray& getLines() const noexcept  { return lines; }

    // The act is offered only while no run is under way, for chosen lines.
    void setActsEnabled (bool enabled);

    // The chosen lines, in the list's order.
    juce::StringArray getChosenLines() const;

    std::function<void (juce::StringArray)> onAllowAgain;

    void resized() override;
    void paintOverChildren (juce::Graphics&) override;

private:
    // Lets the tests reach the widgets (tests/support/ExcludedViewProbe.h).
    friend struct ExcludedViewProbe;

    juce::TextButton allowAgainButton { "Allow Again" };
    juce::Label explanation;
    juce::ListBox list;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    juce::String getTooltipForRow (int row) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void updateActButton();

    juce::StringArray lines;
    bool actsEnabled = true;

    JUCE_DECLARE_NON_COPYABLE (ExcludedView)
};

// What the Excluded tab says with no line on the list.
inline const juce::String emptyExcludeListText ("No plug-in is on the exclude list");
