// The end of a polling round: its steps in order, the publication and the
// check pass of each mode under json_mutex, the batch submission and the
// history record, and what an exception leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <pthread.h>

#include "check_recorders.h"
#include "test_support.h"

namespace {

using tarsel_test::AoSetting;
using tarsel_test::BoolReport;
using tarsel_test::BoolReportsOf;
using tarsel_test::CoutCapture;
using Reports = std::vector<BoolReport>;

// Whether `m` is locked. POSIX defines trylock on a locked mutex as a busy
// result even for the owning thread, which std::mutex::try_lock does not.
bool LockedNow(std::mutex& m) {
  const int rc = pthread_mutex_trylock(m.native_handle());
  if (rc == 0) pthread_mutex_unlock(m.native_handle());
  return rc == EBUSY;
}

// A device whose publication only counts its calls, so the tests set
// json_data themselves, and whose cell alarm hook records what it saw.
class ProbeDevice : public tarsel_q5 {
 public:
  void GenJsonData() override {
    ++gen_calls;
    lock_held_in_gen = LockedNow(json_mutex);
    if (auto* recording = dynamic_cast<emu::RecordingEnv*>(emu::CurrentEnv())) {
      host_calls_before_gen = recording->Calls().size();
    }
  }
  void RunCheckThreshold() override {
    ++cell_calls;
    seq_at_cell = check_seq;
    flag_at_cell = round_flag;
    lock_held_in_cell = LockedNow(json_mutex);
    tarsel_q5::RunCheckThreshold();
    if (set_flag_in_cell) round_flag = true;
  }

  int gen_calls = 0;
  std::size_t host_calls_before_gen = 0;
  int cell_calls = 0;
  bool lock_held_in_gen = false;
  bool lock_held_in_cell = false;
  int seq_at_cell = -1;
  bool flag_at_cell = true;
  bool set_flag_in_cell = false;
};

class RoundDoneTest : public ::testing::Test, protected tarsel_test::HostTest {
 protected:
  // The names of the host's calls, with "Publish" where the publication ran.
  std::vector<std::string> Names(const ProbeDevice& device) const {
    std::vector<std::string> names = env.Names();
    if (device.gen_calls > 0) {
      names.insert(names.begin() + static_cast<long>(device.host_calls_before_gen), "Publish");
    }
    return names;
  }

  // Records, for every host call named `name`, whether json_mutex was held.
  void WatchLock(std::mutex& m, const std::string& name, std::vector<bool>& held) {
    env.SetHandler([&m, name, &held](const emu::HostCall& call) -> std::optional<long long> {
      if (call.name == name) held.push_back(LockedNow(m));
      return std::nullopt;
    });
  }
};

std::vector<rule_value> ThreeRules() {
  return {{"r1", "n1", "1", "d1"}, {"r2", "n2", "2", "d2"}, {"r3", "n3", "3", "d3"}};
}

// Modes without publication: the record is stamped, handed over and stored,
// the cell alarm hook runs, but nothing is published or checked, whatever
// the tables hold.
TEST_F(RoundDoneTest, ModesWithoutChecksOnlyHandOverAndStore) {
  for (int mode : {2, 0, 4, -1}) {
    env.Clear();
    ProbeDevice device;
    device.b_mode = mode;
    device.data_rec.cells[0].cell_voltage = 3312;
    device.json_data["6组设备-SOC"] = 95.0;
    const Json::Value published = device.json_data;
    device.ai_map["6组设备-SOC"] = {"ABC1DEFG2HIJ", "SOC"};
    device.ai_map["不存在"] = {"ABC1DEFG3HIJ", "x"};
    device.alarm_map["不存在_1"] = "A1,upper";
    device.alarm_map["Q-ARC-6 1#电池-掉线故障"] = "A2";
    device.up_thresholds["6组设备-SOC"] = {"U", 1.0f, 0.0f, false, 1};
    device.ao_settings["ABC6DEFG1HIJ"] = AoSetting(true, 0, false, 0, false, 0, 0, 0);
    device.check_seq = 77;
    device.round_flag = true;

    const auto before = boost::posix_time::second_clock::local_time();
    CoutCapture out;
    device.RoundDone();
    const auto after = boost::posix_time::second_clock::local_time();

    EXPECT_EQ(Names(device), (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold",
                                                       "SaveDeviceHistory"}))
        << mode;
    EXPECT_EQ(out.Text(), "rvSize is 0\n") << mode;
    EXPECT_EQ(device.gen_calls, 0) << mode;
    EXPECT_EQ(device.cell_calls, 1) << mode;
    EXPECT_EQ(device.seq_at_cell, 1) << mode;
    EXPECT_FALSE(device.flag_at_cell) << mode;
    EXPECT_FALSE(device.lock_held_in_cell) << mode;
    EXPECT_EQ(device.check_seq, 1) << mode;
    EXPECT_FALSE(device.round_flag) << mode;
    EXPECT_TRUE(device.data_ready);
    EXPECT_GE(device.last_round_time, before);
    EXPECT_LE(device.last_round_time, after);

    // The record is stamped with the round time and sent and stored whole.
    const ttime stamp = get_ttime(device.last_round_time);
    EXPECT_EQ(std::memcmp(&device.data_rec.update_time, &stamp, sizeof(stamp)), 0);
    const auto bytes = tarsel_test::RecordBytes(device);
    const auto sent = env.CallsNamed("SendSP");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Int("type"), 5156);
    EXPECT_EQ(sent[0].Int("length"), 2801);
    EXPECT_FALSE(sent[0].Bool("delayed"));
    EXPECT_EQ(sent[0].Data("data"), bytes);
    const auto stored = env.CallsNamed("SaveDeviceHistory");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Int("length"), 2801);
    EXPECT_EQ(stored[0].Data("data"), bytes);

    EXPECT_EQ(device.json_data, published) << mode;
    EXPECT_EQ(device.ao_settings.size(), 1u) << mode;
    EXPECT_TRUE(device.alarm_levels.empty()) << mode;
    EXPECT_FALSE(std::get<tarsel::kActive>(device.up_thresholds.at("6组设备-SOC"))) << mode;
    EXPECT_TRUE(device.json_mutex.try_lock());
    device.json_mutex.unlock();
  }
}

// The batch is logged, submitted and cleared; round_flag is cleared before
// the checks and then or-ed with the submission's result.
TEST_F(RoundDoneTest, BatchSubmissionAndRoundFlag) {
  const struct {
    bool set_by_host_during_checks;
    long long batch_result;
    bool expected;
  } cases[] = {{false, 0, false}, {true, 0, true}, {false, 1, true}, {true, 1, true}};
  for (const auto& c : cases) {
    env.Clear();
    env.SetResult("DoBatchCheckThreshold", c.batch_result);
    ProbeDevice device;
    device.b_mode = 2;
    device.set_flag_in_cell = c.set_by_host_during_checks;
    device.rule_batch = ThreeRules();
    CoutCapture out;
    device.RoundDone();
    EXPECT_EQ(out.Text(), "rvSize is 3\n");
    const auto batch = env.CallsNamed("DoBatchCheckThreshold");
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].Int("size"), 3);
    EXPECT_TRUE(device.rule_batch.empty());
    EXPECT_EQ(device.round_flag, c.expected)
        << c.set_by_host_during_checks << " " << c.batch_result;
  }
}

// Mode 1: cell alarms with no lock held, then the publication, then the
// analog pass under json_mutex.
TEST_F(RoundDoneTest, ModeOnePublishesThenChecksTheAiMapUnderTheLock) {
  ProbeDevice device;
  device.b_mode = 1;
  device.alarm_map["Q-ARC-6 1#电池-掉线故障"] = "CELL1";
  device.json_data["6组设备-SOC"] = static_cast<double>(95.5f);
  device.json_data["更新时间"] = "2024-05-01 12:00:00";
  device.ai_map["6组设备-SOC"] = {"ABC1DEFG2HIJ", "SOC"};
  device.ai_map["不存在"] = {"ABC1DEFG3HIJ", "x"};
  device.ai_map["更新时间"] = {"ABC1DEFG4HIJ", "time"};  // a text: skipped
  device.ai_map["短"] = {"ABC1", "short"};               // too short: skipped
  device.json_data["短"] = 1.0;
  device.ao_settings["ABC6DEFG1HIJ"] = AoSetting(true, 1, false, 0, false, 0, 0, 0);
  std::vector<bool> held_in_check;
  WatchLock(device.json_mutex, "CheckThreshold", held_in_check);

  CoutCapture out;
  device.RoundDone();

  EXPECT_EQ(Names(device), (std::vector<std::string>{
                               "SendSP", "Reset", "CheckThresholdBool", "Publish", "CheckThreshold",
                               "CheckAOReport", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
  EXPECT_EQ(out.Text(), "rvSize is 0\n");
  EXPECT_EQ(device.gen_calls, 1);
  EXPECT_FALSE(device.lock_held_in_gen);
  EXPECT_EQ(held_in_check, (std::vector<bool>{true}));
  const auto check = env.CallsNamed("CheckThreshold");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].Str("id"), "ABC6DEFG1HIJ");
  EXPECT_EQ(check[0].Str("name"), "SOC");
  EXPECT_EQ(check[0].Real("value"), 95.5);
  EXPECT_EQ(check[0].Int("kind"), 1);
  const auto report = env.CallsNamed("CheckAOReport");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].Str("id"), "ABC1DEFG2HIJ");
  EXPECT_EQ(report[0].Real("value"), 95.5);
  EXPECT_EQ(device.ao_settings.at("ABC1DEFG2HIJ").last_value, 95.5f);
  EXPECT_TRUE(device.json_data.isMember("不存在"));
  EXPECT_TRUE(device.json_data["不存在"].isNull());
  EXPECT_EQ(device.check_seq, 2);
  EXPECT_TRUE(device.json_mutex.try_lock());
  device.json_mutex.unlock();
}

// The state of charge over four rounds, the times set relative to now: a
// move of more than 5 or 10 minutes since the last report reports again.
TEST_F(RoundDoneTest, ModeOneChangeDrivenReportsOverFourRounds) {
  ProbeDevice device;
  device.ai_map["6组设备-SOC"] = {"ABC1DEFG2HIJ", "SOC"};
  device.ao_settings["ABC6DEFG1HIJ"] = AoSetting(true, 5, false, 0, true, 10, 0, 0);

  const struct {
    double soc;
    int seconds_since_last_report;  // -1: keep what the round before stored
    bool reported;
  } rounds[] = {{95, -1, true}, {98, 30, false}, {101, 60, true}, {101, 640, true}};
  CoutCapture out;
  for (const auto& round : rounds) {
    env.Clear();
    device.json_data["6组设备-SOC"] = round.soc;
    if (round.seconds_since_last_report >= 0) {
      device.ao_settings.at("ABC1DEFG2HIJ").last_time =
          static_cast<std::uint32_t>(std::time(nullptr) - round.seconds_since_last_report);
    }
    device.RoundDone();
    EXPECT_EQ(env.Count("CheckThreshold"), 1u);
    EXPECT_EQ(env.Count("CheckAOReport"), round.reported ? 1u : 0u) << round.soc;
  }
  EXPECT_EQ(device.ao_settings.at("ABC1DEFG2HIJ").last_value, 101.0f);
  EXPECT_EQ(device.ao_settings.at("ABC6DEFG1HIJ").last_time, 0u);
}

// Mode 3: one line per rule on standard output, reports with sequence 1
// under the lock, then the batch line.
TEST_F(RoundDoneTest, ModeThreeWritesTheRuleLinesAndReports) {
  ProbeDevice device;
  device.b_mode = 3;
  device.alarm_map["Q-ARC-6 1#电池-掉线故障"] = "CELL1";  // no "," : its own id and word
  device.alarm_map["6组设备-母线电压_hi"] = "BUS1,upper";
  device.json_data["6组设备-母线电压"] = 600;
  device.alarm_levels["BUS1"] = 4;
  device.alarm_values["BUS1"] = 540.5f;
  device.signal_names["BUS1"] = "母线电压高";
  device.nm_alarm_ids["BUS1"] = "NM7;ID7;3;";
  std::vector<bool> held;
  WatchLock(device.json_mutex, "CheckThresholdBool", held);

  CoutCapture out;
  device.RoundDone();

  EXPECT_EQ(out.Text(),
            "dataName:6组设备-母线电压 alarmId:BUS1 alarmComp:upper level:4 realvalue:600 vs "
            "540.5\n"
            "dataName:Q-ARC-6 1#电池-掉线故障 alarmId:CELL1 alarmComp:CELL1 level:0 "
            "realvalue:null vs 0\n"
            "rvSize is 0\n");
  EXPECT_EQ(BoolReportsOf(env),
            (Reports{{4, "BUS1", "BUS1", "母线电压高", "NM7;ID7;3;600", true, 1}}));
  EXPECT_EQ(held, (std::vector<bool>{true}));
  EXPECT_EQ(device.gen_calls, 1);
  EXPECT_FALSE(device.lock_held_in_gen);
  EXPECT_EQ(device.check_seq, 1);  // no cell alarm reports outside mode 1
  EXPECT_EQ(device.alarm_levels.at("CELL1"), 0);
  EXPECT_TRUE(device.json_data["Q-ARC-6 1#电池-掉线故障"].isNull());
}

// Mode 5: the four limit tables in the order Up, Up2, Low, Low2, each in
// name order, every round, under the lock.
TEST_F(RoundDoneTest, ModeFiveRunsTheLimitTablesInOrder) {
  ProbeDevice device;
  device.b_mode = 5;
  device.json_data["a"] = 50.0;
  device.json_data["b"] = 50.0;
  device.low2_thresholds["a"] = {"L2a", 60.0f, 70.0f, false, 1};
  device.low_thresholds["b"] = {"L1b", 60.0f, 70.0f, false, 1};
  device.low_thresholds["a"] = {"L1a", 60.0f, 70.0f, false, 1};
  device.up2_thresholds["a"] = {"U2a", 40.0f, 30.0f, false, 1};
  device.up_thresholds["b"] = {"U1b", 40.0f, 30.0f, false, 1};
  device.up_thresholds["a"] = {"U1a", 40.0f, 30.0f, false, 1};
  device.up_thresholds["不存在"] = {"U1x", 40.0f, 30.0f, false, 1};
  std::vector<bool> held;
  WatchLock(device.json_mutex, "CheckThresholdBool", held);

  for (int round = 0; round < 2; ++round) {
    env.Clear();
    held.clear();
    CoutCapture out;
    device.RoundDone();
    std::vector<std::string> order;
    for (const auto& r : BoolReportsOf(env)) {
      order.push_back(r.check_id);
      EXPECT_TRUE(r.state);
      EXPECT_EQ(r.sequence, 1);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"U1a", "U1b", "U2a", "L1a", "L1b", "L2a"}));
    EXPECT_EQ(held, std::vector<bool>(6, true));
    EXPECT_EQ(out.Text(), "rvSize is 0\n");
  }
  EXPECT_FALSE(device.json_data.isMember("不存在"));
}

// An exception from a host call in the middle of a check pass leaves the
// round at once: the lock is free, no batch line, no submission, no history,
// and the batch keeps its entries.
TEST_F(RoundDoneTest, ThrowingHostCallEndsTheRound) {
  const struct {
    int mode;
    const char* throwing_call;
    int throw_at;  // the n-th call of that name throws
  } cases[] = {
      {1, "CheckThreshold", 2},     {1, "CheckAOReport", 2},
      {1, "CheckThresholdBool", 1},  // the cell alarm report
      {3, "CheckThresholdBool", 2}, {5, "CheckThresholdBool", 2},
  };
  for (const auto& c : cases) {
    env.Clear();
    ProbeDevice device;
    device.b_mode = c.mode;
    device.rule_batch = ThreeRules();
    device.json_data["a"] = 5.0;
    device.json_data["b"] = 5.0;
    device.alarm_map["Q-ARC-6 1#电池-掉线故障"] = c.mode == 1 ? "CELL1" : "";
    device.ai_map["a"] = {"ABC1DEFG2HIJ", "a"};
    device.ai_map["b"] = {"ABC1DEFG3HIJ", "b"};
    device.ao_settings["ABC6DEFG1HIJ"] = AoSetting(true, 0, false, 0, false, 0, 0, 0);
    device.alarm_map["a_1"] = "A,upper";
    device.alarm_map["b_1"] = "B,upper";
    device.alarm_levels["A"] = 1;
    device.alarm_levels["B"] = 1;
    device.up_thresholds["a"] = {"UA", 1.0f, 0.0f, false, 1};
    device.up_thresholds["b"] = {"UB", 1.0f, 0.0f, false, 1};
    int seen = 0;
    const std::string throwing = c.throwing_call;
    env.SetHandler([&](const emu::HostCall& call) -> std::optional<long long> {
      if (call.name == throwing && ++seen == c.throw_at) {
        throw std::runtime_error("host refused");
      }
      return std::nullopt;
    });

    CoutCapture out;
    EXPECT_THROW(device.RoundDone(), std::runtime_error) << c.mode << " " << throwing;
    EXPECT_TRUE(device.json_mutex.try_lock()) << c.mode << " " << throwing;
    device.json_mutex.unlock();
    EXPECT_EQ(out.Text().find("rvSize is "), std::string::npos) << c.mode << " " << throwing;
    EXPECT_EQ(device.rule_batch.size(), 3u);
    EXPECT_EQ(env.Count("DoBatchCheckThreshold"), 0u);
    EXPECT_EQ(env.Count("SaveDeviceHistory"), 0u);
    EXPECT_EQ(env.Count("SendSP"), 1u);
    EXPECT_TRUE(device.data_ready);
    // A throwing cell alarm report ends the round before the publication.
    EXPECT_EQ(seen, c.throw_at);
    EXPECT_EQ(device.gen_calls, throwing == "CheckThresholdBool" && c.mode == 1 ? 0 : 1);
  }
}

}  // namespace
