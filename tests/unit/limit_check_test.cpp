// The hysteresis check of one limit table and the value texts it quotes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include <json/value.h>

#include "check_recorders.h"
#include "thresholds/limit_check.h"

namespace {

using tarsel::CheckLimitTable;
using tarsel::LimitValueText;
using tarsel_test::BoolReport;
using tarsel_test::RecordInto;
using Reports = std::vector<BoolReport>;

bool Active(const SignalThresholdMap& table, const std::string& name) {
  return std::get<tarsel::kActive>(table.at(name));
}

TEST(LimitValueText, NineSignificantDigits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {95.0f, "95"},
      {12.5f, "12.5"},
      {0.1f, "0.100000001"},
      {3.312f, "3.31200004"},
      {3.3f, "3.29999995"},
      {1234567890.0f, "1.23456794e+09"},
      {0.00001f, "9.99999975e-06"},
      {-0.0f, "-0"},
      {nan, "nan"},
      {std::copysign(nan, -1.0f), "-nan"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(LimitValueText(c.value), c.text) << c.text;
}

// Four polling rounds of the state of charge against an upper and a lower row.
TEST(CheckLimitTable, SocRisesAndRecoversWithHysteresis) {
  SignalThresholdMap up{{"6组设备-SOC", {"ALM77001", 90.0f, 85.0f, false, 2}}};
  SignalThresholdMap low{{"6组设备-SOC", {"ALM77003", 10.0f, 15.0f, false, 3}}};
  Json::Value published(Json::objectValue);
  std::vector<BoolReport> reports;

  const BoolReport low_clear{3, "6组设备-SOC", "ALM77003", "", "", false, 1};
  auto low_with = [&](const char* value) {
    BoolReport r = low_clear;
    r.name = value;
    return r;
  };
  const struct {
    double soc;
    BoolReport up;
  } rounds[] = {
      {95, {2, "6组设备-SOC", "ALM77001", "95", "当前值95高于阈值:90", true, 1}},
      {88, {2, "6组设备-SOC", "ALM77001", "88", "当前值88高于阈值:90", true, 1}},
      {85, {2, "6组设备-SOC", "ALM77001", "85", "", false, 1}},
      {89, {2, "6组设备-SOC", "ALM77001", "89", "", false, 1}},
  };
  for (const auto& round : rounds) {
    reports.clear();
    published["6组设备-SOC"] = round.soc;
    CheckLimitTable(published, up, true, RecordInto(reports));
    CheckLimitTable(published, low, false, RecordInto(reports));
    EXPECT_EQ(reports, (Reports{round.up, low_with(round.up.name.c_str())})) << round.soc;
  }
}

TEST(CheckLimitTable, QuotesTheValueAndTheLimitAsFloats) {
  SignalThresholdMap up{{"Q-ARC-6 1#电池电压", {"ALM88001", 3.3f, 3.2f, false, 1}}};
  Json::Value published(Json::objectValue);
  published["Q-ARC-6 1#电池电压"] = static_cast<double>(3312 / 1000.0f);
  std::vector<BoolReport> reports;
  CheckLimitTable(published, up, true, RecordInto(reports));
  EXPECT_EQ(reports, (Reports{{1, "Q-ARC-6 1#电池电压", "ALM88001", "3.31200004",
                               "当前值3.31200004高于阈值:3.29999995", true, 1}}));
}

TEST(CheckLimitTable, LowerRowQuotesItsLimitAndIntegerMembersCount) {
  SignalThresholdMap low{{"6组设备-母线电压", {"ALM9", 500.0f, 520.0f, false, -4}}};
  Json::Value published(Json::objectValue);
  published["6组设备-母线电压"] = 480;  // published as a JSON integer
  std::vector<BoolReport> reports;
  CheckLimitTable(published, low, false, RecordInto(reports));
  EXPECT_EQ(reports,
            (Reports{{-4, "6组设备-母线电压", "ALM9", "480", "当前值480低于阈值:500", true, 1}}));
}

// Rows whose signal is missing or not a number are neither reported nor
// changed, and the check adds nothing to the published object.
TEST(CheckLimitTable, SkipsRowsWithoutANumber) {
  SignalThresholdMap table{
      {"AlertArray", {"A1", 0.0f, 0.0f, true, 1}},
      {"Q-ARC-6 1#电池-掉线故障", {"A2", 0.0f, 0.0f, true, 1}},
      {"不存在", {"A3", 0.0f, 0.0f, true, 1}},
      {"更新时间", {"A4", 0.0f, 0.0f, true, 1}},
  };
  std::vector<BoolReport> reports;

  Json::Value not_yet_published;  // null before the first rebuild
  CheckLimitTable(not_yet_published, table, true, RecordInto(reports));
  EXPECT_TRUE(not_yet_published.isNull());

  Json::Value published(Json::objectValue);
  published["AlertArray"] = Json::Value(Json::objectValue);
  published["AlertArray"]["Q-ARC-6 1#电池-掉线故障"] = true;
  published["Q-ARC-6 1#电池-掉线故障"] = "告警";
  published["更新时间"] = "2024-01-01 00:00:00";
  const Json::Value before = published;
  CheckLimitTable(published, table, true, RecordInto(reports));
  CheckLimitTable(published, table, false, RecordInto(reports));

  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(published, before);
  for (const auto& row : table) EXPECT_TRUE(Active(table, row.first)) << row.first;
}

TEST(CheckLimitTable, EmptyTableReportsNothing) {
  SignalThresholdMap table;
  Json::Value published(Json::objectValue);
  published["6组设备-SOC"] = 50.0;
  std::vector<BoolReport> reports;
  CheckLimitTable(published, table, true, RecordInto(reports));
  EXPECT_TRUE(reports.empty());
}

// One step of the state of a row: both tests are inclusive, only the test of
// the current state is made, and NaN never changes the state.
TEST(CheckLimitTable, StateTransitions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    bool upper;
    bool before;
    float value, limit, recover;
    bool after;
  } cases[] = {
      // upper limit 90, recover 85
      {true, false, 89.99f, 90, 85, false},
      {true, false, 90, 90, 85, true},  // at the limit sets
      {true, true, 85.01f, 90, 85, true},
      {true, true, 85, 90, 85, false},  // at the recovery value clears
      {true, false, 80, 90, 85, false},
      {true, true, 100, 90, 85, true},
      // lower limit 10, recover 15
      {false, false, 10.01f, 10, 15, false},
      {false, false, 10, 10, 15, true},
      {false, true, 14.99f, 10, 15, true},
      {false, true, 15, 10, 15, false},
      {false, true, 5, 10, 15, true},
      // NaN anywhere changes nothing
      {true, false, nan, 90, 85, false},
      {true, true, nan, 90, 85, true},
      {false, false, nan, 10, 15, false},
      {false, true, nan, 10, 15, true},
      {true, false, 100, nan, 85, false},
      {true, true, 0, 90, nan, true},
      {false, false, 0, nan, 15, false},
      {false, true, 100, 10, nan, true},
  };
  for (const auto& c : cases) {
    SignalThresholdMap table{{"v", {"ID", c.limit, c.recover, c.before, 1}}};
    Json::Value published(Json::objectValue);
    published["v"] = static_cast<double>(c.value);
    std::vector<BoolReport> reports;
    CheckLimitTable(published, table, c.upper, RecordInto(reports));
    EXPECT_EQ(Active(table, "v"), c.after)
        << (c.upper ? "upper" : "lower") << " before=" << c.before << " v=" << c.value
        << " limit=" << c.limit << " recover=" << c.recover;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].state, c.after);
    EXPECT_EQ(reports[0].detail.empty(), !c.after);
  }
}

// A recovery value on the wrong side of the limit: a constant value between
// the two sets the alarm in one round and clears it in the next.
TEST(CheckLimitTable, RecoveryBeyondTheLimitAlternates) {
  SignalThresholdMap up{{"v", {"ID", 50.0f, 60.0f, false, 1}}};
  SignalThresholdMap low{{"v", {"ID", 60.0f, 50.0f, false, 1}}};
  Json::Value published(Json::objectValue);
  published["v"] = 55.0;
  std::vector<BoolReport> reports;
  for (bool expected : {true, false, true, false}) {
    CheckLimitTable(published, up, true, RecordInto(reports));
    CheckLimitTable(published, low, false, RecordInto(reports));
    EXPECT_EQ(Active(up, "v"), expected);
    EXPECT_EQ(Active(low, "v"), expected);
  }
}

// Rows are checked in byte-wise name order; a report that throws leaves the
// row's new state stored and ends the table there.
TEST(CheckLimitTable, ThrowingReportKeepsTheNewStateAndStops) {
  SignalThresholdMap up{
      {"a", {"A", 1.0f, 0.0f, false, 1}},
      {"b", {"B", 1.0f, 0.0f, false, 1}},
      {"c", {"C", 1.0f, 0.0f, false, 1}},
  };
  Json::Value published(Json::objectValue);
  for (const char* name : {"c", "a", "b"}) published[name] = 5.0;
  std::vector<std::string> reported;
  auto report = [&](int, const std::string& name, const std::string&, const std::string&,
                    const std::string&, bool, unsigned short) {
    reported.push_back(name);
    if (name == "b") throw std::runtime_error("host refused");
  };
  EXPECT_THROW(CheckLimitTable(published, up, true, report), std::runtime_error);
  EXPECT_EQ(reported, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Active(up, "a"));
  EXPECT_TRUE(Active(up, "b"));
  EXPECT_FALSE(Active(up, "c"));
}

}  // namespace
