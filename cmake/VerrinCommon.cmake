# What the tool's build and the fuzz build (fuzz/) share: the JUCE tree, ccache
# and the JUCE configuration that keeps extra system libraries out.

# scripts/setup unpacks Debian's JUCE 8.0.6 into .cache/juce; any other JUCE 8
# checkout can be given with -DJUCE_DIR=/path/to/JUCE.
get_filename_component(verrin_checkout "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(JUCE_DIR "${verrin_checkout}/.cache/juce" CACHE PATH "JUCE 8 source tree")
if(NOT EXISTS "${JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No JUCE tree at ${JUCE_DIR}: run scripts/setup or pass -DJUCE_DIR=...")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

set(VERRIN_JUCE_DEFINITIONS
    JUCE_STANDALONE_APPLICATION=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0)
