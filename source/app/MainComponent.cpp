#include "app/MainComponent.h"
#include "files/HostFolder.h"
#include "run/FinishedThumbnails.h"
#include "files/HostTextFile.h"
#include "files/LogLine.h"
#include "capture/ScreenRecordingAccess.h"

#include <BinaryData.h>

juce::String describeRunEnd (const RunSummary& summary)
{
    const auto opening = summary.endedEarlyBecause.isEmpty() ? juce::String ("Complete! ")
                                                             : "Ended early: " + summary.endedEarlyBecause + ". ";
    return opening + "Success: " + juce::String (summary.successes) + ", Failed: " + juce::String (summary.failures)
           + (summary.listsSaved ? "" : " - a favorites list could not be saved, see the log");
}

juce::String describeStop (const RunSummary& kept)
{
    return "Stopped: " + juce::String (kept.successes) + (kept.successes == 1 ? " thumbnail kept" : " thumbnails kept")
           + (kept.listsSaved ? "" : " - a favorites list could not be saved, see the log");
}

juce::String formatLogLine (const juce::Time& time, const juce::String& message)
{
    return "[" + time.toString (false, true, true, true) + "] " + message + "\n";
}

ButtonBounds getButtonBounds (juce::Rectangle<int> panelBounds)
{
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
    const auto timeLeft = progress.secondsLeft ? " - about " + juce::String (juce::jmax (1, juce::roundToInt (*progress.secondsLeft / 60.0)))
                                                     + " min left"
                                               : juce::String();

    if (progress.workers <= 1)
        return { (double) progress.current / (double) progress.total,
                 "Processing: " + progress.presetName + " (" + juce::String (progress.current) + "/" + total + ")" + timeLeft };

    const auto done = " (" + juce::String (progress.finished) + "/" + total + " done)" + timeLeft;
    const auto fraction = (double) progress.finished / (double) progress.total;

    if (progress.inProgress == 0)
        return { fraction, "Processing:" + done };

    return { fraction, "Processing " + juce::String (progress.inProgress) + " at once, last started: "
                           + progress.presetName + done };
}

MainComponent::MainComponent (std::unique_ptr<PluginStepRunner> stepRunner)
    : MainComponent (onlyRunner (std::move (stepRunner)))
{
}

MainComponent::MainComponent (StepRunners stepRunners)
    : processingQueue (std::move (stepRunners), hostFolder)
{
    ScreenRecordingAccess::checkAtStartup();

    for (auto* child : std::initializer_list<juce::Component*> { &scanButton, &generateButton, &stopButton,
                                                                 &statusLabel, &countLabel, &progressBar, &logDisplay })
        addAndMakeVisible (child);

    logoImage = juce::ImageFileFormat::loadFrom (BinaryData::verrinmidilogo_png,
                                                 (size_t) BinaryData::verrinmidilogo_pngSize);

    scanButton.onClick = [this] { scanForPresets(); };
    generateButton.onClick = [this] { startGenerating(); };
    stopButton.onClick = [this] { stopGenerating(); };

    generateButton.setEnabled (false);
    stopButton.setEnabled (false);

    statusLabel.setText ("Click 'Scan for Presets' to begin", juce::dontSendNotification);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    countLabel.setText ("Presets needing thumbnails: 0", juce::dontSendNotification);
    countLabel.setJustificationType (juce::Justification::centredLeft);

    logDisplay.setMultiLine (true, true);
    logDisplay.setReadOnly (true);
    logDisplay.setScrollbarsShown (true);
    logDisplay.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    logDisplay.setColour (juce::TextEditor::textColourId, juce::Colours::lightgrey);

    installQueueCallbacks();
    reportStartup();

    setSize (panelWidth, panelHeight);
}

MainComponent::~MainComponent()
{
    processingQueue.stopProcessing();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff222222));

    if (! logoImage.isValid())
        return;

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
    area.removeFromTop (30 + 10);
    countLabel.setBounds (area.removeFromTop (25));
    area.removeFromTop (10);
    statusLabel.setBounds (area.removeFromTop (25));
    area.removeFromTop (10);
    progressBar.setBounds (area.removeFromTop (25));
    area.removeFromTop (10);
    logDisplay.setBounds (area);
}

void MainComponent::addLogMessage (const juce::String& message)
{
    const auto line = formatLogLine (juce::Time::getCurrentTime(), message);

    if (batchingLog)
    {
        pendingLog << line;
    }
    else
    {
        logDisplay.moveCaretToEnd();
        logDisplay.insertTextAtCaret (line);
    }

    // The file's one problem (it stops) is logged like any line.
    if (const auto problem = logFile.write (line))
        addLogMessage (*problem);
}

struct MainComponent::LogBatch
{
    explicit LogBatch (MainComponent& p) : panel (p)  { panel.batchingLog = true; }

    ~LogBatch()
    {
        panel.batchingLog = false;
        panel.logDisplay.moveCaretToEnd();
        panel.logDisplay.insertTextAtCaret (panel.pendingLog);
        panel.pendingLog.clear();
    }

    MainComponent& panel;
};

void MainComponent::scanForPresets()
{
    presetsToProcess.clear();
    logDisplay.clear();
    const LogBatch batch (*this);

    addLogMessage ("Scanning: " + hostFolder.getDirectory().getFullPathName());

    // Thumbnails of a run whose lists could not be written reach them first.
    recoverInterruptedRun();

    scanFavoritesList (hostFolder.getEffectFavorites(), fxFavorites, "=== FX Favorites: Found ");
    scanFavoritesList (hostFolder.getInstrumentFavorites(), instFavorites, "=== Instrument Favorites: Found ");

    countLabel.setText ("Presets needing thumbnails: " + juce::String ((int) presetsToProcess.size()),
                        juce::dontSendNotification);

    const bool hasWork = ! presetsToProcess.empty();
    generateButton.setEnabled (hasWork);
    addLogMessage (hasWork ? "Ready to generate thumbnails" : "No presets need thumbnails");

    statusLabel.setText ("Scan complete", juce::dontSendNotification);
}

void MainComponent::scanFavoritesList (const juce::File& file, FavoritesParser& parser, const juce::String& header)
{
    if (! file.existsAsFile())
    {
        addLogMessage (file.getFileName() + " not found");
        return;
    }

    if (! parser.loadFavoritesFile (file))
    {
        addLogMessage (errorLine ("Could not parse ", file.getFileName()));
        return;
    }

    const auto entries = parser.getPresetsNeedingThumbnails();

    addLogMessage ({});
    addLogMessage (header + juce::String ((int) entries.size()) + " presets needing thumbnails ===");
    addLogMessage ({});

    for (const auto& entry : entries)
    {
        const auto displayName = juce::File (entry.presetPath).getFileNameWithoutExtension();

        if (entry.thumbnailPath.isEmpty())
            addLogMessage ("  - " + displayName + " (no thumbnail path set)");
        else if (! entry.thumbnailExists)
            addLogMessage ("  - " + displayName + " (thumbnail file missing: " + entry.thumbnailPath + ")");

        presetsToProcess.push_back (entry);
    }
}

//==============================================================================
void MainComponent::startGenerating()
{
    if (presetsToProcess.empty())
        return;

    progress = 0.0;
    scanButton.setEnabled (false);
    generateButton.setEnabled (false);
    stopButton.setEnabled (true);
    addLogMessage ("=== Starting thumbnail generation ===");

    ++runNumber;
    processingQueue.startProcessing (presetsToProcess, &fxFavorites, &instFavorites);
}

// What finished is kept, so that a new run does only what is left.
void MainComponent::stopGenerating()
{
    const auto kept = processingQueue.stopKeepingFinished();

    if (kept)
        presetsToProcess = processingQueue.getPresetsWithoutThumbnail();

    scanButton.setEnabled (true);
    generateButton.setEnabled (! presetsToProcess.empty());
    stopButton.setEnabled (false);
    statusLabel.setText (kept ? describeStop (*kept) : juce::String ("Stopped"), juce::dontSendNotification);
    addLogMessage ("Processing stopped by user");
}

void MainComponent::postReport (std::function<void (MainComponent&)> report)
{
    // Reports are posted, so they may arrive after the panel is gone, or after
    // Stop and a new Generate: a late one of an earlier run would re-enable
    // "Scan for Presets" while the new run writes into the scanned lists.
    juce::MessageManager::callAsync ([panel = SafePointer (this), run = runNumber, report = std::move (report)]
    {
        if (panel != nullptr && panel->runNumber == run)
            report (*panel);
    });
}

void MainComponent::installQueueCallbacks()
{
    processingQueue.onProgress = [this] (const RunProgress& runProgress)
    {
        postReport ([shown = describeRunProgress (runProgress)] (MainComponent& panel)
        {
            panel.progress = shown.fraction;
            panel.statusLabel.setText (shown.status, juce::dontSendNotification);
        });
    };

    // Written at once, not posted, so that a result comes after its preset's lines.
    processingQueue.onResult = [this] (const ProcessingQueue::ProcessingResult& result)
    {
        addLogMessage (result.success ? "SUCCESS: " + result.presetName + " -> " + result.thumbnailPath
                                      : "FAILED: " + result.presetName + " - " + result.errorMessage);
    };

    processingQueue.onComplete = [this] (const RunSummary& summary)
    {
        postReport ([summary] (MainComponent& panel)
        {
            panel.progress = 1.0;
            panel.statusLabel.setText (describeRunEnd (summary), juce::dontSendNotification);
            panel.addLogMessage ("=== Processing Complete ===");
            panel.addLogMessage ("Successful: " + juce::String (summary.successes));
            panel.addLogMessage ("Failed: " + juce::String (summary.failures));
            panel.scanButton.setEnabled (true);
            panel.generateButton.setEnabled (false);
            panel.stopButton.setEnabled (false);
        });
    };

    processingQueue.onLog = [this] (const juce::String& message) { addLogMessage (message); };
}

void MainComponent::reportStartup()
{
    addLogMessage (logFile.describe());

    // A loading marker or a record of finished thumbnails left behind: the
    // previous start left work unfinished (it was killed, crashed or quit
    // during a run, or could not save a list), and its log tells what happened.
    const bool previousStartUnfinished = processingQueue.getExclusions().foundLeftOverMarker()
                                         || hostFolder.getFinishedThumbnails().existsAsFile();

    if (previousStartUnfinished && logFile.getPreviousFile() != juce::File())
        addLogMessage ("The previous start ended with its work unfinished, its log file: "
                       + logFile.getPreviousFile().getFullPathName());

    // The plug-in host's start-up messages (cache, exclude list, a crash in the
    // previous session) can only reach the log once it is wired up.
    processingQueue.reportStartupMessages();

    if (processingQueue.getWorkerCount() > 1)
        addLogMessage ("Working on up to " + juce::String (processingQueue.getWorkerCount()) + " presets at once");

    // What a killed write left behind; no write is under way at start-up.
    for (const auto& folder : { hostFolder.getDirectory(), hostFolder.getThumbnailFolder() })
        if (! removeStaleTemporaryFiles (folder))
            addLogMessage (warningLine ("Could not look for left-over temporary files in: ", folder.getFullPathName()));

    recoverInterruptedRun();
}

void MainComponent::recoverInterruptedRun()
{
    recoverFinishedThumbnails (hostFolder, [this] (const juce::String& message) { addLogMessage (message); });
}
