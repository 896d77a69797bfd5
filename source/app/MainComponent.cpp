/*
 * Connects a run session to the panel's widgets: clicks, keys and acts in the views become calls
 * on the session, and the session's callbacks come back as texts, button states and row updates.
 * The free functions at the top work out what to show from plain values, and the component's
 * methods put the results on the widgets. showState is the centre: on a change of state it settles
 * log, rows, buttons, count and status line, in that order. Row callbacks change favoriteRows
 * first and then tell the views built on it. The callbacks must be installed before startUp, which
 * already reports through them.
 */
#include "app/MainComponent.h"
#include "capture/ScreenRecordingAccess.h"

#include <BinaryData.h>

#include <utility>

juce::String describeRunEnd (const RunSummary& summary)
{
    // An empty reason is what marks a run that went to its end: 5 made and 2 without a thumbnail
    // then read "Complete! Success: 5, Failed: 2".
    const auto opening = summary.endedEarlyBecause.isEmpty() ? juce::String ("Complete! ")
                                                             : "Ended early: " + summary.endedEarlyBecause + ". ";
    return opening + "Success: " + juce::String (summary.counts.made) + ", Failed: "
           + juce::String (summary.counts.withoutThumbnail())
           + (summary.listsSaved ? "" : " - a favorites list could not be saved, see the log");
}

juce::String describeStop (const RunSummary& kept)
{
    const auto made = kept.counts.made;
    return "Stopped: " + juce::String (made) + (made == 1 ? " thumbnail kept" : " thumbnails kept")
           + (kept.listsSaved ? "" : " - a favorites list could not be saved, see the log");
}

PanelKey panelKeyFor (const juce::KeyPress& key, bool runUnderWay)
{
    // Comparing whole key presses also compares the modifiers, so the command key with Shift and Q
    // does not quit. The text character 0 matches whatever character the key press carries.
    if (key == juce::KeyPress ('q', juce::ModifierKeys::commandModifier, 0))
        return PanelKey::quit;

    // isKeyCode looks at the key alone, which is why Escape counts with modifiers held down too.
    if (key.isKeyCode (juce::KeyPress::escapeKey) && runUnderWay)
        return PanelKey::stop;

    return PanelKey::none;
}

juce::String describeActOfRun (std::optional<PanelAct> act, int presets)
{
    if (! act.has_value())
        return {};

    // Only exactly 1 takes the singular, so 0 gives "0 presets".
    const auto count = [presets] (const char* one, const char* many) { return juce::String (presets) + (presets == 1 ? one : many); };

    switch (*act)
    {
        case PanelAct::retryFailed:     return " (retried: " + count (" preset", " presets") + ")";
        case PanelAct::generateChosen:  return " (selected: " + count (" preset", " presets") + ")";
        case PanelAct::makeAgain:       return " (made again: " + count (" picture", " pictures") + ")";
        case PanelAct::refreshOutdated: return " (refreshed: " + count (" picture", " pictures") + ")";
    }

    return {};
}

juce::String describeScanEnd (const juce::File& hostDirectory)
{
    return hostDirectory.isDirectory() ? juce::String ("Scan complete")
                                       : "The host folder does not exist: " + hostDirectory.getFullPathName();
}

ButtonBounds getButtonBounds (juce::Rectangle<int> panelBounds)
{
    // In a panel of 1100 x 600 the row starts at (10, 10) and is 1080 wide: scan covers x 10 to
    // 130, generate 140 to 280 and stop 290 to 370. Each removeFromLeft cuts its piece off the
    // row, so the order of these calls is the order on screen.
    auto row = panelBounds.reduced (10).removeFromTop (30);
    ButtonBounds buttons;
    buttons.scan = row.removeFromLeft (120);
    row.removeFromLeft (10);
    buttons.generate = row.removeFromLeft (140);
    row.removeFromLeft (10);
    buttons.stop = row.removeFromLeft (80);
    return buttons;
}

ProgressDisplay describeRunProgress (const RunProgress& progress)
{
    const auto total = juce::String (progress.total);
    // Rounded to whole minutes but never below 1: 100 seconds give 2, and 20 seconds would round
    // to 0 and show 1.
    const auto timeLeft = progress.secondsLeft ? " - about " + juce::String (juce::jmax (1, juce::roundToInt (*progress.secondsLeft / 60.0)))
                                                     + " min left"
                                               : juce::String();

    // With one worker the preset just starting is already counted: the third of four puts the bar
    // at 0.75.
    if (progress.workers <= 1)
        return { (double) progress.current / (double) progress.total,
                 "Processing: " + progress.presetName + " (" + juce::String (progress.current) + "/" + total + ")" + timeLeft };

    const auto done = " (" + juce::String (progress.finished) + "/" + total + " done)" + timeLeft;
    // With several workers only finished presets move the bar: 3 finished of 12 give 0.25, however
    // many are in work.
    const auto fraction = (double) progress.finished / (double) progress.total;

    // With nothing in work there is no preset to name, so the line carries just the count.
    if (progress.inProgress == 0)
        return { fraction, "Processing:" + done };

    return { fraction, "Processing " + juce::String (progress.inProgress) + " at once, last started: "
                           + progress.presetName + done };
}

ButtonStates buttonStatesFor (RunSession::State state, bool hasWork)
{
    using State = RunSession::State;

    // The values stand in the order scan, generate, stop. Generate depends on hasWork only after a
    // scan or a Stop; after a complete run it stays off until one of those states returns.
    switch (state)
    {
        case State::running:    return { false, false, true };
        case State::scanned:
        case State::stopped:    return { true, hasWork, false };
        case State::scanning:   return { false, false, false };
        // These states share the result below the switch: a scan is the one thing the buttons
        // offer.
        case State::starting:
        case State::lockedOut:
        case State::idle:
        case State::complete:   break;
    }

    return { true, false, false };
}

std::optional<juce::String> describeStatus (RunSession::State state, const std::optional<RunSummary>& lastRun)
{
    using State = RunSession::State;

    switch (state)
    {
        case State::idle:       return juce::String ("Click 'Scan for Presets' to begin");
        case State::lockedOut:  return juce::String ("Another copy of the tool is working in this host folder");
        case State::scanned:    return juce::String ("Scan complete");
        // Without a summary there was no run to describe, so the bare word stands in for the count
        // of kept thumbnails.
        case State::stopped:    return lastRun ? describeStop (*lastRun) : juce::String ("Stopped");
        case State::complete:   return describeRunEnd (lastRun.value_or (RunSummary()));
        case State::starting:
        case State::scanning:
        case State::running:    break;
    }

    // No value means that the caller leaves the status line as it is, which differs from an empty
    // string, which would clear it.
    return std::nullopt;
}

MainComponent::MainComponent (std::unique_ptr<PluginStepRunner> stepRunner)
    : MainComponent (onlyRunner (std::move (stepRunner)))
{
}

MainComponent::MainComponent (StepRunners stepRunners)
    : session (std::move (stepRunners))
{
    ScreenRecordingAccess::checkAtStartup();

    for (auto* child : std::initializer_list<juce::Component*> { &scanButton, &generateButton, &stopButton,
                                                                 &statusLabel, &countLabel, &progressBar })
        addAndMakeVisible (child);

    addTabs();
    // Added after the tabs so that it lies in front of them: it shares the strip of the tab bar.
    addAndMakeVisible (logFileLabel);

    // The image stays null if the data cannot be decoded, and paint() then leaves the logo out.
    logoImage = juce::ImageFileFormat::loadFrom (BinaryData::verrinmidilogo_png,
                                                 (size_t) BinaryData::verrinmidilogo_pngSize);

    scanButton.onClick = [this] { session.scan(); };
    // The act is forgotten before the run starts, so that a run of the whole work list does not
    // end with the words of an earlier act.
    generateButton.onClick = [this] { actOfRun.reset(); session.startRun(); };
    stopButton.onClick = [this] { session.stopRun(); };

    statusLabel.setJustificationType (juce::Justification::centredLeft);
    countLabel.setJustificationType (juce::Justification::centredLeft);

    logDisplay.setMultiLine (true, true);
    logDisplay.setReadOnly (true);
    logDisplay.setScrollbarsShown (true);
    logDisplay.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    logDisplay.setColour (juce::TextEditor::textColourId, juce::Colours::lightgrey);

    // The session's start sets the buttons and the lines, as every later state does.
    installSessionCallbacks();
    installRowCallbacks();
    installActCallbacks();
    sessionLog.begin();
    logFileLabel.setText (sessionLog.describe(), juce::dontSendNotification);
    logFileLabel.setTooltip (sessionLog.describe());
    logFileLabel.setJustificationType (juce::Justification::centredRight);
    logFileLabel.setColour (juce::Label::textColourId, juce::Colours::grey);
    // A scale of 1 keeps the text from being squeezed. A name too long for the label is cut
    // instead, and the tooltip set above still has it whole.
    logFileLabel.setMinimumHorizontalScale (1.0f);

    // A start that fails does not stop the construction: its reason goes to the log and the panel
    // still opens.
    if (const auto started = session.startUp (sessionLog.getPreviousFile()); ! started)
        addLogMessage (started.getReason());

    showExcludedLines();

    // The panel takes the keys that its buttons and views leave.
    setWantsKeyboardFocus (true);
    // Setting the size calls resized(), so it comes after the children and tabs that resized()
    // lays out.
    setSize (panelWidth, panelHeight);
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    // Returning true uses the key up; false passes it on to the parent component. Escape without a
    // run under way is therefore passed on.
    switch (panelKeyFor (key, session.getState() == RunSession::State::running))
    {
        case PanelKey::stop:
            session.stopRun();
            return true;

        case PanelKey::quit:
            // The quit key counts as used even while no onQuit is set.
            if (onQuit != nullptr)
                onQuit();

            return true;

        case PanelKey::none:
            break;
    }

    return false;
}

ScreenArea MainComponent::getWindowArea() const
{
    auto* peer = getPeer();

    if (peer == nullptr || ! isShowing())
        return {};

    // The window system may not have told the frame's size, and then the bounds go without it.
    // With a frame of 30 above and 1 on the other sides, a window at (100, 130) of 1100 x 600
    // becomes (99, 100) of 1102 x 631.
    const auto frame = peer->getFrameSizeIfPresent();
    const auto bounds = (frame ? *frame : juce::BorderSize<int>()).addedTo (getTopLevelComponent()->getScreenBounds());
    return { bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight() };
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff222222));

    if (! logoImage.isValid())
        return;

    // Component coordinates are logical, so dividing by the display's scale draws one picture
    // pixel per physical pixel: at scale 2 a logo 300 pixels wide takes 150 units. Without a
    // primary display the scale is taken as 1.
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const float scale = primary != nullptr ? (float) primary->scale : 1.0f;
    const int logoWidth = (int) ((float) logoImage.getWidth() / scale);
    const int logoHeight = (int) ((float) logoImage.getHeight() / scale);

    g.drawImage (logoImage, getWidth() - logoWidth - 10, 10, logoWidth, logoHeight,
                 0, 0, logoImage.getWidth(), logoImage.getHeight());
}

void MainComponent::resized()
{
    const auto buttons = getButtonBounds (getLocalBounds());
    scanButton.setBounds (buttons.scan);
    generateButton.setBounds (buttons.generate);
    stopButton.setBounds (buttons.stop);

    auto area = getLocalBounds().reduced (10);
    // The height of the button row plus a gap. It has to match the row height in getButtonBounds,
    // or the count line would run into the buttons.
    area.removeFromTop (30 + 10);
    countLabel.setBounds (area.removeFromTop (25));
    area.removeFromTop (10);
    statusLabel.setBounds (area.removeFromTop (25));
    area.removeFromTop (10);
    progressBar.setBounds (area.removeFromTop (25));
    area.removeFromTop (10);
    // The tabs get their bounds before the last tab's right edge is read below, because that edge
    // comes from their layout.
    tabs.setBounds (area);

    // Right of the last tab.
    const auto& bar = tabs.getTabbedButtonBar();
    const auto tabsEnd = bar.getNumTabs() > 0 ? bar.getTabButton (bar.getNumTabs() - 1)->getRight() + 10 : 0;
    logFileLabel.setBounds (area.removeFromTop (tabs.getTabBarDepth()).withTrimmedLeft (tabsEnd));
}

void MainComponent::addTabs()
{
    const auto background = juce::Colour (0xff222222);
    // The false says that the tabbed component does not own the view. The views are members of the
    // panel, so deleting them with the tab would destroy them twice.
    tabs.addTab ("Log", background, &logDisplay, false);
    tabs.addTab ("Favorites", background, &favoritesView, false);
    tabs.addTab ("Pictures", background, &picturesView, false);
    tabs.addTab ("Excluded", background, &excludedView, false);
    tabs.setTabBarDepth (28);
    tabs.setOutline (0);
    addAndMakeVisible (tabs);
}

void MainComponent::addLogMessage (const juce::String& message)
{
    sessionLog.log (message);
}

void MainComponent::showLogLine (const juce::String& line)
{
    // During a scan the line only joins pendingLog; flushLogBatch() inserts the lot when the next
    // state arrives.
    if (batchingLog)
    {
        pendingLog << line;
        return;
    }

    // A click in the read-only log can move the caret, and the text goes in at the caret, so it is
    // put at the end first.
    logDisplay.moveCaretToEnd();
    logDisplay.insertTextAtCaret (line);
}

void MainComponent::flushLogBatch()
{
    // The flag is cleared and tested in one step, so a call with no batch open changes nothing.
    // showState() can therefore call this for each state but scanning.
    if (! std::exchange (batchingLog, false))
        return;

    logDisplay.moveCaretToEnd();
    logDisplay.insertTextAtCaret (pendingLog);
    pendingLog.clear();
}

void MainComponent::installSessionCallbacks()
{
    session.onLog = [this] (const juce::String& message)
    {
        // An act's lines are kept for the status line as well as logged; runAct() and allowAgain()
        // open and close this collecting.
        if (collectingActLines)
            actLines.add (message);

        addLogMessage (message);
    };
    session.areaToKeepClear = [this] { return getWindowArea(); };
    session.onStateChange = [this] (RunSession::State state) { showState (state); };

    // The run's ERROR line, as the status line shows a run's end.
    session.onRunRefused = [this] (const juce::String& line) { statusLabel.setText (line, juce::dontSendNotification); };

    session.onProgress = [this] (const RunProgress& runProgress)
    {
        const auto shown = describeRunProgress (runProgress);
        // The progress bar holds a reference to this number and reads it by its own timer, so no
        // call to the bar is needed.
        progress = shown.fraction;
        statusLabel.setText (shown.status, juce::dontSendNotification);
    };
}

// A scan starts from an empty log, and its lines are shown together once it
// has ended, whichever way.
void MainComponent::showState (RunSession::State state)
{
    using State = RunSession::State;

    if (state == State::scanning)
    {
        logDisplay.clear();
        batchingLog = true;
        return;
    }

    flushLogBatch();

    if (state == State::scanned || state == State::scanning)
        actOfRun.reset();

    // What an act logs once its run is under way is the run's, not the act's.
    if (state == State::running)
        collectingActLines = false;

    // The rows are renewed before the views are told and before showCount() counts them; later,
    // both would still show the rows of the previous scan.
    if (state == State::scanned)
        showScan();
    else if (state == State::stopped)
        favoriteRows.runStopped();

    favoritesView.setActsEnabled (state != State::running && state != State::lockedOut);
    excludedView.setActsEnabled (state != State::running && state != State::lockedOut);
    showExcludedLines();
    showRowsChanged();

    // Other states leave the bar where it stands, so after a Stop it still shows how far the run
    // came.
    if (state == State::running)
        progress = 0.0;
    else if (state == State::complete)
        progress = 1.0;

    const auto buttons = buttonStatesFor (state, session.hasWork());
    scanButton.setEnabled (buttons.scan);
    generateButton.setEnabled (buttons.generate);
    stopButton.setEnabled (buttons.stop);

    showCount();

    // A scan's end is worded by whether the host folder exists, which describeStatus() does not
    // know. After a run the act is added: "Stopped: 1 thumbnail kept (retried: 3 presets)", where
    // 3 is the run's total and not what was made.
    if (state == State::scanned)
        statusLabel.setText (describeScanEnd (session.getHostFolder().getDirectory()), juce::dontSendNotification);
    else if (const auto status = describeStatus (state, session.getLastRun()))
        statusLabel.setText (*status + (state == State::complete || state == State::stopped
                                            ? describeActOfRun (actOfRun, session.getCounts().total) : juce::String()),
                             juce::dontSendNotification);
}

// The favorites that have no picture now: the work list of the scan, less
// those that got one in a run since (the session keeps its work list as the
// scan made it until a new scan).
void MainComponent::showCount()
{
    countLabel.setText ("Presets needing thumbnails: " + juce::String (countWithoutPicture (favoriteRows.getRows())),
                        juce::dontSendNotification);
}

// The views follow the run favorite by favorite.
void MainComponent::installRowCallbacks()
{
    session.onPresetStart = [this] (const FavoritesParser::PresetEntry& entry, const ProcessingQueue::PresetStart& start)
    {
        // The XML element identifies the row, and the views are refreshed only when favoriteRows
        // answers true.
        if (favoriteRows.presetStarted (entry.xmlElement, start))
            showRowsChanged();
    };

    session.onPresetLine = [this] (const FavoritesParser::PresetEntry& entry, const juce::String& line)
    {
        // Only the table is told here, so the pictures are not gone through for each line of a
        // preset.
        if (favoriteRows.presetLine (entry.xmlElement, line))
            favoritesView.rowsChanged();
    };

    session.onResult = [this] (const PresetResult& result)
    {
        // A result carries just an index into the run, so the entry is looked up first; without
        // one the result changes no row.
        if (const auto* entry = session.getRunEntry (result.index))
            if (favoriteRows.presetEnded (entry->xmlElement, result))
                showRowsChanged();
    };

    session.onPresetPlugin = [this] (const FavoritesParser::PresetEntry& entry, const RunSession::PresetPlugin& plugin)
    {
        if (favoriteRows.pluginRead (entry.xmlElement, plugin.pluginName, plugin.excludeEntry, plugin.excluded))
            showPluginsReadSoon();
    };
}

// The rows of a scan show what the last run left failed, also one of an earlier start.
void MainComponent::showScan()
{
    // The rows must be in place before the failures read from the host folder's file are laid over
    // them.
    favoriteRows.setFavorites (session.getWorkList(), session.getFavoritesWithPicture(),
                               { &session.fxFavorites, &session.instFavorites });
    favoriteRows.showEarlierFailures (readFailedPresets (session.getHostFolder().getFailedPresets()));
}

void MainComponent::installActCallbacks()
{
    favoritesView.onRetryFailed = [this] { runAct (PanelAct::retryFailed, [this] { session.retryFailed(); }); };
    favoritesView.onRefreshOutdated = [this] { runAct (PanelAct::refreshOutdated, [this] { session.refreshOutdated(); }); };

    favoritesView.onGenerateChosen = [this] (auto entries)
    {
        // Capturing entries by reference works because runAct() calls this before it returns. It
        // must be copied or moved into the lambda if the act is ever started later.
        runAct (PanelAct::generateChosen, [this, &entries] { session.startRunOf (std::move (entries)); });
    };

    favoritesView.onMakeAgain = [this] (auto entries)
    {
        runAct (PanelAct::makeAgain, [this, &entries] { session.makeAgain (std::move (entries)); });
    };

    favoritesView.onAllowAgain = [this] (const juce::StringArray& entries) { allowAgain (entries); };
    excludedView.onAllowAgain = [this] (const juce::StringArray& entries) { allowAgain (entries); };

    picturesView.onUnreadable = [this] (const juce::String& path, const juce::String& why)
    {
        if (favoriteRows.pictureUnreadable (path, why))
            favoritesView.rowsChanged();
    };
}

void MainComponent::allowAgain (const juce::StringArray& entries)
{
    // Lines left from the act before are dropped first, or they would show up again in this
    // outcome.
    actLines.clear();
    collectingActLines = true;

    // Only an entry the session reports as allowed changes its rows; for another outcome the
    // session's lines are what is shown.
    for (const auto& entry : entries)
        if (session.allowAgain (entry) == AllowAgainResult::Outcome::allowed)
            favoriteRows.pluginAllowedAgain (entry);

    collectingActLines = false;
    // Each collected line is shown here, joined by "; ", where runAct() shows just the last.
    showActOutcome (actLines);
    showRowsChanged();
    showCount();
    showExcludedLines();
}

// What this start holds excluded: the list's lines, and any the list could
// not take.
void MainComponent::showExcludedLines()
{
    // Without plug-ins from the session the view keeps the lines it has.
    if (const auto* plugins = session.getPlugins())
        excludedView.setLines (plugins->getExclusions().getExcludedPlugins());
}

// The status line says what the act did at once (the session's own lines:
// the run it started, or why it started none); a run it started adds the
// act to the status line at its end.
void MainComponent::runAct (PanelAct act, const std::function<void()>& startAct)
{
    actLines.clear();
    collectingActLines = true;
    startAct();
    collectingActLines = false;

    // The act is recorded after the call, not before: a scan made within the call passes through
    // showState(), which clears actOfRun. If no run is under way now, no act is remembered.
    const bool started = session.getState() == RunSession::State::running;
    actOfRun = started ? std::optional<PanelAct> (act) : std::nullopt;

    // The act's own line comes last before its run starts (a scan that
    // retrying may make first logs before it).
    actLines.removeEmptyStrings();
    showActOutcome (actLines.isEmpty() ? juce::StringArray() : juce::StringArray (actLines[actLines.size() - 1]));
}

void MainComponent::showActOutcome (juce::StringArray lines)
{
    lines.removeEmptyStrings();

    // With nothing to say, the status line keeps the text that the state change set.
    if (! lines.isEmpty())
        statusLabel.setText (lines.joinIntoString ("; "), juce::dontSendNotification);
}

// A moment later, with whatever else arrived meanwhile: sorting and counting
// thousands of rows for each preset file read would keep the window busy
// while large files trickle in. The pictures do not change with what is read
// of a plug-in.
void MainComponent::showPluginsReadSoon()
{
    // A true flag means a refresh is already on its way: 40 favorites read within the same 150 ms
    // cause one refresh, not 40.
    if (std::exchange (pluginsReadShowing, true))
        return;

    // The panel may be gone when the delay ends, and the safe pointer is then null. The flag is
    // cleared before the refresh, so that a read arriving afterwards orders a new one.
    juce::Timer::callAfterDelay (150, [panel = juce::Component::SafePointer<MainComponent> (this)]
    {
        if (panel != nullptr && std::exchange (panel->pluginsReadShowing, false))
            panel->favoritesView.rowsChanged();
    });
}

void MainComponent::showRowsChanged()
{
    favoritesView.rowsChanged();
    picturesView.rowsChanged();
}
