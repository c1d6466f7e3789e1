// The runner's default plug-in: the build tree's for the runner of the build
// tree, the installed one, found from the runner's own directory, for any
// other copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner/default_plugin.h"
#include "runner/options.h"

namespace {

TEST(DefaultPluginTest, BuildTreeRunnerTakesTheBuiltPluginAnyOtherTheInstalledOne) {
  const runner::PluginLocations relative{"/src/build/tools/tarsel_runner",
                                         "/src/build/libtarsel_q5.so",
                                         "../lib/tarsel_q5/libtarsel_q5.so"};
  runner::PluginLocations absolute = relative;
  absolute.installed_plugin = "/opt/host/plugins/libtarsel_q5.so";
  // A runner built to be shipped knows no build tree.
  runner::PluginLocations shipped = relative;
  shipped.built_runner = shipped.built_plugin = "";
  struct Case {
    std::string self;
    const runner::PluginLocations* where;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/src/build/tools/tarsel_runner", &relative, "/src/build/libtarsel_q5.so"},
      {"", &relative, "/src/build/libtarsel_q5.so"},
      {"/usr/bin/tarsel_runner", &relative, "/usr/lib/tarsel_q5/libtarsel_q5.so"},
      {"/tmp/t/bin/tarsel_runner", &relative, "/tmp/t/lib/tarsel_q5/libtarsel_q5.so"},
      // A copy of the built runner elsewhere is an installed one too.
      {"/src/build/tarsel_runner", &relative, "/src/lib/tarsel_q5/libtarsel_q5.so"},
      {"/usr/bin/tarsel_runner", &absolute, "/opt/host/plugins/libtarsel_q5.so"},
      {"/src/build/tools/tarsel_runner", &absolute, "/src/build/libtarsel_q5.so"},
      {"/src/build/tools/tarsel_runner", &shipped, "/src/build/lib/tarsel_q5/libtarsel_q5.so"},
      {"/usr/bin/tarsel_runner", &shipped, "/usr/lib/tarsel_q5/libtarsel_q5.so"},
      {"", &shipped, "../lib/tarsel_q5/libtarsel_q5.so"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runner::DefaultPlugin(c.self, *c.where), c.expected) << c.self;
  }
}

// The build tree is compared with its links resolved, as /proc/self/exe
// shows the running runner.
TEST(DefaultPluginTest, BuildTreeReachedThroughALinkIsStillTheBuildTree) {
  std::string dir = (std::filesystem::temp_directory_path() / "tarsel_plugin_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  dir = std::filesystem::canonical(dir).string();
  std::filesystem::create_directories(dir + "/real/tools");
  std::filesystem::create_directory_symlink(dir + "/real", dir + "/link");
  const runner::PluginLocations where{dir + "/link/tools/tarsel_runner", dir + "/link/lib.so",
                                      "../lib/x.so"};
  EXPECT_EQ(runner::DefaultPlugin(dir + "/real/tools/tarsel_runner", where), dir + "/link/lib.so");
  std::filesystem::remove_all(dir);
}

TEST(DefaultPluginTest, ExecutablePathIsThisProgram) {
  const std::string self = runner::ExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self[0], '/');
  EXPECT_EQ(std::filesystem::path(self).filename(), "tools_tests");
}

TEST(DefaultPluginTest, VersionNeedsNoUnitToPoll) {
  runner::Options options;
  EXPECT_EQ(runner::ParseArguments({"--version"}, &options), "");
  EXPECT_TRUE(options.version);
  EXPECT_NE(runner::ParseArguments({"--version=1"}, &options), "");
}

}  // namespace
