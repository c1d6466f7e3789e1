// tarsel_runner run as a user runs it, on the simulated unit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The files of a run with --out, as Names() lists them.
const std::vector<std::string> kAllOutputs = {"events.jsonl", "history.bin", "realtime.json"};

class RunnerProgramTest : public tarsel_e2e::RunnerHarness {
 protected:
  // Runs `script` with bash in the test's directory, $R naming the runner
  // (after the build's emulator, when there is one; split at spaces where
  // the script uses it), and returns its exit status.
  int RunScript(const std::string& script) const {
    std::string runner;
    for (const std::string& word : tarsel_test::Emulator()) runner += word + " ";
    runner += TARSEL_RUNNER_PATH;
    std::ofstream(Path("script.sh")) << "set -u\ncd " << Quote(dir_) << "\nR=" << Quote(runner)
                                     << "\n" << script;
    const int raw = std::system(("bash " + Quote(Path("script.sh"))).c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
};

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
        "--out", "--events", "--history", "--json", "--load-cache", "--ioctl", "--get-value",
        "--no-history", "--history-max-mb"}) {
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

  const Outcome o = Run({"--sim", "--rounds", "1", "--data-id", "4321", "--timeout",
                         tarsel_test::StretchedArg(200), "--setting", Path("setting.json"),
                         "--workdir", dir_, "--load-cache", Path("cache.bin"), "--out",
                         Path("out"), "--get-value", "环境温度", "--ioctl", "5/8"});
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
  EXPECT_EQ(Names("out"), kAllOutputs);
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
// clean one, its log complete. SIGHUP (a closed terminal) does as SIGTERM
// does, and so does a signal that timeout(1) passes on, which it sends both
// to the runner and to its process group.
TEST_F(RunnerProgramTest, AStopSignalEndsTheWaitAndLeavesACompleteLog) {
  struct Case {
    const char* name;
    const char* launch;  // what starts the runner
    const char* signal;
  };
  const std::vector<Case> cases = {
      {"TERM", "", "TERM"},
      {"HUP", "", "HUP"},
      {"timeout", "timeout 60 ", "TERM"},
  };
  for (const Case& c : cases) {
    const std::string out_dir = std::string("out-") + c.name;
    const std::string stdout_file = std::string("stdout-") + c.name;
    ASSERT_EQ(RunScript(std::string(c.launch) + "$R --sim --rounds 100 --interval 3600 --out " +
                        out_dir + " >" + stdout_file + " 2>&1 & pid=$!\n" +
                        "while ! grep -q 'runner: round 1 ' " + stdout_file +
                        " 2>/dev/null; do sleep 0.05; done\n" +
                        "kill -" + c.signal + " $pid\n" +
                        // At most 30 s for the runner to end, or it is killed.
                        "for i in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; "
                        "done\n"
                        "kill -KILL $pid 2>/dev/null; wait $pid; echo $? >status\n"),
              0);
    const std::string out = Slurp(Path(stdout_file));
    EXPECT_EQ(Slurp(Path("status")), "0\n") << c.name << "\n" << out;  // 137: it did not end
    EXPECT_NE(out.find("runner: stopped by a signal\n"), std::string::npos) << out;
    EXPECT_NE(out.find("runner: 1 round: 1 ok, 0 failed"), std::string::npos) << out;
    const std::vector<Json::Value> calls = LogLines(Slurp(Path(out_dir + "/events.jsonl")));
    EXPECT_EQ(CountCalls(calls, "RefreshStatus"), 1u) << c.name;
    EXPECT_EQ(CountCalls(calls, "SaveDeviceHistory"), 1u) << c.name;
  }
}

// A second signal ends a run that the first could not end yet (here an
// exchange that waits 20 s for an answer) at once, killed by that signal,
// leaving no temporary file and a log of whole lines.
TEST_F(RunnerProgramTest, ASecondStopSignalEndsTheRunAtOnce) {
  const int status = RunScript(
      "$R --sim --sim-drop 1 --timeout 20000 --rounds 2 --out out >stdout 2>&1 & pid=$!\n"
      "while ! grep -q 'InitSetting' stdout 2>/dev/null; do sleep 0.05; done\n"
      "sleep 0.3; start=$(date +%s%N); kill -TERM $pid; sleep 0.3\n"
      "if kill -TERM $pid 2>/dev/null; then echo second >how; else echo first >how; fi\n"
      "wait $pid; echo $? >status; echo $(( ($(date +%s%N) - start) / 1000000 )) >ms\n");
  ASSERT_EQ(status, 0);
  const std::string how = Slurp(Path("how"));
  // 143: killed by SIGTERM. A transport that ends its wait on the first
  // signal ends the run before the second comes; the round it cut short is
  // stopped, neither succeeded nor failed.
  EXPECT_EQ(Slurp(Path("status")), how == "second\n" ? "143\n" : "0\n") << how;
  EXPECT_LT(std::stoi(Slurp(Path("ms"))), 5000);
  EXPECT_EQ(Names("out"), (std::vector<std::string>{"events.jsonl", "history.bin"}));
  EXPECT_EQ(Slurp(Path("out/history.bin")), "");
  EXPECT_EQ(LogLines(Slurp(Path("out/events.jsonl"))).front()["call"].asString(), "InitSetting");
}

// A runner holds its output directory and its history file until it ends,
// however it ends: a second one is refused at start and touches nothing.
TEST_F(RunnerProgramTest, ASecondRunnerOnTheSameFilesIsRefused) {
  const int status = RunScript(
      "$R --sim --rounds 5 --interval 3600 --out out >first 2>&1 & pid=$!\n"
      "while [ ! -e out/realtime.json ]; do sleep 0.05; done; sleep 0.2\n"
      "cp -r out before\n"
      "$R --sim --out out >/dev/null 2>second-out; echo $? >second-status\n"
      "$R --sim --out other --history out/history.bin >/dev/null 2>third-out\n"
      "echo $? >third-status\n"
      "cmp -s out/history.bin before/history.bin && cmp -s out/realtime.json before/realtime.json\n"
      "echo $? >unchanged\n"
      "kill -KILL $pid; wait $pid\n"
      "$R --sim --out out >/dev/null 2>&1; echo $? >after-kill\n");
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Slurp(Path("second-status")), "2\n");
  EXPECT_EQ(Slurp(Path("second-out")),
            "tarsel_runner: output directory " + Path("out") + " is in use by another runner\n");
  EXPECT_EQ(Slurp(Path("third-status")), "2\n");
  EXPECT_EQ(Slurp(Path("third-out")), "tarsel_runner: history file " + Path("out/history.bin") +
                                          " is in use by another runner\n");
  EXPECT_EQ(Slurp(Path("unchanged")), "0\n");
  EXPECT_EQ(Slurp(Path("after-kill")), "0\n");  // the kernel dropped the killed runner's locks
  EXPECT_EQ(Slurp(Path("out/history.bin")).size(), 2 * 2801u);
}

// A reader that goes away, or no standard output at all, ends no run and
// costs no file.
TEST_F(RunnerProgramTest, AClosedStandardOutputLosesNoFile) {
  for (const char* redirect : {"| head -1 >/dev/null", ">&-", "<&- >&-"}) {
    std::filesystem::remove_all(Path("out"));
    const int status = RunScript(
        std::string("$R --sim --rounds 3 --out out 2>stderr ") + redirect +
            "; echo ${PIPESTATUS[0]} >status\n");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Slurp(Path("status")), "0\n") << redirect;
    EXPECT_EQ(Slurp(Path("stderr")), "") << redirect;
    EXPECT_EQ(Names("out"), kAllOutputs);
    const std::vector<Json::Value> calls = LogLines(Slurp(Path("out/events.jsonl")));
    EXPECT_EQ(CountCalls(calls, "RefreshStatus"), 3u) << redirect;
    EXPECT_EQ(Slurp(Path("out/history.bin")).size(), 3 * 2801u) << redirect;
  }
}

// A full disk is a file-size limit here (ulimit -f, in KiB, with SIGXFSZ
// ignored): 100 KiB hold 36 records, and no published text.
TEST_F(RunnerProgramTest, AFullDiskFailsTheRoundsWhoseFilesCannotBeStored) {
  const std::string records(36 * 2801, 'h');
  Write("out/history.bin", records);
  const int status = RunScript(
      "(trap '' XFSZ; ulimit -f 100; exec $R --sim --rounds 2 --out out >stdout 2>stderr)\n"
      "echo $? >status\n");
  ASSERT_EQ(status, 0);
  const std::string out = Slurp(Path("stdout"));
  EXPECT_EQ(Slurp(Path("status")), "1\n") << out;
  EXPECT_EQ(Slurp(Path("stderr")), "");
  EXPECT_EQ(CountLines(out, "runner: round "), 2u) << out;
  EXPECT_EQ(CountLines(out, "runner: published text not stored: cannot write " +
                                Path("out/realtime.json") + ": File too large"),
            2u)
      << out;
  EXPECT_NE(out.find(": failed: history record not stored: cannot write history file " +
                     Path("out/history.bin") + ": File too large\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("runner: 2 rounds: 0 ok, 2 failed; 0 history records added to "),
            std::string::npos)
      << out;
  EXPECT_EQ(Slurp(Path("out/history.bin")), records);
  EXPECT_EQ(Names("out"), (std::vector<std::string>{"events.jsonl", "history.bin"}));
  EXPECT_EQ(CountCalls(LogLines(Slurp(Path("out/events.jsonl"))), "RefreshStatus"), 2u);
}

// An events log that cannot be written ends the run with status 3 (not 2,
// which means a bad argument or a failed start), keeping its whole lines.
TEST_F(RunnerProgramTest, AnEventsLogThatCannotBeWrittenEndsTheRunWithStatusThree) {
  const int status = RunScript(
      "(trap '' XFSZ; ulimit -f 20; exec $R --sim --rounds 5 --out out --no-history >stdout "
      "2>stderr)\necho $? >status\n");
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Slurp(Path("status")), "3\n") << Slurp(Path("stdout"));
  EXPECT_EQ(Slurp(Path("stderr")), "tarsel_runner: cannot write events file " +
                                       Path("out/events.jsonl") + ": File too large\n");
  EXPECT_FALSE(LogLines(Slurp(Path("out/events.jsonl"))).empty());
  EXPECT_EQ(Names("out"), std::vector<std::string>{"events.jsonl"});
}

// Once there is room again, the next start repairs the torn history file
// that a full disk or a power cut left, keeping the torn bytes aside, and
// removes the temporary files of a runner killed in the middle of a write.
TEST_F(RunnerProgramTest, AStartRepairsWhatAnInterruptedRunLeft) {
  std::string records;
  for (int i = 0; i < 4; ++i) records += std::string(2801, static_cast<char>('a' + i));
  const std::string torn(1084, 't');
  Write("out/history.bin", records + torn);
  Write("out/realtime.json.tmp.K1lled", "{\"half");
  Write("out/events.jsonl.starting.K1lled", "{\"call\"");
  const Outcome o = Run({"--sim", "--rounds", "1", "--out", Path("out")});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("runner: history file " + Path("out/history.bin") +
                       " ended in a torn record: its last 1084 bytes were moved to " +
                       Path("out/history.bin.torn") + ", 4 whole records kept\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(Slurp(Path("out/history.bin.torn")), torn);
  const std::string history = Slurp(Path("out/history.bin"));
  ASSERT_EQ(history.size(), 5 * 2801u);
  EXPECT_EQ(history.substr(0, 4 * 2801), records);
  EXPECT_EQ(Names("out"), (std::vector<std::string>{"events.jsonl", "history.bin",
                                                    "history.bin.torn", "realtime.json"}));
}

// Past --history-max-mb, the history file is renamed with .1 added after a
// record, replacing an older one, and a new one is started.
TEST_F(RunnerProgramTest, HistoryPastItsLimitStartsANewFile) {
  const std::string records(375 * 2801, 'r');  // just over 1 MB with the next record
  Write("out/history.bin", records.substr(0, 374 * 2801));
  Write("out/history.bin.1", "of an earlier run");
  const Outcome o = Run({"--sim", "--rounds", "2", "--out", Path("out"), "--history-max-mb", "1"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string earlier = Slurp(Path("out/history.bin.1"));
  ASSERT_EQ(earlier.size(), 375 * 2801u);
  EXPECT_EQ(earlier.substr(0, 374 * 2801), records.substr(0, 374 * 2801));
  EXPECT_EQ(Slurp(Path("out/history.bin")).size(), 2801u);
  EXPECT_NE(o.out.find("; 2 history records added to "), std::string::npos) << o.out;
}

// Without history, and before the device has published an object (here the
// unit never answers), the files of an earlier run stay as they were.
TEST_F(RunnerProgramTest, NoHistoryAndNoPublishedObjectLeaveEarlierFiles) {
  Write("out/history.bin", "earlier history");
  Write("out/realtime.json", "{\"earlier\":true}");
  const Outcome o = Run({"--sim", "--sim-drop", "1", "--timeout", "50", "--rounds", "2", "--out",
                         Path("out"), "--no-history"});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_EQ(o.out.find("history records added"), std::string::npos) << o.out;
  EXPECT_EQ(Slurp(Path("out/history.bin")), "earlier history");
  EXPECT_EQ(Slurp(Path("out/realtime.json")), "{\"earlier\":true}");
  EXPECT_EQ(Names("out"), kAllOutputs);
}

// In a directory others can write, files planted under the names the
// runner writes are replaced, never written through.
TEST_F(RunnerProgramTest, PlantedSymlinksAreReplacedNotWrittenThrough) {
  const std::vector<std::string> planted = {"events.jsonl", "events.jsonl.starting",
                                            "realtime.json", "realtime.json.tmp"};
  std::filesystem::create_directories(Path("out"));
  for (const std::string& name : planted) {
    Write("victim-" + name, "victim " + name);
    std::filesystem::create_symlink(Path("victim-" + name), Path("out/" + name));
  }
  const Outcome o = Run({"--sim", "--rounds", "1", "--out", Path("out")});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  for (const std::string& name : planted) {
    EXPECT_EQ(Slurp(Path("victim-" + name)), "victim " + name);
  }
  EXPECT_FALSE(std::filesystem::is_symlink(Path("out/events.jsonl")));
  EXPECT_FALSE(std::filesystem::is_symlink(Path("out/realtime.json")));
  EXPECT_EQ(CountCalls(LogLines(Slurp(Path("out/events.jsonl"))), "RefreshStatus"), 1u);
  Json::Value published;
  std::string errors;
  EXPECT_TRUE(tarsel_e2e::ParseStrictJson(Slurp(Path("out/realtime.json")), &published, &errors));
  EXPECT_EQ(Names("out"), (std::vector<std::string>{"events.jsonl", "events.jsonl.starting",
                                                    "history.bin", "realtime.json",
                                                    "realtime.json.tmp"}));

  // History is appended, so a symlink is followed only where --history
  // names it.
  Write("victim-history", "victim history");
  std::filesystem::remove(Path("out/history.bin"));
  std::filesystem::create_symlink(Path("victim-history"), Path("out/history.bin"));
  const Outcome planted_history = Run({"--sim", "--rounds", "1", "--out", Path("out")});
  EXPECT_EQ(planted_history.status, 2);
  EXPECT_EQ(planted_history.err, "tarsel_runner: history file " + Path("out/history.bin") +
                                     " is a symlink, not followed (give it with --history to "
                                     "append where it points)\n");
  EXPECT_EQ(Slurp(Path("victim-history")), "victim history");
  const std::string records(2 * 2801, 'r');
  Write("linked-history", records);
  std::filesystem::create_symlink(Path("linked-history"), Path("history-link"));
  const Outcome named = Run({"--sim", "--rounds", "1", "--history", Path("history-link")});
  ASSERT_EQ(named.status, 0) << named.out << named.err;
  EXPECT_EQ(Slurp(Path("linked-history")).size(), 3 * 2801u);
  EXPECT_EQ(Slurp(Path("linked-history")).substr(0, 2 * 2801), records);
}

}  // namespace
