#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class QueuedInputDelivery;
class QuitSignalHandler;
class RunActivity;
class WorkerService;

// The application object: one instance, one main window holding the control panel.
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
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<WorkerService> worker;
    std::unique_ptr<RunActivity> workerActivity;
    std::unique_ptr<QuitSignalHandler> quitSignals;
    std::unique_ptr<QueuedInputDelivery> inputDelivery;
};
