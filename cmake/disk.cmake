# The installation disk: the files the installer copies, under the names it expects.
set(PAGELOT_DISK ${CMAKE_BINARY_DIR}/disk)
set(disk_commands ${CMAKE_COMMAND} -E make_directory ${PAGELOT_DISK})
set(disk_depends)

macro(disk_program target name)
    list(APPEND disk_commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${PAGELOT_DISK}/${name})
    list(APPEND disk_depends ${target})
endmacro()
macro(disk_resource target file name)
    list(APPEND disk_commands COMMAND ${CMAKE_COMMAND} -E copy ${file} ${PAGELOT_DISK}/${name})
    list(APPEND disk_depends ${target})
endmacro()

disk_program(PAGELOTD PAGELOTD.EX_)
disk_program(install_program INSTALL.EXE)
disk_program(NETSETUP NETSETUP.EXE)
disk_resource(pagelotd_lbr ${CMAKE_BINARY_DIR}/resources/PAGELOTD.LBR PAGELOTD.LBR)
disk_resource(install_lbr ${CMAKE_BINARY_DIR}/resources/INSTALL.LBR INSTALL.LBR)
disk_resource(install_lbr ${CMAKE_BINARY_DIR}/resources/INSTALL.LBR INSTALL.OVR)
disk_resource(messages ${CMAKE_BINARY_DIR}/resources/PAGELOTD.MSG PAGELOTD.MSG)
disk_resource(messages ${CMAKE_BINARY_DIR}/resources/INSTALL.MSG INSTALL.MSG)
disk_resource(readme_txt ${CMAKE_BINARY_DIR}/resources/README.TXT README.TXT)

add_custom_target(disk ALL
    COMMAND ${disk_commands}
    DEPENDS ${disk_depends}
    COMMENT "Assembling the installation disk in ${PAGELOT_DISK}")
