#include "app/DisplayCheck.h"
#include "files/LogLine.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
StepResult missingDisplay (const juce::String& why)
{
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    return StepResult::failure (errorLine ("No X display to open the plug-ins' editors on (", why,
                                           "); use a virtual display such as xvfb-run: xvfb-run -a ", program.quoted(),
                                           " --generate"));
}
}

StepResult checkDisplay()
{
    const auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});

    if (name.isEmpty())
        return missingDisplay ("DISPLAY is not set");

    // JUCE's own connection, the one every window of the tool will use: it
    // gives up on a display it cannot open or draw on.
    if (! juce::XWindowSystem::getInstance()->isX11Available())
        return missingDisplay ("cannot open display " + name.quoted());

    return StepResult::done();
}
