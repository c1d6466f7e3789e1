// tarsel_runner: the host side of a real run. Loads the device plug-in,
// creates one device and polls a battery monitoring unit through it, on a
// serial port or on the simulated unit. See --help.
#include <iostream>
#include <string>
#include <vector>

#include "default_plugin.h"
#include "options.h"
#include "session.h"

int main(int argc, char** argv) {
  runner::Options options;
  options.plugin = runner::DefaultPlugin(
      runner::ExecutablePath(),
      {TARSEL_RUNNER_BUILT_AS, TARSEL_PLUGIN_PATH, TARSEL_PLUGIN_INSTALLED});
  const std::string error =
      runner::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &options);
  if (!error.empty()) {
    std::cerr << "tarsel_runner: " << error << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << runner::HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << "tarsel_runner " << TARSEL_VERSION << "\n";
    return 0;
  }
  return runner::RunSession(options);
}
