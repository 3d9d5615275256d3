# Include directories by layer. Every include names its folder ("src/engine/kdxdoc.h",
# "platform/dos/dos.h"), and a target reaches a folder's headers only when it is that folder's target or
# links one: each folder has an include directory of its own in the build tree that holds nothing but a
# link named like the folder. So an include of a layer a target does not build on fails to compile.

# pagelot_folder_include_dir(FOLDER VAR): VAR names the include directory of FOLDER ("src/engine").
function(pagelot_folder_include_dir folder var)
    string(REPLACE "/" "." name ${folder})
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${root}/${folder})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    set(${var} ${root} PARENT_SCOPE)
endfunction()

# pagelot_folder_headers(TARGET SCOPE [FOLDER]): the headers of FOLDER (default: the current source
# folder) for TARGET; PUBLIC or INTERFACE passes them on to what links TARGET, PRIVATE keeps them to it.
function(pagelot_folder_headers target scope)
    if(ARGC GREATER 2)
        set(folder ${ARGV2})
    else()
        file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    pagelot_folder_include_dir(${folder} root)
    target_include_directories(${target} ${scope} ${root})
endfunction()
