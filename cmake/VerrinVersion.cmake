# The application's name (its window title, its program and its log folder)
# and its version, which --version, --help and each log's first line report.
# The tool's build and the fuzz build (fuzz/) both read them here.
set(VERRIN_APP_NAME "Verrin Host Favorites Thumbnail Generator")
set(VERRIN_APP_VERSION 1.0.0)

# Only the files that name the application see its name and version, so the
# rest of the library (JUCE included) keeps the same flags.
function(verrin_name_the_application)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS
        "VERRIN_APP_NAME=\"${VERRIN_APP_NAME}\""
        "VERRIN_APP_VERSION=\"${VERRIN_APP_VERSION}\"")
endfunction()
