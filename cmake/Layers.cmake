# Include roots that follow the layer arrows.
#
# Every #include of our own headers names the layer's folder from the top of
# the tree ("update/AutoUpgrade.h", "platform/ui/Wnd.h"). Instead of one
# include root at the top of the source tree, which would let any file reach
# every layer, each layer gets a small root of its own in the build tree that
# holds nothing but a symbolic link named like its folder:
#
#   build/layers/update/update  -> <source>/update
#   build/layers/startup/app/startup -> <source>/app/startup
#
# The root is a PUBLIC (or INTERFACE) include directory of the layer's target,
# so a file sees the roots of its own layer and of the layers its target links
# (PUBLIC links pass on, PRIVATE ones stop at the target). An include of a
# layer that is not linked finds no file and fails to build.
#
# layer_include_root(<target> <PUBLIC|INTERFACE|PRIVATE> <folder>...)
#   links each folder (relative to the source root) whole.
# layer_include_root(<target> <scope> FILES <folder>)
#   links only the headers directly in the folder, not its subfolders, so a
#   subfolder can be a layer of its own (platform/ against platform/ui/).
function(layer_include_root target scope)
    set(root ${CMAKE_BINARY_DIR}/layers/${target})
    if(ARGV2 STREQUAL "FILES")
        set(folder ${ARGV3})
        file(MAKE_DIRECTORY ${root}/${folder})
        file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${folder}
             ${CMAKE_SOURCE_DIR}/${folder}/*.h)
        foreach(header ${headers})
            _layer_link(${CMAKE_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header})
        endforeach()
    else()
        foreach(folder ${ARGN})
            get_filename_component(parent ${root}/${folder} DIRECTORY)
            file(MAKE_DIRECTORY ${parent})
            _layer_link(${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder})
        endforeach()
    endif()
    target_include_directories(${target} ${scope} ${root})
endfunction()

# Only the link itself is ever removed, never what it points at.
function(_layer_link original link)
    if(IS_SYMLINK ${link})
        file(READ_SYMLINK ${link} current)
        if(current STREQUAL original)
            return()
        endif()
        file(REMOVE ${link})
    endif()
    file(CREATE_LINK ${original} ${link} SYMBOLIC)
endfunction()
