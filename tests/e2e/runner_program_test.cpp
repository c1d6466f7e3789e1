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
      {{"--sim", "--history", Path("work")}, "work is not a regular file"},
      {{"--sim", "--no-history", "--history", Path("history.bin")}, "not both"},
      {{"--sim", "--no-history", "--history-max-mb", "8"}, "--history-max-mb"},
      {{"--sim", "--history-max-mb", "0"}, "--history-max-mb"},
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
  EXPECT_EQ(Names(""), (std::vector<std::string>{"array.json", "deep.json", "events.jsonl",
                                                 "history.bin", "malformed.json", "stderr",
                                                 "stdout", "work"}));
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

// Every line of an events log, parsed; the test fails on a line that is not
// one whole JSON object or a file that does not end with a line end.
std::vector<Json::Value> LogLines(const std::string& text) {
  std::vector<Json::Value> calls;
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n') << "the last line is cut";
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Json::Value call;
    std::string errors;
    EXPECT_TRUE(tarsel_e2e::ParseStrictJson(line, &call, &errors) && call.isObject()) << line;
    calls.push_back(call);
  }
  return calls;
}

std::size_t CountCalls(const std::vector<Json::Value>& calls, const std::string& name) {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [&](const Json::Value& c) { return c["call"].asString() == name; }));
}

std::size_t CountLines(const std::string& text, const std::string& head) {
  std::size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.rfind(head, 0) == 0 ? 1 : 0;
  return n;
}

// The log is buffered, but a run that ends, even after failed rounds, leaves
// every call in it as a whole line: one RefreshStatus per round, and the
// request passed on to the host after the rounds last.
TEST_F(RunnerProgramTest, TheEventsLogHoldsEveryCallAfterFailedRounds) {
  const Outcome o = Run({"--sim", "--sim-drop", "1", "--rounds", "2", "--timeout", "100", "--out",
                         Path("out"), "--ioctl", "5/16"});
  ASSERT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_EQ(CountLines(o.out, "runner: round "), 2u) << o.out;
  const std::vector<Json::Value> calls = LogLines(Slurp(Path("out/events.jsonl")));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front()["call"].asString(), "InitSetting");
  EXPECT_EQ(CountCalls(calls, "RefreshStatus"), 2u);
  EXPECT_GE(CountCalls(calls, "modbus_read_registers"), 2u);
  EXPECT_EQ(calls.back()["call"].asString(), "DeviceIoControl");
  EXPECT_EQ(calls.back()["args"]["code"].asInt(), 5);
  EXPECT_EQ(calls.back()["args"]["out_len"].asInt(), 16);
}

TEST_F(RunnerProgramTest, NoEventsWritesNoLogAndLeavesAnEarlierOne) {
  Write("out/events.jsonl", "{\"call\":\"SendSP\"}\n");
  const Outcome o = Run({"--sim", "--rounds", "1", "--out", Path("out"), "--no-events"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(Slurp(Path("out/events.jsonl")), "{\"call\":\"SendSP\"}\n");
  EXPECT_EQ(Names("out"), (std::vector<std::string>{"events.jsonl", "history.bin", "realtime.json"}));
  EXPECT_EQ(Slurp(Path("out/history.bin")).size(), 2801u);
  EXPECT_FALSE(Slurp(Path("out/realtime.json")).empty());
}

TEST_F(RunnerProgramTest, BadEventsOptionsGiveOneErrorLineAndStatusTwo) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--sim", "--events-max-mb", "0"},
                                             {"--sim", "--events-max-mb", "lots"},
                                             {"--sim", "--no-events", "--events", Path("e.jsonl")}}) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 2) << args[1];
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    EXPECT_EQ(o.err.rfind("tarsel_runner: ", 0), 0u) << o.err;
  }
  EXPECT_NE(access(Path("e.jsonl").c_str(), F_OK), 0);
}

// Mode 1 with every cell alarm configured logs some 600 KB a round: with a
// limit of 1 MB the third round starts a new log, and the two hold every
// call of the run in order, cut between rounds.
TEST_F(RunnerProgramTest, ALongRunStartsANewLogBesideTheOneBefore) {
  static const char* const kKinds[11] = {"掉线故障",   "温度高故障", "温度低故障", "电压高故障",
                                         "电压低故障", "温度高告警", "温度低告警", "电压高告警",
                                         "电压低告警", "内阻高告警", "内阻低告警"};
  std::string ini = "[AI]\n6组设备-SOC = ABC1DEFG2HIJ,SOC\n[ALARM]\n";
  for (int cell = 1; cell <= 254; ++cell) {
    for (const char* kind : kKinds) {
      ini += "Q-ARC-6 " + std::to_string(cell) + "#电池-" + kind + " = ALM" + std::to_string(cell) + "\n";
    }
  }
  Write("work/ini/orvane/1.ini", ini);
  Write("setting.json", "{\"appSetting\": {\"b_mode\": 1}}");
  Write("out/events.jsonl.1", "of an earlier run\n");
  const std::vector<std::string> args = {"--sim", "--setting", Path("setting.json"), "--workdir",
                                         Path("work"), "--out", Path("out"), "--events-max-mb", "1"};
  std::vector<std::string> three = args;
  three.insert(three.end(), {"--rounds", "3"});
  const Outcome o = Run(three);
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  const std::string before = Slurp(Path("out/events.jsonl.1"));
  const std::string now = Slurp(Path("out/events.jsonl"));
  EXPECT_GT(before.size(), 1u << 20);
  EXPECT_LT(now.size(), 1u << 20);
  const std::vector<Json::Value> first = LogLines(before);
  const std::vector<Json::Value> second = LogLines(now);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first.front()["call"].asString(), "InitSetting");
  EXPECT_EQ(second.front()["call"].asString(), "RefreshStatus");
  EXPECT_EQ(CountCalls(first, "RefreshStatus"), 2u);
  EXPECT_EQ(CountCalls(second, "RefreshStatus"), 1u);
  EXPECT_EQ(CountCalls(first, "CheckThresholdBool") + CountCalls(second, "CheckThresholdBool"),
            3u * 2794);

  // The next run's log replaces both.
  std::vector<std::string> none = args;
  none.insert(none.end(), {"--rounds", "0"});
  ASSERT_EQ(Run(none).status, 0);
  EXPECT_NE(access(Path("out/events.jsonl.1").c_str(), F_OK), 0);
  const std::vector<Json::Value> replaced = LogLines(Slurp(Path("out/events.jsonl")));
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced.front()["call"].asString(), "InitSetting");
}

// A stop signal ends the wait for the next round at once; the run ends as a
// clean one, its log complete.
TEST_F(RunnerProgramTest, AStopSignalEndsTheWaitAndLeavesACompleteLog) {
  const std::string command =
      "(timeout 30 " + Quote(TARSEL_RUNNER_PATH) + " --sim --rounds 100 --interval 3600 --out " +
      Quote(Path("out")) + " >" + Quote(Path("stdout")) + " 2>&1 & pid=$!; " +
      "while ! grep -q 'runner: round 1 ' " + Quote(Path("stdout")) + " 2>/dev/null; do sleep 0.1; done; " +
      "kill -TERM $pid; wait $pid; echo $? >" + Quote(Path("status")) + ")";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string out = Slurp(Path("stdout"));
  EXPECT_EQ(Slurp(Path("status")), "0\n") << out;  // 124 when the time-out ended it
  EXPECT_NE(out.find("runner: stopped by a signal\n"), std::string::npos) << out;
  EXPECT_NE(out.find("runner: 1 round: 1 ok, 0 failed"), std::string::npos) << out;
  const std::vector<Json::Value> calls = LogLines(Slurp(Path("out/events.jsonl")));
  EXPECT_EQ(CountCalls(calls, "RefreshStatus"), 1u);
  EXPECT_EQ(CountCalls(calls, "SaveDeviceHistory"), 1u);
}

}  // namespace
