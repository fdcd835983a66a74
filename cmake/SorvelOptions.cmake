# Compiler settings shared by every target of the project.
add_library(sorvel_options INTERFACE)
target_compile_options(sorvel_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=compatible-local -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(SORVEL_WERROR)
    target_compile_options(sorvel_options INTERFACE -Werror)
endif()
if(SORVEL_SANITIZE)
    target_compile_options(sorvel_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(sorvel_options INTERFACE -fsanitize=address,undefined)
endif()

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
