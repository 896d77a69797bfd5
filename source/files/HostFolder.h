#pragma once

#include <juce_core/juce_core.h>

// Verrin Host's own folder, which holds its favorites lists, its plug-in cache
// and the files this tool keeps beside them: "Application Support/Verrin/Host"
// under the user's application-data folder (~/Library on macOS, ~/.config on
// Linux); neither checked nor created.
juce::File getVerrinHostDirectory();

// The folder of new thumbnails inside the host directory: Images/Favorites.
juce::File getThumbnailFolder (const juce::File& hostDirectory);

// The host's two favorites lists in the host directory: the scan reads them,
// and a recovery writes into no other file.
inline constexpr const char* effectFavoritesFileName = "FXFavorites.xml";
inline constexpr const char* instrumentFavoritesFileName = "InstFavorites.xml";
