#include "app/Main.h"
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/HeadlessReport.h"
#include "app/HeadlessRun.h"
#include "app/MainComponent.h"
#include "app/QueuedInputDelivery.h"
#include "app/QuitSignals.h"
#include "capture/WindowCapture.h"
#include "worker/InProcessStepRunner.h"
#include "worker/RunActivity.h"
#include "worker/SettleChoice.h"
#include "worker/WorkerCount.h"
#include "worker/WorkerMemory.h"
#include "worker/WorkerProcess.h"
#include "worker/WorkerService.h"
#include "worker/WorkerStepRunner.h"

#include <BinaryData.h>

#include <iostream>

const juce::String FavoriteThumbnailGeneratorApplication::getApplicationName()
{
    return VERRIN_APP_NAME;
}

const juce::String FavoriteThumbnailGeneratorApplication::getApplicationVersion()  { return VERRIN_APP_VERSION; }

namespace
{
// Plug-in work runs in workers, this very program started again, unless the
// user asked for it to run here, under a debugger, one preset at a time.
// Every preset's settling wait ends as settle says.
StepRunners makeStepRunners (const juce::StringArray& arguments, int workerCount, SettleMode settle)
{
    if (shouldRunPluginsInProcess (arguments, juce::SystemStats::getEnvironmentVariable ("VERRIN_IN_PROCESS", {})))
    {
        auto runner = std::make_unique<InProcessStepRunner>();
        runner->getRunner().setSettleMode (settle);
        return onlyRunner (std::move (runner));
    }

    StepRunners runners;
    const auto memoryBound = WorkerMemory::boundMegabytesHere (workerCount);

    for (int i = 0; i < workerCount; ++i)
    {
        auto runner = std::make_unique<WorkerStepRunner> (juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                                                          memoryBound);
        runner->setSettleMode (settle);
        runners.push_back (std::move (runner));
    }

    return runners;
}

// The log lines of what the options asked for and did not get, one a line.
juce::String joinProblems (const juce::String& workersProblem, const juce::String& settleProblem)
{
    return juce::StringArray { workersProblem, settleProblem }.joinIntoString ("\n").trim();
}

// A wrong number of workers or settling mode typed on the command line is a
// typing slip, refused; the environment variables' values keep their
// warnings and the defaults.
juce::String describeRefusedArguments (const CommandLineRequest& request, const juce::StringArray& arguments)
{
    if (request.action == CommandLineRequest::Action::refuse)
        return request.problem;

    if (const auto workers = WorkerCount::checkCommandLine (arguments); workers.isNotEmpty())
        return workers;

    return SettleChoice::checkCommandLine (arguments);
}
}

// JUCE hands a second start of the window over to the running one, which
// ignores it. Everything else gets past that check: workers, which the
// running tool starts; the usage, which must be printed; and the headless
// run, which the host folder's lock keeps out of a folder in use (and which
// then says so, where JUCE's check would end it in silence, with status 0).
bool FavoriteThumbnailGeneratorApplication::moreThanOneInstanceAllowed()
{
    const auto arguments = getCommandLineParameterArray();
    return parseWorkerArguments (arguments).has_value()
           || parseCommandLine (arguments).action != CommandLineRequest::Action::openWindow;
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

    const auto request = parseCommandLine (arguments);
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    if (request.action == CommandLineRequest::Action::showUsage)
    {
        std::cout << describeUsage (program) << std::flush;
        quitWith (ExitStatus::done);
        return;
    }

    if (request.action == CommandLineRequest::Action::showVersion)
    {
        std::cout << describeVersion() << "\n" << std::flush;
        quitWith (ExitStatus::done);
        return;
    }

    const auto refusal = describeRefusedArguments (request, arguments);

    if (refusal.isNotEmpty())
    {
        std::cerr << describeRefusal (refusal) << std::flush;
        quitWith (ExitStatus::couldNotRun);
        return;
    }

    const auto startHeadless = [this, &request] (StepRunners runners, const juce::String& workersProblem)
    {
        headlessRun = std::make_unique<HeadlessRun> (std::move (runners), request, [this] (int status) { quitWith (status); });
        headlessRun->start (workersProblem);
    };

    if (request.action == CommandLineRequest::Action::listExcluded)
    {
        quitWith (listExcludedPlugins());
        return;
    }

    // Taking a plug-in off the exclude list loads no plug-in: no display needed.
    if (request.action == CommandLineRequest::Action::allowAgain)
    {
        startHeadless (makeStepRunners (arguments, 1, SettleMode::untilStill), {});
        return;
    }

    // Before any window, or JUCE's Desktop, is touched.
    if (const auto display = checkDisplay(); ! display)
    {
        reportCannotStart (display.getReason());
        quitWith (ExitStatus::couldNotRun);
        return;
    }

    // Plug-in editors shown in this process (--in-process) need it as much as the window does.
    inputDelivery = std::make_unique<QueuedInputDelivery>();

    const auto workers = WorkerCount::choose (arguments, juce::SystemStats::getEnvironmentVariable ("VERRIN_WORKERS", {}),
                                              juce::SystemStats::getMemorySizeInMegabytes(),
                                              WindowCapture::keepsCoveredWindows());
    const auto settle = SettleChoice::choose (arguments, juce::SystemStats::getEnvironmentVariable ("VERRIN_SETTLE", {}));
    const auto problems = joinProblems (workers.problem, settle.problem);

    if (isHeadless (request.action))
    {
        startHeadless (makeStepRunners (arguments, workers.count, settle.mode), problems);
        return;
    }

    // A logout, Ctrl-C or a closed terminal ends a run as a quit does.
    quitSignals = std::make_unique<QuitSignalHandler> ([this] { systemRequestedQuit(); });

    auto* panel = new MainComponent (makeStepRunners (arguments, workers.count, settle.mode));

    for (const auto& problem : juce::StringArray::fromLines (problems))
        if (problem.isNotEmpty())
            panel->addLogMessage (problem);

    panel->onQuit = [this] { systemRequestedQuit(); };
    mainWindow = std::make_unique<MainWindow> (getApplicationName(), panel);
    panel->grabKeyboardFocus();
}

void FavoriteThumbnailGeneratorApplication::quitWith (int exitStatus)
{
    setApplicationReturnValue (exitStatus);
    quit();
}

void FavoriteThumbnailGeneratorApplication::shutdown()
{
    headlessRun.reset();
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
    setResizeLimits (minimumPanelWidth, minimumPanelHeight, 100000, 100000);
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
