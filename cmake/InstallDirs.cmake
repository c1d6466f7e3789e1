# Where `cmake --install BUILD --prefix DIR` puts each file, relative to DIR
# (the rules are in cmake/Install.cmake). The installed runner finds the
# emulated host library and its default plug-in relative to its own
# directory, so an installed tree works wherever it is unpacked.

# The plug-in alone: the directory a host is given to load it from.
set(TARSEL_PLUGIN_INSTALL_DIR "lib/tarsel_q5" CACHE STRING
  "Directory of the installed plug-in, relative to the install prefix (or absolute)")

# The tools: the runner and the simulated unit, the emulated host library
# that the runner links (private to the tools, so outside the directory of
# the plug-in) and the example configurations.
set(TARSEL_TOOLS_BIN_DIR "bin")
set(TARSEL_TOOLS_LIB_DIR "lib/tarsel_q5-tools")
set(TARSEL_EXAMPLES_DIR "share/tarsel_q5/examples")

# The path of `to` as seen from the directory `from`, both relative to the
# install prefix; an absolute `to` stays as it is.
function(tarsel_install_relative out from to)
  if(IS_ABSOLUTE "${to}")
    set(${out} "${to}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH rel "/prefix/${from}" "/prefix/${to}")
    set(${out} "${rel}" PARENT_SCOPE)
  endif()
endfunction()
