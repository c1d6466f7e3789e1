# Section-1 manual pages of tarsel_runner and tarsel_sim, made by help2man
# from the programs' own --help and --version at build time, so that they
# always show the options the programs take. Installed with the tools
# (share/man/man1/NAME.1.gz). A cross build runs the programs through its
# emulator. The page's date comes from SOURCE_DATE_EPOCH when it is set.
option(TARSEL_MAN_PAGES "Make and install the manual pages of the tools (needs help2man)" OFF)
if(NOT TARSEL_MAN_PAGES)
  return()
endif()

find_program(TARSEL_HELP2MAN help2man REQUIRED)
find_program(TARSEL_GZIP gzip REQUIRED)
set(TARSEL_MAN_DIR "share/man/man1")

# tarsel_man_page(TARGET "one-line description")
function(tarsel_man_page target description)
  set(dir ${CMAKE_BINARY_DIR}/man)
  # help2man runs a program by its path and names the page after the
  # program's --version line; a script of the program's own name starts it
  # (through the emulator of a cross build), finding the emulated host
  # library of the build also when the program has only its installed run
  # path.
  set(launcher ${dir}/bin/${target})
  string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(libs "$<TARGET_FILE_DIR:tarsel_emuhost>")
  file(GENERATE OUTPUT ${launcher}
    CONTENT "#!/bin/sh
export LD_LIBRARY_PATH=\"${libs}\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}\"
exec ${emulator} \"$<TARGET_FILE:${target}>\" \"$@\"
"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  add_custom_command(OUTPUT ${dir}/${target}.1.gz
    COMMAND ${TARSEL_HELP2MAN} --no-info --section=1 "--name=${description}"
            --output=${dir}/${target}.1 ${launcher}
    COMMAND ${TARSEL_GZIP} -9nf ${dir}/${target}.1
    DEPENDS ${target} ${launcher}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${dir}/${target}.1.gz)
  install(FILES ${dir}/${target}.1.gz DESTINATION ${TARSEL_MAN_DIR} COMPONENT tools)
endfunction()

tarsel_man_page(tarsel_runner "host runner of the tarsel_q5 device plug-in")
tarsel_man_page(tarsel_sim "simulated battery monitoring unit on a pseudo-terminal")
