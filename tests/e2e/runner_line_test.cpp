// tarsel_runner on a serial line that misbehaves: a pulled adapter that
// comes back, a second runner on the same port, a stop while an exchange is
// pending, and a noisy line with repetitions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "runner_harness.h"
#include "sim/sim_unit.h"
#include "sim/unit_registers.h"

namespace {

using tarsel_e2e::Outcome;
using tarsel_e2e::Slurp;
using Steady = std::chrono::steady_clock;

std::unique_ptr<sim::SimUnit> StartUnit() {
  sim::Registers registers = sim::EmptyRegisters();
  sim::GenerateReadings(3, &registers);
  std::string error;
  auto unit = sim::SimUnit::Start(sim::UnitOptions{}, registers, &error);
  EXPECT_NE(unit, nullptr) << error;
  return unit;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t CountContaining(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (const std::string& line : Lines(text)) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

class RunnerLineTest : public tarsel_e2e::RunnerHarness {
 protected:
  // Starts the runner with `args` in the background, standard output and
  // error to `name`.out and `name`.err under the test's directory.
  pid_t Start(const std::vector<std::string>& args, const std::string& name) {
    // Through the build's emulator when there is one: execv takes its path.
    std::vector<std::string> argv = tarsel_test::Emulator();
    argv.push_back(TARSEL_RUNNER_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const std::string out = Path(name + ".out");
    const std::string err = Path(name + ".err");
    const pid_t pid = fork();
    if (pid == 0) {
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
        _exit(127);
      }
      execvp(raw[0], raw.data());
      _exit(127);
    }
    return pid;
  }

  // Waits up to 30 s for the output `name`.out to hold `text`.
  bool WaitFor(const std::string& name, const std::string& text) const {
    const Steady::time_point end = Steady::now() + std::chrono::seconds(30);
    while (Steady::now() < end) {
      if (Slurp(Path(name + ".out")).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static int Status(pid_t pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  // Points the symlink `link` at `target` in one step.
  void PointAt(const std::string& link, const std::string& target) const {
    std::filesystem::create_symlink(target, Path("new-link"));
    std::filesystem::rename(Path("new-link"), link);
  }
};

// The adapter is pulled after round 2 and plugged in again (a new
// pseudo-terminal behind the same name) after round 4.
TEST_F(RunnerLineTest, APulledAdapterIsOpenedAgainOnceItIsBack) {
  std::unique_ptr<sim::SimUnit> unit = StartUnit();
  ASSERT_NE(unit, nullptr);
  const std::string port = Path("ttyUSB0");
  PointAt(port, unit->path());
  const pid_t runner = Start({"--port", port, "--rounds", "7", "--timeout", tarsel_test::StretchedArg(200), "--out",
                              Path("out")},
                             "run");
  ASSERT_TRUE(WaitFor("run", "runner: round 2 "));
  unit.reset();
  ASSERT_TRUE(WaitFor("run", "runner: round 4 "));
  unit = StartUnit();
  ASSERT_NE(unit, nullptr);
  PointAt(port, unit->path());
  EXPECT_EQ(Status(runner), 1);

  const std::string out = Slurp(Path("run.out"));
  const std::string lost = "runner: serial port " + port + " lost: Input/output error";
  const std::string back = "runner: serial port " + port + " is back";
  EXPECT_EQ(CountContaining(out, lost), 1u) << out;
  EXPECT_EQ(CountContaining(out, back), 1u) << out;
  EXPECT_LT(out.find(lost), out.find(back)) << out;
  for (const char* round : {"round 1 ", "round 2 ", "round 5 ", "round 6 ", "round 7 "}) {
    const std::string head = std::string("runner: ") + round;
    const std::size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << round << "\n" << out;
    EXPECT_EQ(out.substr(out.find('\n', at) - 4, 4), ": ok") << round << "\n" << out;
  }
  EXPECT_EQ(CountContaining(out, ": failed: read 60+1: "), 2u) << out;
  EXPECT_NE(out.find("runner: 7 rounds: 5 ok, 2 failed"), std::string::npos) << out;
  EXPECT_EQ(History().size(), 5u);
}

// The port is held by a running runner: a second is refused at start with
// one line; once the first is killed, its lock is gone with it.
TEST_F(RunnerLineTest, ASecondRunnerOnThePortIsRefusedAndAKilledOneBlocksNothing) {
  std::unique_ptr<sim::SimUnit> unit = StartUnit();
  ASSERT_NE(unit, nullptr);
  const pid_t first = Start({"--port", unit->path(), "--rounds", "100", "--out", Path("first")},
                            "first");
  ASSERT_TRUE(WaitFor("first", "runner: round 1 "));
  const Outcome refused = Run({"--port", unit->path(), "--rounds", "1", "--out", Path("out")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "tarsel_runner: serial port " + unit->path() + " is in use by another process\n");
  EXPECT_EQ(unit->Stats().requests, unit->Stats().answered);  // the first one's line is clean

  kill(first, SIGKILL);
  EXPECT_EQ(Status(first), 128 + SIGKILL);
  const Outcome next = Run({"--port", unit->path(), "--rounds", "1", "--out", Path("out")});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
}

// The unit never answers and the time-out is 30 s: a stop while the first
// exchange is pending ends the run at once, the round reported stopped and
// the events log complete.
TEST_F(RunnerLineTest, AStopWhileAnExchangeIsPendingTakesEffectAtOnce) {
  const pid_t runner = Start({"--sim", "--sim-drop", "1", "--timeout", "30000", "--rounds", "3",
                              "--out", Path("out")},
                             "run");
  ASSERT_TRUE(WaitFor("run", "runner: InitSetting"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Steady::time_point stop = Steady::now();
  kill(runner, SIGINT);
  const int status = Status(runner);
  EXPECT_LT(Steady::now() - stop, std::chrono::seconds(3));
  const std::string out = Slurp(Path("run.out"));
  EXPECT_EQ(status, 0) << out;
  const std::size_t round = out.find("runner: round 1 at ");
  ASSERT_NE(round, std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find('\n', round) - 9, 9), ": stopped") << out;
  EXPECT_NE(out.find("runner: stopped by a signal\n"), std::string::npos) << out;
  EXPECT_NE(out.find("runner: 0 rounds: 0 ok, 0 failed"), std::string::npos) << out;
  EXPECT_EQ(CountContaining(out, "round 2 "), 0u) << out;
  const std::vector<tarsel_e2e::Call> calls = Events("1");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().name, "InitSetting");
  EXPECT_EQ(Slurp(Path("out/events.jsonl")).back(), '\n');
  EXPECT_TRUE(History().empty());
}

// On a line that loses a third of the answers, repetitions mend every
// round; each is logged after the request it repeats. Without them the
// same line fails rounds and the log holds none.
TEST_F(RunnerLineTest, RepetitionsMendANoisyLineAndEachIsLogged) {
  const std::vector<std::string> noisy = {"--sim",    "--sim-drop", "0.3", "--sim-fault-seed", "5",
                                          "--rounds", "3",          "--timeout", tarsel_test::StretchedArg(100), "--out",
                                          Path("out")};
  std::vector<std::string> args = noisy;
  args.insert(args.end(), {"--retries", "6"});
  const Outcome mended = Run(args);
  EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
  EXPECT_EQ(CountContaining(mended.out, ": ok"), 3u) << mended.out;
  std::string last_request;
  int last_retry = 0;
  int retries = 0;
  for (const tarsel_e2e::Call& call : Events("1")) {
    if (call.name == "modbus_read_registers") {
      last_request = "read " + std::to_string(call.args["start"].asInt()) + "+" +
                     std::to_string(call.args["count"].asInt());
      last_retry = 0;
    } else if (call.name == "modbus_retry") {
      ++retries;
      EXPECT_EQ(call.args["request"].asString(), last_request);
      EXPECT_EQ(call.args["error"].asString(), "Connection timed out");
      EXPECT_EQ(call.args["retry"].asInt(), ++last_retry);
      EXPECT_EQ(call.args.size(), 3u);
    }
  }
  EXPECT_GT(retries, 3);

  const Outcome plain = Run(noisy);
  EXPECT_EQ(plain.status, 1) << plain.out << plain.err;
  for (const tarsel_e2e::Call& call : Events("1")) EXPECT_NE(call.name, "modbus_retry");

  EXPECT_NE(Run({"--help"}).out.find("\n  --retries N\n"), std::string::npos);
}

}  // namespace
