#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>

// A JUCE application installs a quiet X error handler at start-up; a test
// program is not one, so it does the same here. Without it Xlib's default
// handler ends the process on harmless errors, such as the window-manager
// atoms that a bare X server lacks.
static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

// Tests run on the main thread, which is JUCE's message thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
   #if JUCE_LINUX
    XInitThreads();
    XSetErrorHandler (ignoreXError);
   #endif
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
