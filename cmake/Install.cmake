# Install rules in two components (`cmake --install BUILD --component NAME`):
#   plugin - the plug-in library and nothing else;
#   tools  - the runner, the simulated unit, the emulated host library they
#            need and the example configurations.
# The directories are set in cmake/InstallDirs.cmake. `--strip` strips the
# libraries and programs.

# The plug-in carries no run path: the host process provides the host's
# operations, and its own libraries come from the system.
set_target_properties(tarsel_q5 PROPERTIES INSTALL_RPATH "")
install(TARGETS tarsel_q5
  LIBRARY DESTINATION ${TARSEL_PLUGIN_INSTALL_DIR} COMPONENT plugin)

# The runner links the emulated host library through a run path relative to
# its own directory ($ORIGIN), never into the build tree.
tarsel_install_relative(TARSEL_BIN_TO_TOOLS_LIB ${TARSEL_TOOLS_BIN_DIR} ${TARSEL_TOOLS_LIB_DIR})
set_target_properties(tarsel_runner PROPERTIES INSTALL_RPATH "$ORIGIN/${TARSEL_BIN_TO_TOOLS_LIB}")
set_target_properties(tarsel_sim tarsel_emuhost PROPERTIES INSTALL_RPATH "")
install(TARGETS tarsel_runner tarsel_sim
  RUNTIME DESTINATION ${TARSEL_TOOLS_BIN_DIR} COMPONENT tools)
install(TARGETS tarsel_emuhost
  LIBRARY DESTINATION ${TARSEL_TOOLS_LIB_DIR} COMPONENT tools)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
  DESTINATION ${TARSEL_EXAMPLES_DIR} COMPONENT tools)
