#pragma once

#include "files/Expected.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

// Loads pictures, scaled to a tile's size, on a thread of its own, so that a
// grid of a thousand pictures never holds up the message thread: get() gives
// what is loaded and asks for the rest, and onLoaded tells when a picture
// came. A picture no longer wanted by the time its turn comes (scrolled out
// of view) is not loaded. Message thread only, but for its own thread.
class PictureLoader
{
public:
    // It keeps at most picturesKept pictures beyond those wanted now.
    PictureLoader (int tileWidth, int tileHeight, size_t picturesKept);
    ~PictureLoader();

    // The file's picture at tile size once loaded, or why the file could not
    // be read as one (readPicture's reason); nothing while it is loading, and
    // then it is asked for.
    const Expected<juce::Image>* get (const juce::String& path);

    // The pictures wanted now (those in view); the rest wait until asked again.
    void setWanted (std::set<juce::String> paths);

    int getLoadedCount() const noexcept  { return (int) loaded.size(); }

    std::function<void (const juce::String& path)> onLoaded;

private:
    class LoadJob;
    void deliver (const juce::String& path, Expected<juce::Image> picture);
    bool isWanted (const juce::String& path);
    void dropUnwanted();

    const int width, height;
    const size_t kept;
    juce::ThreadPool pool { juce::ThreadPoolOptions{}.withNumberOfThreads (1).withThreadName ("Picture loader") };
    std::map<juce::String, Expected<juce::Image>> loaded;
    std::set<juce::String> pending;

    std::mutex wantedLock;
    std::set<juce::String> wanted;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PictureLoader)
    JUCE_DECLARE_NON_COPYABLE (PictureLoader)
};

// A picture scaled to fit width x height, its proportions kept; a null image
// for a null picture.
juce::Image scaleToFit (const juce::Image& picture, int width, int height);
