#include "app/Main.h"
#include "app/MainComponent.h"
#include "app/QueuedInputDelivery.h"
#include "app/QuitSignals.h"
#include "capture/WindowCapture.h"
#include "worker/InProcessStepRunner.h"
#include "worker/RunActivity.h"
#include "worker/WorkerMemory.h"
#include "worker/WorkerProcess.h"
#include "worker/WorkerService.h"
#include "worker/WorkerStepRunner.h"

#include <BinaryData.h>

const juce::String FavoriteThumbnailGeneratorApplication::getApplicationName()
{
    return VERRIN_APP_NAME;
}

const juce::String FavoriteThumbnailGeneratorApplication::getApplicationVersion()  { return VERRIN_APP_VERSION; }

namespace
{
// Plug-in work runs in workers, this very program started again, unless the
// user asked for it to run here, under a debugger, one preset at a time.
StepRunners makeStepRunners (const juce::StringArray& arguments, int workerCount)
{
    if (shouldRunPluginsInProcess (arguments, juce::SystemStats::getEnvironmentVariable ("VERRIN_IN_PROCESS", {})))
        return onlyRunner (std::make_unique<InProcessStepRunner>());

    StepRunners runners;
    const auto memoryBound = WorkerMemory::boundMegabytesHere (workerCount);

    for (int i = 0; i < workerCount; ++i)
        runners.push_back (std::make_unique<WorkerStepRunner> (
            juce::File::getSpecialLocation (juce::File::currentExecutableFile), memoryBound));

    return runners;
}
}

// Workers are started by the running tool, one at a time, and must get past
// the check that keeps a second copy of the tool from starting.
bool FavoriteThumbnailGeneratorApplication::moreThanOneInstanceAllowed()
{
    return parseWorkerArguments (getCommandLineParameterArray()).has_value();
}

void FavoriteThumbnailGeneratorApplication::initialise (const juce::String&)
{
    const auto arguments = getCommandLineParameterArray();

    if (const auto workerArguments = parseWorkerArguments (arguments))
    {
        setUpWorkerProcess (workerArguments->parentPid);
       #if JUCE_MAC
        juce::Process::setDockIconVisible (false);
       #endif
        workerActivity = std::make_unique<RunActivity> ("Making a plug-in thumbnail");
        worker = std::make_unique<WorkerService> (*workerArguments);
        worker->onDisconnected = [] { juce::JUCEApplication::quit(); };
        return;
    }

    // A logout, Ctrl-C or a closed terminal ends a run as a quit does.
    quitSignals = std::make_unique<QuitSignalHandler> ([this] { systemRequestedQuit(); });
    inputDelivery = std::make_unique<QueuedInputDelivery>();

    const auto workers = WorkerCount::choose (arguments, juce::SystemStats::getEnvironmentVariable ("VERRIN_WORKERS", {}),
                                              juce::SystemStats::getMemorySizeInMegabytes(),
                                              WindowCapture::keepsCoveredWindows());

    auto* panel = new MainComponent (makeStepRunners (arguments, workers.count));

    if (workers.problem.isNotEmpty())
        panel->addLogMessage (workers.problem);

    mainWindow = std::make_unique<MainWindow> (getApplicationName(), panel);
}

void FavoriteThumbnailGeneratorApplication::shutdown()
{
    mainWindow.reset();
    inputDelivery.reset();
    worker.reset();
    workerActivity.reset();
    quitSignals.reset();
}
void FavoriteThumbnailGeneratorApplication::anotherInstanceStarted (const juce::String&) {}
void FavoriteThumbnailGeneratorApplication::systemRequestedQuit()             { quit(); }

FavoriteThumbnailGeneratorApplication::MainWindow::MainWindow (const juce::String& name, juce::Component* panel)
    : DocumentWindow (name,
                      juce::Desktop::getInstance().getDefaultLookAndFeel()
                          .findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (panel, true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);

    const auto icon = juce::ImageFileFormat::loadFrom (BinaryData::verrinmidilogo_png,
                                                       (size_t) BinaryData::verrinmidilogo_pngSize);
    if (icon.isValid())
        setIcon (icon);
}

void FavoriteThumbnailGeneratorApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

START_JUCE_APPLICATION (FavoriteThumbnailGeneratorApplication)
