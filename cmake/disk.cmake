# The installation disk: the files the installer copies, under the names it expects. It is made again
# only when one of its files changed: tests read and run its files while other tests build (the
# package test's install step builds what is out of date), so an up-to-date disk is never rewritten.
set(PAGELOT_DISK ${CMAKE_BINARY_DIR}/disk)
set(disk_stamp ${CMAKE_BINARY_DIR}/disk.stamp)
set(disk_commands ${CMAKE_COMMAND} -E make_directory ${PAGELOT_DISK})
set(disk_targets)
set(disk_files)

macro(disk_program target name)
    list(APPEND disk_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}>
         ${PAGELOT_DISK}/${name})
    list(APPEND disk_targets ${target})
    list(APPEND disk_files $<TARGET_FILE:${target}>)
endmacro()
macro(disk_resource target file name)
    list(APPEND disk_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${PAGELOT_DISK}/${name})
    list(APPEND disk_targets ${target})
    list(APPEND disk_files ${file})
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

add_custom_command(OUTPUT ${disk_stamp}
    COMMAND ${disk_commands}
    COMMAND ${CMAKE_COMMAND} -E touch ${disk_stamp}
    DEPENDS ${disk_targets} ${disk_files}
    COMMENT "Assembling the installation disk in ${PAGELOT_DISK}")
add_custom_target(disk ALL DEPENDS ${disk_stamp})
