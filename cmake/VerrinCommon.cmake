# What the tool's build and the fuzz build (fuzz/) share: the JUCE tree, ccache
# and the JUCE configuration that keeps extra system libraries out.

# scripts/setup unpacks Debian's JUCE 8.0.6 into .cache/juce; any other JUCE 8
# checkout can be given with -DJUCE_DIR=/path/to/JUCE.
get_filename_component(verrin_checkout "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(JUCE_DIR "${verrin_checkout}/.cache/juce" CACHE PATH "JUCE 8 source tree")
if(NOT EXISTS "${JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No JUCE tree at ${JUCE_DIR}: run scripts/setup or pass -DJUCE_DIR=...")
endif()

# Our changes to JUCE (patches/juce-*.patch) mend faults that this tool meets:
# without them it would build, and then hang on a damaged favorites list or
# lose VST3 editors. A JUCE tree that lacks one is refused here. A patch is
# there when it reverses cleanly.
find_program(PATCH_PROGRAM patch)
if(NOT PATCH_PROGRAM)
    message(FATAL_ERROR "The program 'patch' is needed to check the JUCE tree at ${JUCE_DIR}")
endif()
file(GLOB verrin_juce_patches CONFIGURE_DEPENDS "${verrin_checkout}/patches/juce-*.patch")
list(SORT verrin_juce_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${verrin_juce_patches})
foreach(juce_patch ${verrin_juce_patches})
    execute_process(COMMAND "${PATCH_PROGRAM}" -d "${JUCE_DIR}" -p1 -R --binary --dry-run -f -s
                    INPUT_FILE "${juce_patch}" RESULT_VARIABLE patch_missing OUTPUT_QUIET ERROR_QUIET)
    if(patch_missing)
        file(RELATIVE_PATH juce_patch_name "${verrin_checkout}" "${juce_patch}")
        message(FATAL_ERROR "The JUCE tree at ${JUCE_DIR} lacks ${juce_patch_name}: "
                            "apply it (scripts/setup does) or give another JUCE tree with -DJUCE_DIR=...")
    endif()
endforeach()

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
