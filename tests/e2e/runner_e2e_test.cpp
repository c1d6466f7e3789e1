// The whole chain run for real: tarsel_runner loads the plug-in, configures
// a device from a setting file and threshold files, and polls the simulated
// unit over a pseudo-terminal. The unit serves a record image written here,
// so every value the device hands over, stores and publishes is known.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "runner_harness.h"

namespace {

using namespace tarsel_e2e;

constexpr unsigned kDataId = 4711;
const std::string kDevice = std::to_string(kDataId);

// Group words (index into the group block) with a published value.
enum GroupWord {
  kBusVoltageHigh = 94,
  kBusVoltageLow = 95,
  kBusCurrent = 96,
  kSoc = 97,
  kRemainingTime = 98,
};

struct Read {
  int start;
  int count;
};

// The 13 reads of a polling round, in order.
std::vector<Read> RoundReads() {
  std::vector<Read> reads = {{60, 1}, {125, 124}};
  for (int k = 0; k < 10; ++k) reads.push_back({6604 + 125 * k, 125});
  reads.push_back({7854, 20});
  return reads;
}

// What the unit serves. Every word differs from its neighbours, so that a
// word read into the wrong place shows. The data id and update time bytes
// hold junk: the device writes its own.
std::string UnitImage() {
  std::string image(kRecordSize, '\xA5');
  PutWord(&image, kAmbientOffset, 27);
  for (int w = 0; w < 124; ++w) PutWord(&image, kGroupOffset + 2 * w, static_cast<std::uint16_t>(1000 + 3 * w));
  // Bus voltage 0xFFFFEB3C = -5316 (0.1 V): published as -531.
  PutWord(&image, kGroupOffset + 2 * kBusVoltageHigh, 0xFFFF);
  PutWord(&image, kGroupOffset + 2 * kBusVoltageLow, 0xEB3C);
  PutWord(&image, kGroupOffset + 2 * kBusCurrent, 1234);
  PutWord(&image, kGroupOffset + 2 * kSoc, 77);
  PutWord(&image, kGroupOffset + 2 * kRemainingTime, 125);
  for (int n = 1; n <= kCells; ++n) {
    PutWord(&image, CellWordOffset(n, kResistance), static_cast<std::uint16_t>(300 + n));
    PutWord(&image, CellWordOffset(n, kTemperature), static_cast<std::uint16_t>(2400 + 3 * n));
    PutWord(&image, CellWordOffset(n, kVoltage), static_cast<std::uint16_t>(3200 + n));
    PutWord(&image, CellWordOffset(n, kSoh), static_cast<std::uint16_t>(80 + n % 20));
    PutWord(&image, CellWordOffset(n, kStatus), static_cast<std::uint16_t>((n * 2654435761u) >> 16));
  }
  // The cells whose alarms the mode-1 threshold file configures.
  PutWord(&image, CellWordOffset(2, kStatus), 0x0003);    // offline fault set
  PutWord(&image, CellWordOffset(3, kStatus), 0xF000);    // only bits without a meaning
  PutWord(&image, CellWordOffset(10, kStatus), 0x0FFE);   // every alarm set
  PutWord(&image, CellWordOffset(251, kStatus), 0x0EFF);  // all but voltage-high set
  PutWord(&image, CellWordOffset(254, kStatus), 0x0800);  // resistance-low set
  return image;
}

// A word divided in single precision, as the device publishes scaled values.
double Scaled(std::uint16_t word, float scale) {
  return static_cast<double>(static_cast<float>(word) / scale);
}

std::string CellName(int n, const std::string& suffix) {
  return "Q-ARC-6 " + std::to_string(n) + "#电池" + suffix;
}

const char* const kAlarmSuffixes[11] = {"掉线故障",   "温度高故障", "温度低故障", "电压高故障",
                                        "电压低故障", "温度高告警", "温度低告警", "电压高告警",
                                        "电压低告警", "内阻高告警", "内阻低告警"};

std::time_t LocalSeconds(const UpdateTime& t, bool* valid) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&tm);
  // mktime moves fields that are out of range: a valid time keeps them all.
  *valid = seconds != static_cast<std::time_t>(-1) && tm.tm_year == t.year - 1900 &&
           tm.tm_mon == t.month - 1 && tm.tm_mday == t.day && tm.tm_hour == t.hour &&
           tm.tm_min == t.minute && tm.tm_sec == t.second;
  return seconds;
}

std::string UpdateTimeText(const UpdateTime& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) +
         " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
         std::to_string(t.second);
}

// The calls of each polling round: from one RefreshStatus up to the next.
std::vector<std::vector<Call>> SplitRounds(const std::vector<Call>& calls) {
  std::vector<std::vector<Call>> rounds;
  for (const Call& c : calls) {
    if (c.name == "RefreshStatus") rounds.emplace_back();
    if (!rounds.empty()) rounds.back().push_back(c);
  }
  return rounds;
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& head) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(head, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The runner's verdict on round `number` ("ok" or "failed: ..."), empty
// when it reported none.
std::string Verdict(const std::string& out, int number) {
  const std::string head = "runner: round " + std::to_string(number) + " at ";
  for (const std::string& line : LinesStartingWith(out, head)) {
    const std::size_t at = line.find(": ", head.size());
    if (at != std::string::npos) return line.substr(at + 2);
  }
  return "";
}

// A CheckThresholdBool call as the events log shows it.
struct BoolReport {
  int level;
  std::string id, check_id, name, detail;
  bool state;
  int sequence;
};

void ExpectBoolReports(const std::vector<Call>& calls, const std::vector<BoolReport>& expected,
                       int round) {
  std::vector<Call> reports;
  for (const Call& c : calls) {
    if (c.name == "CheckThresholdBool") reports.push_back(c);
  }
  ASSERT_EQ(reports.size(), expected.size()) << "round " << round;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json::Value& a = reports[i].args;
    const BoolReport& e = expected[i];
    SCOPED_TRACE("round " + std::to_string(round) + ", report " + std::to_string(i + 1));
    EXPECT_EQ(a["level"].asInt(), e.level);
    EXPECT_EQ(a["id"].asString(), e.id);
    EXPECT_EQ(a["check_id"].asString(), e.check_id);
    EXPECT_EQ(a["name"].asString(), e.name);
    EXPECT_EQ(a["detail"].asString(), e.detail);
    EXPECT_EQ(a["state"].asBool(), e.state);
    EXPECT_EQ(a["sequence"].asInt(), e.sequence);
  }
}

class RunnerE2ETest : public RunnerHarness {
 protected:
  void SetUp() override {
    RunnerHarness::SetUp();
    image_ = UnitImage();
    Write("unit.bin", image_);
  }

  // Polls `rounds` rounds with the setting object `setting`; `extra` adds
  // to the command line.
  Outcome RunRounds(int rounds, const std::string& setting,
                    const std::vector<std::string>& extra = {}) {
    Write("setting.json", setting);
    std::vector<std::string> args = {
        "--sim",     "--sim-record", Path("unit.bin"), "--data-id", kDevice,
        "--setting", Path("setting.json"), "--workdir", Path("work"),
        "--rounds",  std::to_string(rounds), "--out", Path("out"),
        "--timeout", tarsel_test::StretchedArg(500)};
    args.insert(args.end(), extra.begin(), extra.end());
    start_ = std::time(nullptr);
    Outcome o = Run(args);
    end_ = std::time(nullptr);
    return o;
  }

  // A stored record: the device's data id, the unit's words, and the time
  // of a round of this run.
  void CheckRecord(const std::string& record, std::time_t* when) const {
    ASSERT_EQ(record.size(), kRecordSize);
    std::uint32_t data_id;
    std::memcpy(&data_id, record.data(), sizeof(data_id));
    EXPECT_EQ(data_id, kDataId);
    EXPECT_TRUE(record.compare(kAmbientOffset, kUpdateTimeOffset - kAmbientOffset, image_,
                               kAmbientOffset, kUpdateTimeOffset - kAmbientOffset) == 0)
        << "the record's register words differ from what the unit serves";
    bool valid = false;
    *when = LocalSeconds(UpdateTimeOf(record), &valid);
    EXPECT_TRUE(valid) << UpdateTimeText(UpdateTimeOf(record));
    EXPECT_GE(*when, start_ - 1) << UpdateTimeText(UpdateTimeOf(record));
    EXPECT_LE(*when, end_ + 1) << UpdateTimeText(UpdateTimeOf(record));
  }

  // A completed round: the 13 reads, the hand-over, Reset, the checks, one
  // batch submission and one history record equal to what was handed over
  // and to `record`. The checks are the calls between Reset and the batch.
  void CheckCompleteRound(const std::vector<Call>& round, const std::string& record,
                          std::vector<Call>* checks) const {
    const std::vector<Read> reads = RoundReads();
    ASSERT_GE(round.size(), 1 + reads.size() + 4);
    EXPECT_EQ(round[0].name, "RefreshStatus");
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const Call& c = round[1 + i];
      EXPECT_EQ(c.name, "modbus_read_registers") << "call " << 1 + i;
      EXPECT_EQ(c.args["start"].asInt(), reads[i].start) << "read " << i + 1;
      EXPECT_EQ(c.args["count"].asInt(), reads[i].count) << "read " << i + 1;
    }
    const Call& send = round[1 + reads.size()];
    ASSERT_EQ(send.name, "SendSP");
    EXPECT_EQ(send.args["type"].asInt(), 5156);
    EXPECT_EQ(send.args["length"].asInt(), 2801);
    EXPECT_EQ(send.args["data"]["length"].asInt(), 2801);
    EXPECT_FALSE(send.args["delayed"].asBool());
    EXPECT_EQ(round[2 + reads.size()].name, "Reset");
    const Call& batch = round[round.size() - 2];
    const Call& save = round.back();
    ASSERT_EQ(batch.name, "DoBatchCheckThreshold");
    EXPECT_EQ(batch.args["size"].asInt(), 0);
    ASSERT_EQ(save.name, "SaveDeviceHistory");
    EXPECT_EQ(save.args["length"].asInt(), 2801);
    const std::string saved = BufferBytes(save.args["data"]);
    EXPECT_EQ(saved.size(), kRecordSize);
    EXPECT_TRUE(saved == BufferBytes(send.args["data"])) << "history differs from the hand-over";
    EXPECT_TRUE(saved == record) << "history.bin differs from the record saved";
    checks->assign(round.begin() + static_cast<long>(3 + reads.size()), round.end() - 2);
    for (const Call& c : *checks) {
      EXPECT_TRUE(c.name == "CheckThresholdBool" || c.name == "CheckThreshold" ||
                  c.name == "CheckAOReport")
          << "unexpected call " << c.name << " among the checks";
    }
  }

  // A run of `rounds` rounds that all succeeded. Returns the checks of each
  // round.
  std::vector<std::vector<Call>> CheckCleanRun(const Outcome& o, int rounds) {
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    for (int k = 1; k <= rounds; ++k) EXPECT_EQ(Verdict(o.out, k), "ok") << o.out;
    EXPECT_NE(o.out.find("runner: " + std::to_string(rounds) + " rounds: " +
                         std::to_string(rounds) + " ok, 0 failed"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(CountOf(o.out, "SPModbus get error"), 0u);

    const std::vector<Call> calls = Events(kDevice);
    EXPECT_FALSE(calls.empty());
    if (!calls.empty()) {
      EXPECT_EQ(calls[0].name, "InitSetting");
    }
    const std::vector<std::vector<Call>> split = SplitRounds(calls);
    history_ = History();
    EXPECT_EQ(split.size(), static_cast<std::size_t>(rounds));
    EXPECT_EQ(history_.size(), static_cast<std::size_t>(rounds));
    std::vector<std::vector<Call>> checks(split.size());
    std::time_t previous = 0;
    for (std::size_t k = 0; k < split.size() && k < history_.size(); ++k) {
      SCOPED_TRACE("round " + std::to_string(k + 1));
      CheckCompleteRound(split[k], history_[k], &checks[k]);
      std::time_t when = 0;
      CheckRecord(history_[k], &when);
      EXPECT_GT(when, previous) << "each round is stamped with a later second";
      previous = when;
    }
    return checks;
  }

  // The published text of the last round: every value of the served record,
  // scaled as published; `extra` names members beyond the 4,335 of a
  // rebuild, which must be null.
  void CheckPublished(const std::vector<std::string>& extra = {}) const {
    ASSERT_FALSE(history_.empty());
    Json::Value p;
    std::string errors;
    ASSERT_TRUE(ParseStrictJson(Slurp(Path("out/realtime.json")), &p, &errors)) << errors;
    ASSERT_TRUE(p.isObject());
    EXPECT_EQ(p.size(), 4335u + extra.size());
    for (const std::string& name : extra) EXPECT_TRUE(p.isMember(name) && p[name].isNull()) << name;

    const auto group = [this](int w) { return WordAt(image_, kGroupOffset + 2 * w); };
    EXPECT_EQ(p["环境温度"].asDouble(), 27.0);
    ASSERT_TRUE(p["6组设备-母线电压"].isInt());
    EXPECT_EQ(p["6组设备-母线电压"].asInt(), -531);
    EXPECT_EQ(p["6组设备-母线电流"].asDouble(), Scaled(1234, 100));
    EXPECT_EQ(p["6组设备-SOC"].asDouble(), 77.0);
    EXPECT_EQ(p["6组设备-剩余时间"].asDouble(), 12.5);
    const std::map<std::string, int> plain = {
        {"故障数", 99},     {"告警数", 100},   {"标称容量", 109},     {"核容容量", 110},
        {"剩余容量", 111},  {"霍尔传感器", 112}, {"电流模式", 113},   {"电池节数", 114},
        {"离线电池节数", 115}, {"在线电池节数", 116}};
    for (const auto& [name, w] : plain) {
      EXPECT_EQ(p["6组设备-" + name].asDouble(), group(w)) << name;
    }

    const Json::Value& flags = p["AlertArray"];
    ASSERT_TRUE(flags.isObject());
    EXPECT_EQ(flags.size(), 2794u);
    for (int n = 1; n <= kCells; ++n) {
      SCOPED_TRACE("cell " + std::to_string(n));
      const auto word = [this, n](int w) { return WordAt(image_, CellWordOffset(n, w)); };
      EXPECT_EQ(p[CellName(n, "内阻")].asDouble(), Scaled(word(kResistance), 1000));
      EXPECT_EQ(p[CellName(n, "温度")].asDouble(), Scaled(word(kTemperature), 100));
      EXPECT_EQ(p[CellName(n, "电压")].asDouble(), Scaled(word(kVoltage), 1000));
      EXPECT_EQ(p[CellName(n, "SOH")].asDouble(), word(kSoh));
      const std::uint16_t status = word(kStatus);
      EXPECT_EQ(p[CellName(n, "故障告警")].asDouble(), status);
      EXPECT_EQ(p[CellName(n, "充放电状态")].asInt(), status & 1);
      for (int b = 1; b <= 11; ++b) {
        const std::string name = CellName(n, std::string("-") + kAlarmSuffixes[b - 1]);
        const bool set = ((status >> b) & 1) != 0;
        EXPECT_EQ(p[name].asString(), set ? "告警" : "正常") << name;
        EXPECT_EQ(flags[name].asBool(), set) << name;
      }
    }
    EXPECT_EQ(p["Q-ARC-6 1#电池电压"].asDouble(), static_cast<double>(3201.0f / 1000.0f));
    EXPECT_EQ(p["更新时间"].asString(), UpdateTimeText(UpdateTimeOf(history_.back())));
  }

  std::string image_;
  std::vector<std::string> history_;
  std::time_t start_ = 0;
  std::time_t end_ = 0;
};

// Mode 1 with an INI threshold file: the configured cell alarms are reported
// every round in cell order, numbered from 1, and each published AI entry is
// checked under its check id.
TEST_F(RunnerE2ETest, ModeOneReportsCellAlarmsAndChecksAnalogValues) {
  Write("work/ini/orvane/" + kDevice + ".ini",
        "; threshold file of the test string\n"
        "[AI]\n"
        "6组设备-SOC = ABC1DEFG2HIJ,SOC\n"
        "Q-ARC-6 251#电池电压 = VOL1TAGE2XYZ,251号电压\n"
        "无此信号 = NOP1NOPE2NOP,无\n"
        "[ALARM]\n"
        "Q-ARC-6 10#电池-掉线故障 = ALM0010\n"
        "Q-ARC-6 2#电池-掉线故障 = ALM0002,ignored text\n"
        "Q-ARC-6 3#电池-温度高故障 = ALM0003\n"
        "Q-ARC-6 4#电池-掉线故障 = ,no id\n"
        "Q-ARC-6 251#电池-电压高告警 = ALM0251\n"
        "Q-ARC-6 254#电池-内阻低告警 = ALM0254\n");
  const int rounds = 3;
  const Outcome o = RunRounds(rounds, "{\"appSetting\": {\"b_mode\": 1}}");
  EXPECT_NE(o.out.find("parse ini/yaml filename:./ini/orvane/" + kDevice + ".ini\n"),
            std::string::npos)
      << o.out;
  const std::vector<std::vector<Call>> checks = CheckCleanRun(o, rounds);

  const auto alarm = [](const std::string& id, int cell, const char* suffix, bool state, int seq) {
    const std::string name = CellName(cell, std::string("-") + suffix);
    return BoolReport{2, id, id, name, name, state, seq};
  };
  const std::vector<BoolReport> alarms = {
      alarm("ALM0002", 2, "掉线故障", true, 1),     alarm("ALM0003", 3, "温度高故障", false, 2),
      alarm("ALM0010", 10, "掉线故障", true, 3),    alarm("ALM0251", 251, "电压高告警", false, 4),
      alarm("ALM0254", 254, "内阻低告警", true, 5),
  };
  for (std::size_t k = 0; k < checks.size(); ++k) {
    ExpectBoolReports(checks[k], alarms, static_cast<int>(k + 1));
    // The alarm reports come first, then the analog checks in key order;
    // the entry that names nothing published is skipped. The host keeps no
    // change-report settings, so no analog report follows.
    std::vector<Call> analog;
    bool after_analog = false;
    for (const Call& c : checks[k]) {
      if (c.name == "CheckThreshold") {
        analog.push_back(c);
        after_analog = true;
      } else if (c.name == "CheckThresholdBool") {
        EXPECT_FALSE(after_analog) << "an alarm report after the analog checks";
      }
      EXPECT_NE(c.name, "CheckAOReport");
    }
    ASSERT_EQ(analog.size(), 2u) << "round " << k + 1;
    EXPECT_EQ(analog[0].args["id"].asString(), "ABC6DEFG1HIJ");
    EXPECT_EQ(analog[0].args["name"].asString(), "SOC");
    EXPECT_EQ(analog[0].args["value"].asDouble(), 77.0);
    EXPECT_EQ(analog[0].args["kind"].asInt(), 1);
    EXPECT_EQ(analog[1].args["id"].asString(), "VOL6TAGE1XYZ");
    EXPECT_EQ(analog[1].args["name"].asString(), "251号电压");
    EXPECT_EQ(analog[1].args["value"].asDouble(), Scaled(3451, 1000));
    EXPECT_EQ(analog[1].args["kind"].asInt(), 1);
  }
  // The lookup of the unpublished name leaves it in the object as null.
  CheckPublished({"无此信号"});
}

// Mode 3 with a YAML file of rules: each rule writes its progress line every
// round; the host keeps no alarm levels, so every level is 0 and no rule
// reports.
TEST_F(RunnerE2ETest, ModeThreeLogsEveryRuleAndReportsNoneWithoutLevels) {
  Write("work/ini/pardew/" + kDevice + ".yaml",
        "ALARM:\n"
        "  6组设备-SOC_hi: ALM000000003,upper\n"
        "  Q-ARC-6 1#电池电压_lo: ALM000000004,lower\n");
  const int rounds = 2;
  const Outcome o = RunRounds(
      rounds,
      "{\"appSetting\": {\"b_mode\": \"3\"}, \"thresholdSetting\": {\"ALM000000003\": "
      "{\"SignalName\": \"SOC high\", \"NMAlarmID\": \"0601\", \"ID\": \"3\", "
      "\"SignalNumber\": 1}}}");
  EXPECT_NE(o.out.find("\npardew:ALM000000003:0601;3;1; level:0 value:0\n"), std::string::npos)
      << o.out;
  const std::vector<std::vector<Call>> checks = CheckCleanRun(o, rounds);
  for (std::size_t k = 0; k < checks.size(); ++k) {
    EXPECT_TRUE(checks[k].empty()) << "round " << k + 1 << " made " << checks[k].size()
                                   << " checks, first " << checks[k][0].name;
  }

  // The published values as jsoncpp writes them to a stream.
  std::ostringstream soc;
  soc << Json::Value(77.0);
  std::ostringstream voltage;
  voltage << Json::Value(Scaled(3201, 1000));
  const std::vector<std::string> round_lines = {
      "dataName:6组设备-SOC alarmId:ALM000000003 alarmComp:upper level:0 realvalue:" + soc.str() +
          " vs 0",
      "dataName:Q-ARC-6 1#电池电压 alarmId:ALM000000004 alarmComp:lower level:0 realvalue:" +
          voltage.str() + " vs 0",
  };
  std::vector<std::string> expected;
  for (int k = 0; k < rounds; ++k) expected.insert(expected.end(), round_lines.begin(), round_lines.end());
  EXPECT_EQ(LinesStartingWith(o.out, "dataName:"), expected) << o.out;
  CheckPublished();
}

// Mode 5: the limit rows of the setting object are checked every round, Up
// before Up2, Low and Low2, each with its level, alarm id, value text and
// state; a row on an alarm text is never reported.
TEST_F(RunnerE2ETest, ModeFiveChecksTheLimitRowsOfTheSetting) {
  const int rounds = 3;
  const Outcome o = RunRounds(
      rounds,
      "{\"appSetting\": {\"b_mode\": 5}, \"thresholdSetting\": {"
      "\"row1\": {\"ID\": \"ALM77\", \"SignalName\": \"6组设备-SOC\", \"UpValue\": \"50\", "
      "\"UpReconverValue\": \"45\", \"UpAlarmLevel\": \"2\", \"LowValue\": 10, "
      "\"LowReconverValue\": 15, \"LowAlarmLevel\": 3},"
      "\"row2\": {\"ID\": \"ALM88\", \"SignalName\": \"Q-ARC-6 1#电池电压\", \"UpValue\": \"3.3\", "
      "\"UpReconverValue\": \"3.2\", \"UpAlarmLevel\": \"1\"},"
      "\"row3\": {\"ID\": \"ALM99\", \"SignalName\": \"Q-ARC-6 254#电池电压\", \"Low2Value\": 3.5, "
      "\"Low2ReconverValue\": 3.6, \"Low2AlarmLevel\": 4},"
      "\"row4\": {\"ID\": \"ALM66\", \"SignalName\": \"Q-ARC-6 2#电池-掉线故障\", \"Up2Value\": 0, "
      "\"Up2ReconverValue\": 0, \"Up2AlarmLevel\": 5}}}");
  const std::vector<std::vector<Call>> checks = CheckCleanRun(o, rounds);
  const std::vector<BoolReport> reports = {
      {2, "6组设备-SOC", "ALM77001", "77", "当前值77高于阈值:50", true, 1},
      {1, "Q-ARC-6 1#电池电压", "ALM88001", "3.20099998", "", false, 1},
      {3, "6组设备-SOC", "ALM77003", "77", "", false, 1},
      {4, "Q-ARC-6 254#电池电压", "ALM99004", "3.454", "当前值3.454低于阈值:3.5", true, 1},
  };
  for (std::size_t k = 0; k < checks.size(); ++k) {
    ExpectBoolReports(checks[k], reports, static_cast<int>(k + 1));
    for (const Call& c : checks[k]) EXPECT_EQ(c.name, "CheckThresholdBool");
  }
  CheckPublished();
}

// A noisy line: the unit loses and damages some answers. A round with a
// failed read reaches the device as one error and ends there; it is never
// stamped, handed over or stored, and the next round starts afresh and
// succeeds.
TEST_F(RunnerE2ETest, FaultsOnTheLineNeverStoreAHalfRound) {
  const int rounds = 5;
  const Outcome o = RunRounds(rounds, "{}",
                              {"--timeout", tarsel_test::StretchedArg(300), "--byte-timeout",
                               tarsel_test::StretchedArg(20), "--sim-drop", "0.04",
                               "--sim-corrupt", "0.04", "--sim-fault-seed", "4"});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_EQ(o.err, "");

  std::vector<bool> ok;
  for (int k = 1; k <= rounds; ++k) {
    const std::string verdict = Verdict(o.out, k);
    ASSERT_FALSE(verdict.empty()) << "no verdict on round " << k << "\n" << o.out;
    EXPECT_TRUE(verdict == "ok" || verdict.rfind("failed: read ", 0) == 0) << verdict;
    ok.push_back(verdict == "ok");
  }
  const auto ok_count = static_cast<std::size_t>(std::count(ok.begin(), ok.end(), true));
  const std::size_t failed = ok.size() - ok_count;
  ASSERT_GT(failed, 0u) << "the faults did not hit: " << o.out;
  bool recovered = false;
  for (std::size_t k = 1; k < ok.size(); ++k) recovered = recovered || (ok[k] && !ok[k - 1]);
  EXPECT_TRUE(recovered) << "no round succeeded after a failed one\n" << o.out;
  EXPECT_NE(o.out.find("runner: " + std::to_string(rounds) + " rounds: " + std::to_string(ok_count) +
                       " ok, " + std::to_string(failed) + " failed"),
            std::string::npos)
      << o.out;
  // Each failed round ends at its first failed read, as one error.
  EXPECT_EQ(CountOf(o.out, "SPModbus get error\n"), failed) << o.out;

  const std::vector<std::vector<Call>> split = SplitRounds(Events(kDevice));
  history_ = History();
  ASSERT_EQ(split.size(), ok.size());
  ASSERT_EQ(history_.size(), ok_count);
  const std::vector<Read> reads = RoundReads();
  std::size_t stored = 0;
  std::time_t previous = 0;
  for (std::size_t k = 0; k < split.size(); ++k) {
    SCOPED_TRACE("round " + std::to_string(k + 1));
    const std::vector<Call>& round = split[k];
    if (ok[k]) {
      std::vector<Call> checks;
      CheckCompleteRound(round, history_[stored], &checks);
      EXPECT_TRUE(checks.empty());
      std::time_t when = 0;
      CheckRecord(history_[stored], &when);
      EXPECT_GT(when, previous);
      previous = when;
      ++stored;
      continue;
    }
    // A failed round: the reads up to the one that failed, in order, and
    // nothing else.
    ASSERT_GE(round.size(), 2u);
    ASSERT_LE(round.size(), 1 + reads.size());
    for (std::size_t i = 1; i < round.size(); ++i) {
      EXPECT_EQ(round[i].name, "modbus_read_registers") << "call " << i;
      EXPECT_EQ(round[i].args["start"].asInt(), reads[i - 1].start) << "call " << i;
      EXPECT_EQ(round[i].args["count"].asInt(), reads[i - 1].count) << "call " << i;
    }
  }
  CheckPublished();
}

// Register writes of control requests go over the line to the unit; the
// unit's answer sets the control result that a later request receives, and
// a write the unit refuses leaves it pending.
TEST_F(RunnerE2ETest, RegisterWritesReachTheUnitAndSetTheControlResult) {
  const Outcome o = RunRounds(0, "{}",
                              {"--ioctl", "206=words:222,55", "--ioctl", "5/8", "--ioctl",
                               "210=words:6604,1,2,3", "--ioctl", "5/8", "--ioctl",
                               "206=words:5000,1", "--ioctl", "5/8"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  const auto result_hex = [](int result) {
    unsigned char bytes[4];
    std::memcpy(bytes, &result, sizeof(bytes));  // host byte order
    char text[9];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return std::string(text);
  };
  const std::vector<std::string> expected = {
      "runner: DeviceIoControl(206, 4 input bytes, 4096-byte output): result 0, written 0",
      "runner:   write 222+1: answered {55}",
      "runner: DeviceIoControl(5, 0 input bytes, 8-byte output): result 0, written 4",
      "runner:   output: hex " + result_hex(1),
      "runner: DeviceIoControl(210, 8 input bytes, 4096-byte output): result 0, written 0",
      "runner:   write many 6604+3: answered {16,3}",
      "runner: DeviceIoControl(5, 0 input bytes, 8-byte output): result 0, written 4",
      "runner:   output: hex " + result_hex(1),
      "runner: DeviceIoControl(206, 4 input bytes, 4096-byte output): result 0, written 0",
      "runner:   write 5000+1: exception 2 (Illegal data address)",
      "runner: DeviceIoControl(5, 0 input bytes, 8-byte output): result 0, written 4",
      "runner:   output: hex " + result_hex(-1),
  };
  std::vector<std::string> lines;
  for (const std::string& line : LinesStartingWith(o.out, "runner: ")) {
    if (line.rfind("runner: DeviceIoControl", 0) == 0 || line.rfind("runner:   ", 0) == 0) {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(lines, expected) << o.out;
  EXPECT_EQ(CountOf(o.out, "SPModbus get error\n"), 1u) << o.out;

  std::vector<Call> writes;
  for (const Call& c : Events(kDevice)) {
    if (c.name.rfind("modbus_write", 0) == 0) writes.push_back(c);
  }
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].name, "modbus_write_register");
  EXPECT_EQ(writes[0].args["address"].asInt(), 222);
  EXPECT_EQ(writes[0].args["value"].asInt(), 55);
  EXPECT_EQ(writes[1].name, "modbus_write_registers");
  EXPECT_EQ(writes[1].args["address"].asInt(), 6604);
  EXPECT_EQ(writes[1].args["count"].asInt(), 3);
  Json::Value values(Json::arrayValue);
  for (int v : {1, 2, 3}) values.append(v);
  EXPECT_EQ(writes[1].args["values"], values);
  EXPECT_EQ(writes[2].args["address"].asInt(), 5000);
}

// A JSON request nested past the reader's limit is a text that does not
// parse: -1 and not passed on, in mode 1 for 310 and in mode 3 for both;
// nothing of it reaches the runner as an exception.
TEST_F(RunnerE2ETest, DeeplyNestedJsonRequestIsRefused) {
  const std::string deep = "text:" + std::string(1100, '[');
  for (const char* mode : {"1", "3"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    const Outcome o = RunRounds(0, std::string("{\"appSetting\": {\"b_mode\": ") + mode + "}}",
                                {"--ioctl", "310=" + deep, "--ioctl", "5/8"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out.find("threw"), std::string::npos) << o.out;
    const std::vector<std::string> lines = LinesStartingWith(o.out, "runner: DeviceIoControl");
    const std::vector<std::string> expected = {
        "runner: DeviceIoControl(310, 1100 input bytes, 4096-byte output): result -1, written 0",
        "runner: DeviceIoControl(5, 0 input bytes, 8-byte output): result 0, written 4"};
    EXPECT_EQ(lines, expected) << o.out;
    std::size_t passed_on = 0;
    for (const Call& c : Events(kDevice)) {
      if (c.name == "DeviceIoControl") {
        ++passed_on;
        EXPECT_EQ(c.args["code"].asInt(), 5);
      }
    }
    EXPECT_EQ(passed_on, 1u);
  }
  const Outcome o = RunRounds(0, "{\"appSetting\": {\"b_mode\": 3}}", {"--ioctl", "320=" + deep});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(LinesStartingWith(o.out, "runner: DeviceIoControl"),
            std::vector<std::string>{
                "runner: DeviceIoControl(320, 1100 input bytes, 4096-byte output): result -1, "
                "written 0"})
      << o.out;
}

}  // namespace
