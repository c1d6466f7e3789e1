// The analog pass of mode 1 and the rule pass of mode 3 over the published
// object.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "check_recorders.h"
#include "thresholds/check_passes.h"

namespace {

using tarsel::CheckIdOf;
using tarsel::RunAlarmRulePass;
using tarsel::RunAnalogPass;
using tarsel_test::BoolReport;
using tarsel_test::RecordInto;
using Reports = std::vector<BoolReport>;

// What the analog pass passed on: "check" or "change", the two texts, the value.
struct AnalogCall {
  std::string kind, first, second;
  float value;
  bool operator==(const AnalogCall& o) const {
    return kind == o.kind && first == o.first && second == o.second &&
           (value == o.value || (value != value && o.value != o.value));
  }
};
std::ostream& operator<<(std::ostream& out, const AnalogCall& c) {
  return out << c.kind << "(" << c.first << ", " << c.second << ", " << c.value << ")";
}
using AnalogCalls = std::vector<AnalogCall>;

void RunAnalog(const std::map<std::string, ai_entry>& ai_map, Json::Value& published,
               AnalogCalls& calls) {
  RunAnalogPass(
      ai_map, published,
      [&](const std::string& id, const std::string& name, float v) {
        calls.push_back({"check", id, name, v});
      },
      [&](const std::string& check_id, const std::string& id, float v) {
        calls.push_back({"change", check_id, id, v});
      });
}

TEST(CheckIdOf, ReplacesTheFourthAndNinthCharacters) {
  EXPECT_EQ(CheckIdOf("ABC1DEFG2HIJ"), "ABC6DEFG1HIJ");
  EXPECT_EQ(CheckIdOf("ABC1DEFG2"), "ABC6DEFG1");
  EXPECT_EQ(CheckIdOf("ABC9DEFG7"), CheckIdOf("ABC0DEFG3"));
  EXPECT_EQ(CheckIdOf("ABC6DEFG1"), "ABC6DEFG1");
}

TEST(RunAnalogPass, ChecksThenReportsEachPublishedNumberInKeyOrder) {
  std::map<std::string, ai_entry> ai_map{
      {"6组设备-SOC", {"ABC1DEFG2HIJ", "SOC"}},
      {"6组设备-母线电压", {"XYZ2PQRS3", "母线电压"}},
      {"环境温度", {"AMB0TEMP0", "环境温度"}},
  };
  Json::Value published(Json::objectValue);
  published["环境温度"] = static_cast<double>(21.5f);
  published["6组设备-SOC"] = static_cast<double>(95.3f);
  published["6组设备-母线电压"] = -12;
  AnalogCalls calls;
  RunAnalog(ai_map, published, calls);
  EXPECT_EQ(calls, (AnalogCalls{
                       {"check", "ABC6DEFG1HIJ", "SOC", 95.3f},
                       {"change", "ABC6DEFG1HIJ", "ABC1DEFG2HIJ", 95.3f},
                       {"check", "XYZ6PQRS1", "母线电压", -12.0f},
                       {"change", "XYZ6PQRS1", "XYZ2PQRS3", -12.0f},
                       {"check", "AMB6TEMP1", "环境温度", 21.5f},
                       {"change", "AMB6TEMP1", "AMB0TEMP0", 21.5f},
                   }));
}

// A key the object lacks is added as a null member and makes no call, in this
// round and the next. Before the first rebuild the null object becomes one.
TEST(RunAnalogPass, MissingKeysAreAddedAsNullAndSkipped) {
  std::map<std::string, ai_entry> ai_map{{"不存在", {"ABC1DEFG2", "x"}},
                                         {"空值", {"ABC1DEFG3", "y"}}};
  Json::Value published;
  AnalogCalls calls;
  RunAnalog(ai_map, published, calls);
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(published.isObject());
  EXPECT_TRUE(published.isMember("不存在"));
  EXPECT_TRUE(published["不存在"].isNull());
  RunAnalog(ai_map, published, calls);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(published.size(), 2u);
}

// An AI id shorter than nine characters has no check id: the entry is
// skipped, and nothing is read or written outside the id.
TEST(RunAnalogPass, SkipsAiIdsTooShortForACheckId) {
  std::map<std::string, ai_entry> ai_map{
      {"a", {"", "empty"}},
      {"b", {"ABC", "three"}},
      {"c", {"ABC1DEFG", "eight"}},
      {"d", {"ABC1DEFG2", "nine"}},
  };
  Json::Value published(Json::objectValue);
  for (const char* key : {"a", "b", "c", "d"}) published[key] = 1.0;
  AnalogCalls calls;
  RunAnalog(ai_map, published, calls);
  EXPECT_EQ(calls, (AnalogCalls{{"check", "ABC6DEFG1", "nine", 1.0f},
                                {"change", "ABC6DEFG1", "ABC1DEFG2", 1.0f}}));

  // The lookup still adds a key the object lacks, as for every entry.
  std::map<std::string, ai_entry> unpublished{{"e", {"ABC", "short"}}};
  AnalogCalls none;
  RunAnalog(unpublished, published, none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(published.isMember("e"));
  EXPECT_TRUE(published["e"].isNull());
}

// A key that names a text or an object cannot be read as a number; it is
// skipped like a null one, and the entries after it are still checked.
TEST(RunAnalogPass, SkipsMembersThatAreNotNumbers) {
  std::map<std::string, ai_entry> ai_map{
      {"AlertArray", {"ABC1DEFG1", "a"}},
      {"Q-ARC-6 1#电池-掉线故障", {"ABC1DEFG2", "b"}},
      {"更新时间", {"ABC1DEFG3", "c"}},
      {"环境温度", {"ABC1DEFG4", "d"}},
  };
  Json::Value published(Json::objectValue);
  published["AlertArray"] = Json::Value(Json::objectValue);
  published["AlertArray"]["Q-ARC-6 1#电池-掉线故障"] = false;
  published["Q-ARC-6 1#电池-掉线故障"] = "正常";
  published["更新时间"] = "2024-05-01 12:00:00";
  published["环境温度"] = 25.0;
  AnalogCalls calls;
  RunAnalog(ai_map, published, calls);
  EXPECT_EQ(calls, (AnalogCalls{{"check", "ABC6DEFG1", "d", 25.0f},
                                {"change", "ABC6DEFG1", "ABC1DEFG4", 25.0f}}));
}

TEST(RunAnalogPass, ThrowingCheckStopsThePass) {
  std::map<std::string, ai_entry> ai_map{{"a", {"ABC1DEFG2", "a"}}, {"b", {"ABC1DEFG3", "b"}}};
  Json::Value published(Json::objectValue);
  published["a"] = 1.0;
  published["b"] = 2.0;
  int changes = 0;
  EXPECT_THROW(RunAnalogPass(
                   ai_map, published,
                   [](const std::string&, const std::string&, float) {
                     throw std::runtime_error("host refused");
                   },
                   [&](const std::string&, const std::string&, float) { ++changes; }),
               std::runtime_error);
  EXPECT_EQ(changes, 0);
}

// The tables of one rule pass, with the host's entries.
struct RuleFixture {
  std::map<std::string, std::string> alarm_map;
  Json::Value published{Json::objectValue};
  std::map<std::string, int> alarm_levels;
  std::map<std::string, float> alarm_values;
  std::map<std::string, std::string> signal_names;
  std::map<std::string, std::string> nm_alarm_ids;
  std::ostringstream log;
  Reports reports;

  void Run() {
    RunAlarmRulePass(
        alarm_map, published,
        tarsel::AlarmRuleTables{alarm_levels, alarm_values, signal_names, nm_alarm_ids}, log,
        RecordInto(reports));
  }
};

TEST(RunAlarmRulePass, WritesOneLineAndReportsEachRule) {
  RuleFixture f;
  f.alarm_map["6组设备-SOC_high"] = "A1,upper";
  f.published["6组设备-SOC"] = 2.5;
  f.alarm_levels["A1"] = 3;
  f.alarm_values["A1"] = 2.0f;
  f.signal_names["A1"] = "SOC高";
  f.nm_alarm_ids["A1"] = "NM1;ID1;7;";
  f.Run();
  EXPECT_EQ(f.log.str(),
            "dataName:6组设备-SOC alarmId:A1 alarmComp:upper level:3 realvalue:2.5 vs 2\n");
  EXPECT_EQ(f.reports, (Reports{{3, "A1", "A1", "SOC高", "NM1;ID1;7;2.5", true, 1}}));
}

// Every comparison word against a published real, an integer and the value
// at the threshold, compared as numbers.
TEST(RunAlarmRulePass, ComparesPublishedNumbersWithTheThreshold) {
  const struct {
    Json::Value value;
    float threshold;
    bool upper, lower, equal, notequal;
  } cases[] = {
      {Json::Value(static_cast<double>(3.4f)), 3.3f, true, false, false, true},
      {Json::Value(static_cast<double>(3.3f)), 3.3f, false, false, true, false},
      {Json::Value(static_cast<double>(3.2f)), 3.3f, false, true, false, true},
      // "6组设备-母线电压" and the charge states are published as integers.
      {Json::Value(600), 540.0f, true, false, false, true},
      {Json::Value(540), 540.0f, false, false, true, false},
      {Json::Value(-5), 0.0f, false, true, false, true},
      {Json::Value(7u), 6.5f, true, false, false, true},
      {Json::Value(std::numeric_limits<double>::quiet_NaN()), 1.0f, false, false, false, true},
  };
  for (const auto& c : cases) {
    RuleFixture f;
    f.alarm_map["v_1"] = "U,upper";
    f.alarm_map["v_2"] = "L,lower";
    f.alarm_map["v_3"] = "E,equal";
    f.alarm_map["v_4"] = "N,notequal";
    f.published["v"] = c.value;
    for (const char* id : {"U", "L", "E", "N"}) {
      f.alarm_levels[id] = 1;
      f.alarm_values[id] = c.threshold;
    }
    f.Run();
    ASSERT_EQ(f.reports.size(), 4u) << c.value;
    EXPECT_EQ(f.reports[0].state, c.upper) << c.value;
    EXPECT_EQ(f.reports[1].state, c.lower) << c.value;
    EXPECT_EQ(f.reports[2].state, c.equal) << c.value;
    EXPECT_EQ(f.reports[3].state, c.notequal) << c.value;
  }
}

TEST(RunAlarmRulePass, BusVoltageAboveTheThresholdFiresUpper) {
  RuleFixture f;
  f.alarm_map["6组设备-母线电压_1"] = "BUS,upper";
  f.alarm_map["6组设备-母线电压_2"] = "BUSLOW,lower";
  f.published["6组设备-母线电压"] = 600;
  f.alarm_levels["BUS"] = 2;
  f.alarm_levels["BUSLOW"] = 2;
  f.alarm_values["BUS"] = 500.0f;
  f.alarm_values["BUSLOW"] = 500.0f;
  f.Run();
  EXPECT_EQ(f.reports, (Reports{{2, "BUS", "BUS", "", "600", true, 1},
                                {2, "BUSLOW", "BUSLOW", "", "600", false, 1}}));
}

// A missing value, a text or an object says nothing about a limit: the line
// is written, no report is made, and the missing member is added as null.
TEST(RunAlarmRulePass, MakesNoReportForMembersThatAreNotNumbers) {
  RuleFixture f;
  f.alarm_map["AlertArray_1"] = "A,upper";
  f.alarm_map["Q-ARC-6 1#电池-掉线故障_1"] = "B,notequal";
  f.alarm_map["不存在_1"] = "C,lower";
  f.alarm_map["更新时间_1"] = "D,equal";
  f.published["AlertArray"] = Json::Value(Json::objectValue);
  f.published["Q-ARC-6 1#电池-掉线故障"] = "告警";
  f.published["更新时间"] = "2024-05-01 12:00:00";
  for (const char* id : {"A", "B", "C", "D"}) f.alarm_levels[id] = 1;
  f.Run();
  EXPECT_TRUE(f.reports.empty());
  EXPECT_EQ(f.log.str(),
            "dataName:AlertArray alarmId:A alarmComp:upper level:1 realvalue:{} vs 0\n"
            "dataName:Q-ARC-6 1#电池-掉线故障 alarmId:B alarmComp:notequal level:1 "
            "realvalue:\"\\u544a\\u8b66\" vs 0\n"
            "dataName:不存在 alarmId:C alarmComp:lower level:1 realvalue:null vs 0\n"
            "dataName:更新时间 alarmId:D alarmComp:equal level:1 "
            "realvalue:\"2024-05-01 12:00:00\" vs 0\n");
  EXPECT_TRUE(f.published.isMember("不存在"));
  EXPECT_TRUE(f.published["不存在"].isNull());
}

// Splitting of rule key and rule value, level 0, unknown words and the
// entries the lookups add.
TEST(RunAlarmRulePass, RuleTextsAndLookups) {
  RuleFixture f;
  f.alarm_map["环境温度"] = "upper";           // no "_", no ","
  f.alarm_map["环境温度_a_b"] = "T1,lower,x";  // only the first separators count
  f.alarm_map["环境温度_c"] = "T2,Upper";      // case counts
  f.alarm_map["环境温度_d"] = "T3,upper ";     // a trailing blank counts
  f.alarm_map["环境温度_e"] = "T4,upper";      // no level: line only
  f.published["环境温度"] = 30.0;
  f.alarm_levels["upper"] = -1;
  f.alarm_values["upper"] = 20.0f;
  f.alarm_levels["T1"] = 5;
  f.alarm_levels["T2"] = 1;
  f.alarm_levels["T3"] = 1;
  f.Run();
  EXPECT_EQ(f.log.str(),
            "dataName:环境温度 alarmId:upper alarmComp:upper level:-1 realvalue:30.0 vs 20\n"
            "dataName:环境温度 alarmId:T1 alarmComp:lower,x level:5 realvalue:30.0 vs 0\n"
            "dataName:环境温度 alarmId:T2 alarmComp:Upper level:1 realvalue:30.0 vs 0\n"
            "dataName:环境温度 alarmId:T3 alarmComp:upper  level:1 realvalue:30.0 vs 0\n"
            "dataName:环境温度 alarmId:T4 alarmComp:upper level:0 realvalue:30.0 vs 0\n");
  EXPECT_EQ(f.reports, (Reports{{-1, "upper", "upper", "", "30.0", true, 1}}));
  EXPECT_EQ(f.alarm_levels.at("T4"), 0);
  EXPECT_EQ(f.alarm_values.count("T4"), 1u);
  EXPECT_EQ(f.alarm_values.at("T4"), 0.0f);
  // The detail is built for every rule with a level; the signal name is
  // looked up only for a report.
  EXPECT_EQ(f.nm_alarm_ids.count("T2"), 1u);
  EXPECT_EQ(f.nm_alarm_ids.count("T4"), 0u);
  EXPECT_EQ(f.signal_names.count("upper"), 1u);
  EXPECT_EQ(f.signal_names.count("T2"), 0u);
}

TEST(RunAlarmRulePass, ThrowingReportStopsThePass) {
  RuleFixture f;
  f.alarm_map["a_1"] = "A,upper";
  f.alarm_map["b_1"] = "B,upper";
  f.published["a"] = 1.0;
  f.published["b"] = 1.0;
  f.alarm_levels["A"] = 1;
  f.alarm_levels["B"] = 1;
  auto refuse = [](int, const std::string&, const std::string&, const std::string&,
                   const std::string&, bool,
                   unsigned short) { throw std::runtime_error("host refused"); };
  EXPECT_THROW(RunAlarmRulePass(f.alarm_map, f.published,
                                tarsel::AlarmRuleTables{f.alarm_levels, f.alarm_values,
                                                        f.signal_names, f.nm_alarm_ids},
                                f.log, refuse),
               std::runtime_error);
  EXPECT_EQ(f.log.str().find("dataName:b"), std::string::npos);
}

}  // namespace
