#include "app/Main.h"
#include "app/MainComponent.h"
#include "app/QueuedInputDelivery.h"
#include "app/QuitSignals.h"
#include "worker/InProcessStepRunner.h"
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
// user asked for it to run here, under a debugger.
std::unique_ptr<PluginStepRunner> makeStepRunner (const juce::StringArray& arguments)
{
    if (shouldRunPluginsInProcess (arguments, juce::SystemStats::getEnvironmentVariable ("VERRIN_IN_PROCESS", {})))
        return std::make_unique<InProcessStepRunner>();

    return std::make_unique<WorkerStepRunner> (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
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
        worker = std::make_unique<WorkerService> (*workerArguments);
        worker->onDisconnected = [] { juce::JUCEApplication::quit(); };
        return;
    }

    // A logout, Ctrl-C or a closed terminal ends a run as a quit does.
    quitSignals = std::make_unique<QuitSignalHandler> ([this] { systemRequestedQuit(); });
    inputDelivery = std::make_unique<QueuedInputDelivery>();

    auto* panel = new MainComponent (makeStepRunner (arguments), readPluginCache (getVerrinHostDirectory()));
    mainWindow = std::make_unique<MainWindow> (getApplicationName(), panel);
}

void FavoriteThumbnailGeneratorApplication::shutdown()
{
    mainWindow.reset();
    inputDelivery.reset();
    worker.reset();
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
