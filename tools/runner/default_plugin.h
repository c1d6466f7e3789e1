// The plug-in that tarsel_runner loads when --plugin is not given.
#pragma once

#include <string>

namespace runner {

// Where the plug-in is for each place the runner can run from.
struct PluginLocations {
  std::string built_runner;      // the runner's executable in the build tree,
                                 // empty for a runner built to be shipped
  std::string built_plugin;      // the plug-in built with it
  std::string installed_plugin;  // the installed plug-in, relative to the
                                 // installed runner's directory, or absolute
};

// The default plug-in of the runner whose executable is `self` (an absolute
// path with no symbolic links; empty when unknown). The runner of the build
// tree, or one that cannot tell where it is, takes the plug-in built with
// it; any other runner is an installed one and takes the installed plug-in,
// found from its own directory, never from the build tree. A runner that
// knows no build tree is always an installed one (one that cannot tell
// where it is takes a relative installed path as it is).
std::string DefaultPlugin(const std::string& self, const PluginLocations& where);

// The running program's executable, from /proc/self/exe: an absolute path
// with no symbolic links, or the empty text when it cannot be read.
std::string ExecutablePath();

}  // namespace runner
