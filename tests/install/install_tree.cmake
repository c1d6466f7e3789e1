# Installs the build into a fresh prefix the way an integrator does, one
# component at a time and stripped, checking what each component holds
# (run by ctest with -P, as the set-up of the tests of the installed tree).
#   CMAKE_CMD   - cmake
#   BUILD       - the build directory
#   TREE        - the prefix the tests use
#   READELF     - the readelf of the target toolchain
#   PLUGIN_DIR, TOOLS_BIN_DIR, TOOLS_LIB_DIR, EXAMPLES_DIR - the install
#                 directories, relative to the prefix
#
# It installs into a staging prefix and then moves the whole tree to TREE:
# anything installed that names its prefix, rather than a path relative to
# itself, then points nowhere and the tests of the tree fail.

set(stage "${TREE}.staged")
file(REMOVE_RECURSE "${TREE}" "${stage}")

function(install_component name)
  execute_process(COMMAND ${CMAKE_CMD} --install ${BUILD} --prefix ${stage} --component ${name} --strip
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "installing the ${name} component failed:\n${out}${err}")
  endif()
endfunction()

function(files_under out dir)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The dynamic section of `file` as readelf shows it.
function(dynamic_section out file)
  execute_process(COMMAND ${READELF} -d -W ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE text)
  if(rc)
    message(FATAL_ERROR "readelf -d failed on ${file}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect_stripped file)
  execute_process(COMMAND ${READELF} -S -W ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE sections)
  if(rc OR sections MATCHES "\\.debug_|\\.symtab")
    message(FATAL_ERROR "${file} is not stripped")
  endif()
endfunction()

# The plug-in component: the library alone, stripped, with no run path.
install_component(plugin)
set(plugin "${PLUGIN_DIR}/libtarsel_q5.so")
files_under(files ${stage})
if(NOT files STREQUAL plugin)
  message(FATAL_ERROR "the plugin component must hold ${plugin} alone, found: ${files}")
endif()
expect_stripped(${stage}/${plugin})
dynamic_section(dynamic ${stage}/${plugin})
if(dynamic MATCHES "RPATH|RUNPATH")
  message(FATAL_ERROR "the installed plug-in carries a run path:\n${dynamic}")
endif()

# The tools component beside it: the two programs, the emulated host
# library and the examples, nothing of the tests.
install_component(tools)
files_under(files ${stage})
set(expected ${plugin} ${TOOLS_BIN_DIR}/tarsel_runner ${TOOLS_BIN_DIR}/tarsel_sim
    ${TOOLS_LIB_DIR}/libtarsel_emuhost.so)
set(others "")
foreach(f IN LISTS files)
  list(FIND expected "${f}" at)
  if(at EQUAL -1 AND NOT f MATCHES "^${EXAMPLES_DIR}/")
    list(APPEND others "${f}")
  endif()
endforeach()
foreach(f IN LISTS expected)
  if(NOT EXISTS ${stage}/${f})
    message(FATAL_ERROR "the tools component lacks ${f}")
  endif()
endforeach()
if(others)
  message(FATAL_ERROR "the install holds files of neither component: ${others}")
endif()
foreach(f ${TOOLS_BIN_DIR}/tarsel_runner ${TOOLS_BIN_DIR}/tarsel_sim ${TOOLS_LIB_DIR}/libtarsel_emuhost.so)
  expect_stripped(${stage}/${f})
  dynamic_section(dynamic ${stage}/${f})
  string(FIND "${dynamic}" "${BUILD}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${f} names the build tree:\n${dynamic}")
  endif()
endforeach()
dynamic_section(dynamic ${stage}/${TOOLS_BIN_DIR}/tarsel_runner)
if(NOT dynamic MATCHES "RUNPATH[^\n]*\\[\\$ORIGIN/")
  message(FATAL_ERROR "the installed runner finds its library by no run path relative to itself:\n${dynamic}")
endif()

file(RENAME ${stage} ${TREE})
message(STATUS "installed tree ok: ${TREE}")
