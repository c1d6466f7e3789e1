// The installed tree at work: the installed runner, with the installed
// emulated host library and plug-in, polls the simulated unit, bare and
// with each installed example configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runner_harness.h"

namespace {

using tarsel_e2e::Call;
using tarsel_e2e::Outcome;

// The libraries that the dynamic loader initialised for the runner, in
// order, from its LD_DEBUG=files trace on standard error ("calling init:
// PATH").
std::vector<std::string> InitialisedFiles(const std::string& trace) {
  const std::string head = "calling init: ";
  std::vector<std::string> files;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(head);
    if (at != std::string::npos) files.push_back(line.substr(at + head.size()));
  }
  return files;
}

class InstalledRunnerTest : public tarsel_e2e::RunnerHarness {
 protected:
  // One compact line per check call of each polling round of the last run
  // (the rounds split at every RefreshStatus): the analog check's id and
  // name; the alarm report's level, alarm id, check id and sequence number.
  std::vector<std::vector<std::string>> ChecksPerRound() const {
    std::vector<std::vector<std::string>> rounds;
    for (const Call& c : Events("1")) {
      if (c.name == "RefreshStatus") rounds.emplace_back();
      if (rounds.empty()) continue;
      const Json::Value& a = c.args;
      if (c.name == "CheckThreshold") {
        rounds.back().push_back(c.name + " " + a["id"].asString() + " " + a["name"].asString());
      } else if (c.name == "CheckThresholdBool") {
        rounds.back().push_back(c.name + " " + a["level"].asString() + " " + a["id"].asString() +
                                " " + a["check_id"].asString() + " #" + a["sequence"].asString());
      } else if (c.name == "CheckAOReport" || c.name == "DoBatchCheckThreshold") {
        rounds.back().push_back(c.name);
      }
    }
    return rounds;
  }
};

TEST_F(InstalledRunnerTest, PrintsTheProjectVersion) {
  const Outcome o = Run({"--version"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "tarsel_runner " TARSEL_VERSION "\n");
  EXPECT_EQ(o.err, "");
}

// The runner of the tree loads the emulated host library and the plug-in of
// the tree, found from its own directory, never those of the build.
TEST_F(InstalledRunnerTest, PollsARoundWithTheLibrariesOfTheTree) {
  ASSERT_EQ(setenv("LD_DEBUG", "files", 1), 0);
  const Outcome o = Run({"--sim", "--rounds", "1", "--out", Path("out")});
  unsetenv("LD_DEBUG");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("runner: 1 round: 1 ok, 0 failed"), std::string::npos) << o.out;

  std::vector<std::string> ours;
  for (const std::string& file : InitialisedFiles(o.err)) {
    if (file.find("libtarsel") != std::string::npos) {
      ours.push_back(std::filesystem::path(file).lexically_normal().string());
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{TARSEL_TEST_EMUHOST, TARSEL_TEST_PLUGIN})) << o.err;

  std::size_t handed_over = 0;
  for (const Call& c : Events("1")) {
    if (c.name == "SendSP") {
      ++handed_over;
      EXPECT_EQ(c.args["data"]["length"].asInt(), 2801);
    }
  }
  EXPECT_EQ(handed_over, 1u);
  EXPECT_EQ(History().size(), 1u);
}

// Every example is accepted as installed, reads the file it is meant to, and
// makes its checks in every round.
TEST_F(InstalledRunnerTest, EachExampleMakesItsChecksEveryRound) {
  const std::vector<std::string> mode1 = {
      "CheckThresholdBool 2 Q5C001K01 Q5C001K01 #1",
      "CheckThresholdBool 2 Q5C001K08 Q5C001K08 #2",
      "CheckThresholdBool 2 Q5C002K06 Q5C002K06 #3",
      "CheckThresholdBool 2 Q5C254K11 Q5C254K11 #4",
      "CheckThreshold Q5G6SOC01001 SOC",
      "CheckThreshold Q5G6VOL01001 母线电压",
      "CheckThreshold Q5G6TMP01001 环境温度",
      "DoBatchCheckThreshold",
  };
  struct Example {
    std::string name;
    std::string file;  // the threshold file the device must read
    std::vector<std::string> checks;  // of every round
    std::vector<std::string> lines;   // of standard output, each as often as given
  };
  const std::vector<Example> examples = {
      {"mode1-yaml", "./ini/orvane/tarsel_q5.yaml", mode1, {}},
      {"mode1-ini", "./ini/orvane/tarsel_q5.ini", mode1, {}},
      // The emulated host keeps no alarm levels, so the rule is evaluated
      // and logged every round but reports nothing.
      {"mode3",
       "./ini/pardew/tarsel_q5.yaml",
       {"DoBatchCheckThreshold"},
       {"pardew:Q5R000000001:0601;3;1; level:0 value:0",
        "dataName:6组设备-SOC alarmId:Q5R000000001 alarmComp:upper level:0 realvalue:",
        "dataName:6组设备-SOC alarmId:Q5R000000001 alarmComp:upper level:0 realvalue:"}},
      {"mode5",
       "",
       {"CheckThresholdBool 2 6组设备-SOC Q5L0001001 #1",
        "CheckThresholdBool 1 Q-ARC-6 1#电池电压 Q5L0002002 #1",
        "CheckThresholdBool 3 6组设备-SOC Q5L0001003 #1",
        "CheckThresholdBool 1 Q-ARC-6 1#电池电压 Q5L0002004 #1", "DoBatchCheckThreshold"},
       {}},
  };
  const int rounds = 2;
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    const std::string dir = std::string(TARSEL_TEST_EXAMPLES) + "/" + e.name;
    const Outcome o = Run({"--sim", "--workdir", dir, "--setting", dir + "/setting.json",
                           "--rounds", std::to_string(rounds), "--out", Path("out")});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("\nparse ini/yaml filename:" + e.file + "\n"), std::string::npos) << o.out;
    const std::vector<std::vector<std::string>> per_round = ChecksPerRound();
    ASSERT_EQ(per_round.size(), static_cast<std::size_t>(rounds));
    for (std::size_t k = 0; k < per_round.size(); ++k) {
      EXPECT_EQ(per_round[k], e.checks) << "round " << k + 1;
    }
    std::vector<std::string> distinct = e.lines;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const std::string& line : distinct) {
      const auto wanted = std::count(e.lines.begin(), e.lines.end(), line);
      std::ptrdiff_t found = 0;
      for (std::size_t at = o.out.find("\n" + line); at != std::string::npos;
           at = o.out.find("\n" + line, at + 1)) {
        ++found;
      }
      EXPECT_EQ(found, wanted) << line << "\n" << o.out;
    }
  }
}

}  // namespace
