#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class HeadlessRun;
class QueuedInputDelivery;
class QuitSignalHandler;
class RunActivity;
class WorkerService;

// The application object: the main window holding the control panel, or the
// headless run of --generate, --retry-failed or --allow-again, or a worker
// (the same program, started again by the tool).
class FavoriteThumbnailGeneratorApplication : public juce::JUCEApplication
{
public:
    FavoriteThumbnailGeneratorApplication() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow (const juce::String& name, juce::Component* panel);
        ~MainWindow() override = default;

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    void quitWith (int exitStatus);

    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<HeadlessRun> headlessRun;
    std::unique_ptr<WorkerService> worker;
    std::unique_ptr<RunActivity> workerActivity;
    std::unique_ptr<QuitSignalHandler> quitSignals;
    std::unique_ptr<QueuedInputDelivery> inputDelivery;
};
