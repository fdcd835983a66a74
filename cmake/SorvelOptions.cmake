# Compiler settings shared by every target of the project.
add_library(sorvel_options INTERFACE)
target_compile_options(sorvel_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=compatible-local -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(SORVEL_WERROR)
    target_compile_options(sorvel_options INTERFACE -Werror)
endif()
# The sanitizers watch the product's code. Test code (targets with SORVEL_TEST_CODE set) is
# compiled without their checks, which would add a third to the compile time of the many test
# programs to watch mostly GoogleTest's macros; it is linked with their runtime, so the product's
# files it calls are still checked (an inline function that a test file compiles too may run in
# the test file's unchecked copy).
if(SORVEL_SANITIZE)
    set(_sorvel_instrumented "$<NOT:$<BOOL:$<TARGET_PROPERTY:SORVEL_TEST_CODE>>>")
    target_compile_options(sorvel_options INTERFACE -fno-omit-frame-pointer
        "$<${_sorvel_instrumented}:-fsanitize=address,undefined;-fno-sanitize-recover=undefined>")
    target_link_options(sorvel_options INTERFACE -fsanitize=address,undefined)
endif()

# No target generates a header, so the moc runs of a target need nothing else built first; by
# default each would wait for every library its target links, holding back all of its compiles.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# Adds one library per area folder's worth of sources without listing files by hand:
# every .cpp below DIR belongs to TARGET.
function(sorvel_glob_sources OUT DIR)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${DIR}/*.cpp ${DIR}/*.c)
    set(${OUT} ${_found} PARENT_SCOPE)
endfunction()

# A fast linker when one is installed (mold, else lld): the test programs are many and large,
# and the system's default linker spends minutes on them. SORVEL_LINKER picks one by name
# ("default" keeps the compiler's own choice).
set(SORVEL_LINKER "auto" CACHE STRING "Linker for every target: auto, mold, lld, gold or default")
if(SORVEL_LINKER STREQUAL "auto")
    foreach(_candidate mold lld)
        find_program(_sorvel_linker_path NAMES ld.${_candidate} NO_CACHE)
        if(_sorvel_linker_path)
            set(_sorvel_linker ${_candidate})
            break()
        endif()
    endforeach()
elseif(NOT SORVEL_LINKER STREQUAL "default")
    set(_sorvel_linker ${SORVEL_LINKER})
endif()
if(_sorvel_linker)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=${_sorvel_linker}" SORVEL_HAS_LINKER_${_sorvel_linker})
    if(SORVEL_HAS_LINKER_${_sorvel_linker})
        add_link_options(-fuse-ld=${_sorvel_linker})
        message(STATUS "Linking with ${_sorvel_linker}")
    endif()
endif()

# The core, the application and the test programs compile their files in batches: one compiler
# run parses the Qt, GoogleTest and standard headers once for several files, which takes about a
# third off the build on a 2-core machine. A file that brings X11's or GLib's macros (they clash
# with Qt's names) compiles alone, and so does every file named in SORVEL_ALONE_SOURCES (relative
# to the source tree): those define, in their anonymous namespaces, names that a neighbour in
# their batch defines too. SORVEL_BATCH_BUILD=OFF compiles every file alone, which rebuilds less
# after a one-file change.
option(SORVEL_BATCH_BUILD "Compile the files of each library and test program in batches" ON)
set(SORVEL_ALONE_SOURCES
    Sources/SorvelApp/MainWindow/MainWindowView.cpp
    Sources/SorvelApp/Onboarding/FirstRecordingChecklistView.cpp
    Sources/SorvelApp/Panel/PanelViewModel.cpp
    Sources/SorvelApp/Support/NoteQueue.cpp
    Sources/SorvelCore/CaptureEngine/SystemAudioCapture.cpp
    Sources/SorvelCore/Pipeline/RecoveryCoordinator.cpp
)
function(sorvel_batch_sources TARGET)
    if(NOT SORVEL_BATCH_BUILD)
        return()
    endif()
    set_target_properties(${TARGET} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
        UNITY_BUILD_BATCH_SIZE 8)
    # Inside a batch every file is an included one, so GCC takes each coroutine frame that holds
    # a lambda for a header type with a member of no linkage: a warning about the batching only.
    target_compile_options(${TARGET} PRIVATE -Wno-subobject-linkage)
    get_target_property(_sources ${TARGET} SOURCES)
    foreach(_source IN LISTS _sources)
        if(NOT _source MATCHES "\\.cpp$")
            continue()
        endif()
        file(RELATIVE_PATH _relative ${CMAKE_SOURCE_DIR} ${_source})
        file(STRINGS ${_source} _macros REGEX "^#include <(X11/|glib|gio/|atspi|libsecret)")
        if(_macros OR _relative IN_LIST SORVEL_ALONE_SOURCES)
            set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()
