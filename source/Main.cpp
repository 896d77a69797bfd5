/*
 * Starts the JUCE application and owns its main window from initialise to shutdown. The close
 * button and a system quit request both end in quit(), after which JUCE calls shutdown and the
 * window goes, with its content.
 */
#include "Main.h"
#include "MainComponent.h"

#include <BinaryData.h>

const juce::String FavoriteThumbnailGeneratorApplication::getApplicationName()
{
    return "Verrin Host Favorites Thumbnail Generator";
}

const juce::String FavoriteThumbnailGeneratorApplication::getApplicationVersion()  { return "1.0.0"; }
bool FavoriteThumbnailGeneratorApplication::moreThanOneInstanceAllowed()           { return false; }

void FavoriteThumbnailGeneratorApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

// Deletes the window while JUCE's message manager still exists, which its components need.
void FavoriteThumbnailGeneratorApplication::shutdown()                        { mainWindow.reset(); }
void FavoriteThumbnailGeneratorApplication::anotherInstanceStarted (const juce::String&) {}
void FavoriteThumbnailGeneratorApplication::systemRequestedQuit()             { quit(); }

FavoriteThumbnailGeneratorApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name,
                      juce::Desktop::getInstance().getDefaultLookAndFeel()
                          .findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    // The window owns the component and takes its size from it, so this must come before
    // centreWithSize reads that size.
    setContentOwned (new MainComponent(), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);

    const auto icon = juce::ImageFileFormat::loadFrom (BinaryData::verrinmidilogo_png,
                                                       (size_t) BinaryData::verrinmidilogo_pngSize);
    // An image that cannot be decoded is null, and setIcon is then skipped.
    if (icon.isValid())
        setIcon (icon);
}

void FavoriteThumbnailGeneratorApplication::MainWindow::closeButtonPressed()
{
    // Only requests the quit; the window is deleted later, not inside its own callback.
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

START_JUCE_APPLICATION (FavoriteThumbnailGeneratorApplication)
