/*
 * Builds one per-user path purely by appending names.
 */
#include "files/HostFolder.h"

juce::File getVerrinHostDirectory()
{
    // On macOS JUCE stops at ~/Library, so Application Support is appended.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Verrin")
        .getChildFile ("Host");
}
