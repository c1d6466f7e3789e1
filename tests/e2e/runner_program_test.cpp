// tarsel_runner run as a user runs it, on the simulated unit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "runner_harness.h"

namespace {

using tarsel_e2e::Outcome;
using tarsel_e2e::Slurp;

class RunnerProgramTest : public tarsel_e2e::RunnerHarness {};

TEST_F(RunnerProgramTest, BadStartsGiveOneErrorLineAndStatusTwo) {
  Write("malformed.json", "{\"appSetting\": {\"b_mode\": 1,}");
  Write("array.json", "[1, 2]");
  Write("deep.json", std::string(1100, '['));
  Write("history.bin", std::string(100, 'x'));
  Write("events.jsonl", "{\"call\":\"SendSP\"}\n");
  struct Case {
    std::vector<std::string> args;
    const char* names;  // what the error line must mention
  };
  const std::vector<Case> cases = {
      {{"--sim", "--bogus"}, "--bogus"},
      {{"--sim", "--rounds", "many"}, "--rounds"},
      {{"--sim", "--rounds"}, "--rounds"},
      {{"--sim", "--parity", "X"}, "--parity"},
      {{"--sim", "--ioctl", "206=words:70000"}, "--ioctl"},
      {{"--sim", "--help=1"}, "--help"},
      {{}, "--port"},
      {{"--sim", "--port", "/dev/null"}, "not both"},
      {{"--port", Path("no-such-tty"), "--events", Path("events.jsonl")}, "no-such-tty"},
      {{"--port", Path("array.json")}, "array.json"},
      {{"--sim", "--plugin", Path("missing.so")}, "missing.so"},
      {{"--sim", "--setting", Path("malformed.json")}, "malformed.json"},
      {{"--sim", "--setting", Path("array.json")}, "array.json"},
      {{"--sim", "--setting", Path("deep.json")}, "deep.json is not valid JSON"},
      {{"--sim", "--setting", Path("absent.json")}, "absent.json"},
      {{"--sim", "--load-cache", Path("absent.bin")}, "absent.bin"},
      {{"--sim", "--sim-record", Path("array.json")}, "2801"},
      {{"--sim", "--history", Path("history.bin")}, "history.bin"},
      {{"--sim", "--workdir", Path("no-such-dir")}, "no-such-dir"},
      {{"--sim", "--events", Path("no-such-dir/events.jsonl")}, "events.jsonl"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 2) << shown << "\n" << o.err;
    ASSERT_FALSE(o.err.empty()) << shown;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << shown << "\n" << o.err;
    EXPECT_EQ(o.err.rfind("tarsel_runner: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.names), std::string::npos) << shown << "\n" << o.err;
  }
  // Nothing was spoiled on the way out.
  EXPECT_EQ(Slurp(Path("history.bin")), std::string(100, 'x'));
  EXPECT_EQ(Slurp(Path("events.jsonl")), "{\"call\":\"SendSP\"}\n");
  EXPECT_NE(access(Path("events.jsonl.starting").c_str(), F_OK), 0);
}

TEST_F(RunnerProgramTest, HelpNamesEveryOption) {
  const Outcome o = Run({"--help"});
  EXPECT_EQ(o.status, 0);
  for (const char* option :
       {"--plugin", "--data-id", "--workdir", "--setting", "--sim", "--port", "--baud", "--parity",
        "--data-bits", "--stop-bits", "--slave", "--timeout", "--byte-timeout", "--sim-record",
        "--sim-seed", "--sim-drop", "--sim-corrupt", "--sim-fault-seed", "--rounds", "--interval",
        "--out", "--events", "--history", "--json", "--load-cache", "--ioctl", "--get-value"}) {
    const std::string head = std::string("\n  ") + option;
    const bool listed = o.out.find(head + " ") != std::string::npos ||
                        o.out.find(head + "\n") != std::string::npos;
    EXPECT_TRUE(listed) << option;
  }
}

// A whole session on the simulated unit. What the device does in its rounds
// is its own affair; the runner's part is that every host call is logged,
// every history record is stored, and every action is reported.
TEST_F(RunnerProgramTest, ASessionLogsEveryHostCallAndStoresHistory) {
  std::string image(2801, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);
  Write("cache.bin", image);
  Write("setting.json", "{\"appSetting\": {\"b_mode\": \"7\"}}");

  const Outcome o = Run({"--sim", "--rounds", "1", "--data-id", "4321", "--timeout", "200",
                         "--setting", Path("setting.json"), "--workdir", dir_, "--load-cache",
                         Path("cache.bin"), "--out", Path("out"), "--get-value",
                         "环境温度", "--ioctl", "5/8"});
  ASSERT_TRUE(o.status == 0 || o.status == 1) << o.out << o.err;
  EXPECT_TRUE(o.err.empty()) << o.err;
  EXPECT_NE(o.out.find("runner: LoadFromCache(2801 bytes): 1\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("runner: round 1 at "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("runner: DeviceIoControl(5, 0 input bytes, 8-byte output): result "),
            std::string::npos)
      << o.out;
  const bool query_reported =
      o.out.find("Get_Value(0, \"环境温度\"): out_of_range: 数据未就绪") != std::string::npos ||
      o.out.find("Get_Value(0, \"环境温度\"): out_of_range: 不支持变量") != std::string::npos;
  EXPECT_TRUE(query_reported) << o.out;
  EXPECT_NE(o.out.find("runner: 1 round: "), std::string::npos) << o.out;

  // The restored record went to history first, as the device saved it.
  const std::string history = Slurp(Path("out/history.bin"));
  ASSERT_GE(history.size(), 2801u);
  EXPECT_EQ(history.size() % 2801, 0u);
  EXPECT_EQ(history.substr(0, 2794), image.substr(0, 2794));

  // Every line of the events log is one JSON object naming the call, the
  // device and the arguments; the restore's history record is among them.
  std::istringstream events(Slurp(Path("out/events.jsonl")));
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::vector<std::string> calls;
  std::size_t saved = 0;
  for (std::string line; std::getline(events, line);) {
    Json::Value call;
    std::string errors;
    ASSERT_TRUE(reader->parse(line.data(), line.data() + line.size(), &call, &errors)) << line;
    ASSERT_TRUE(call["call"].isString() && call["args"].isObject()) << line;
    EXPECT_EQ(call["device"].asString(), "4321");
    calls.push_back(call["call"].asString());
    if (calls.back() == "SaveDeviceHistory") {
      EXPECT_EQ(call["args"]["data"]["length"].asInt(), 2801);
      EXPECT_EQ(call["args"]["data"]["hex"].asString().size(), 2 * 2801u);
      ++saved;
    }
    if (calls.back() == "InitSetting") {
      EXPECT_EQ(call["args"]["setting"].asString(), "{\"appSetting\":{\"b_mode\":\"7\"}}");
    }
  }
  EXPECT_NE(std::find(calls.begin(), calls.end(), "InitSetting"), calls.end());
  EXPECT_EQ(saved * 2801, history.size());
}

TEST_F(RunnerProgramTest, HistoryIsAppendedAcrossRuns) {
  const std::string image(2801, '\x11');
  Write("cache.bin", image);
  for (int run = 0; run < 2; ++run) {
    const Outcome o = Run({"--sim", "--rounds", "0", "--load-cache", Path("cache.bin"),
                           "--history", Path("history.bin")});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
  }
  const std::string history = Slurp(Path("history.bin"));
  ASSERT_EQ(history.size(), 2 * 2801u);
  EXPECT_EQ(history.substr(2801, 2794), image.substr(0, 2794));
}

}  // namespace
