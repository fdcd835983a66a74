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
