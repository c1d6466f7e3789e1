// The cell alarm evaluation: names, order, numbering and the mode it runs in.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "alarms/cell_alarms.h"
#include "check_recorders.h"
#include "test_support.h"

namespace {

using tarsel::CellAlarmNames;
using tarsel::EvaluateCellAlarms;
using tarsel_test::BoolReport;
using tarsel_test::BoolReportsOf;
using tarsel_test::RecordInto;
using Reports = std::vector<BoolReport>;

// Zeroes every byte, so each cell's status starts at 0 and all its alarm states read false; a test
// then sets only the bits it needs.
tarsel_q5_Data_t ZeroRecord() {
  tarsel_q5_Data_t record;
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  return record;
}

TEST(CellAlarmNames, CellByCellInKindOrder) {
  const auto& names = CellAlarmNames();
  // 254 cells times 11 kinds. This asserts, because the indexing below would read out of range on
  // a shorter list.
  ASSERT_EQ(names.size(), 2794u);
  EXPECT_EQ(names.front(), "Q-ARC-6 1#电池-掉线故障");
  EXPECT_EQ(names[1], "Q-ARC-6 1#电池-温度高故障");
  EXPECT_EQ(names[10], "Q-ARC-6 1#电池-内阻低告警");
  EXPECT_EQ(names[11], "Q-ARC-6 2#电池-掉线故障");
  // The index is (cell - 1) * 11 + kind: 99 * 11 + 5 = 1094 is cell 100, kind 5.
  EXPECT_EQ(names[11 * 99 + 5], "Q-ARC-6 100#电池-温度高告警");
  EXPECT_EQ(names.back(), "Q-ARC-6 254#电池-内阻低告警");
  EXPECT_EQ(&CellAlarmNames(), &names);  // built once
}

TEST(EvaluateCellAlarms, NumericCellOrderNotKeyOrder) {
  auto record = ZeroRecord();
  // Cells count from 1 in the names but from 0 in the array, so index 9 is cell 10. Bit 1 belongs
  // to the first kind.
  record.cells[9].cell_status = 1u << 1;  // cell 10 offline
  // As map keys, "10#" sorts before "2#" because '1' is less than '2'. Reporting in map order
  // would therefore give ID10 number 1 and fail below.
  const std::map<std::string, std::string> alarm_map{
      {"Q-ARC-6 10#电池-掉线故障", "ID10"},
      {"Q-ARC-6 2#电池-掉线故障", "ID2"},
  };
  std::uint16_t seq = 1;
  Reports reports;
  EvaluateCellAlarms(record, alarm_map, seq, RecordInto(reports));
  // A configured alarm is reported whether or not it is set: cell 2 is false here and still takes
  // number 1.
  EXPECT_EQ(
      reports,
      (Reports{
          {2, "ID2", "ID2", "Q-ARC-6 2#电池-掉线故障", "Q-ARC-6 2#电池-掉线故障", false, 1},
          {2, "ID10", "ID10", "Q-ARC-6 10#电池-掉线故障", "Q-ARC-6 10#电池-掉线故障", true, 2},
      }));
  EXPECT_EQ(seq, 3);
}

// Names without an id or that are not alarm names are never reported and
// use no number; the map is only read.
TEST(EvaluateCellAlarms, OnlyConfiguredAlarmNamesAreReported) {
  const auto record = ZeroRecord();
  // The X1 to X5 keys each miss a real name by one detail: a leading zero, cell 0 or 255 outside 1
  // to 254, an unknown kind, a trailing blank. A match by prefix or by parsed cell number would
  // let some of them through.
  const std::map<std::string, std::string> alarm_map{
      {"Q-ARC-6 1#电池-掉线故障", ""},      {"Q-ARC-6 1#电池-温度高故障", "B"},
      {"Q-ARC-6 01#电池-温度低故障", "X1"}, {"Q-ARC-6 0#电池-掉线故障", "X2"},
      {"Q-ARC-6 255#电池-掉线故障", "X3"},  {"Q-ARC-6 3#电池-未知告警", "X4"},
      {"Q-ARC-6 3#电池-掉线故障 ", "X5"},   {"6组设备-母线电压_1", "X6,upper"},
  };
  const auto before = alarm_map;
  std::uint16_t seq = 1;
  Reports reports;
  EvaluateCellAlarms(record, alarm_map, seq, RecordInto(reports));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, "B");
  // The entry with the empty id comes first in name order, yet B still gets number 1.
  EXPECT_EQ(reports[0].sequence, 1);
  EXPECT_EQ(seq, 2);
  EXPECT_EQ(alarm_map, before);

  // The recorder appends, so the earlier report has to go before the empty map is tried.
  reports.clear();
  seq = 1;
  EvaluateCellAlarms(record, {}, seq, RecordInto(reports));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(seq, 1);
}

// The state is the kind's own bit: bit 0 and bits 12 to 15 never show.
TEST(EvaluateCellAlarms, StateIsTheKindsBit) {
  // The first 11 names are cell 1's kinds in order, so reports[k] below is kind k.
  std::map<std::string, std::string> alarm_map;
  for (int k = 0; k < tarsel::kAlarmKindCount; ++k) alarm_map[CellAlarmNames()[k]] = "K";
  const struct {
    std::uint16_t status;
    std::uint16_t expected_bits;  // bit k+1 set when kind k is reported true
  } cases[] = {
      {0x0001, 0},      {0xF000, 0},        {0xF001, 0},          {0x0FFE, 0x0FFE},
      {0xFFFF, 0x0FFE}, {1u << 5, 1u << 5}, {1u << 11, 1u << 11},
  };
  for (const auto& c : cases) {
    auto record = ZeroRecord();
    record.cells[0].cell_status = c.status;
    std::uint16_t seq = 1;
    Reports reports;
    EvaluateCellAlarms(record, alarm_map, seq, RecordInto(reports));
    ASSERT_EQ(reports.size(), 11u);
    for (int k = 0; k < 11; ++k) {
      // Kind k reads bit k + 1: status 1u << 5 makes only reports[4] true, and 0xF001 makes none
      // true.
      EXPECT_EQ(reports[k].state, ((c.expected_bits >> (k + 1)) & 1u) != 0)
          << "status " << c.status << " kind " << k;
    }
  }
}

// The number is stored before the host is called, so a throwing report has
// used its number and ends the evaluation.
TEST(EvaluateCellAlarms, ThrowingReportHasUsedItsNumber) {
  std::map<std::string, std::string> alarm_map;
  for (int i = 0; i < 20; ++i) alarm_map[CellAlarmNames()[i]] = "ID";
  std::uint16_t seq = 1;
  std::vector<unsigned short> seen;
  auto report = [&](int, const std::string&, const std::string&, const std::string&,
                    const std::string&, bool, unsigned short s) {
    seen.push_back(s);
    // The lambda watches the same variable the evaluation advances, so it sees the stored number
    // during the call: with s = 7, seq is already 8.
    EXPECT_EQ(seq, s + 1);
    if (seen.size() == 7) throw std::runtime_error("host refused");
  };
  EXPECT_THROW(EvaluateCellAlarms(ZeroRecord(), alarm_map, seq, report), std::runtime_error);
  EXPECT_EQ(seen.size(), 7u);
  // The other 13 configured names were not reported and used no numbers; the next free one is 8.
  EXPECT_EQ(seq, 8);
}

// Runs the evaluation through a whole device and reads the reports back from the recorded host
// calls.
class CellAlarmDeviceTest : public ::testing::Test, protected tarsel_test::HostTest {};

// All 2,794 names configured: one report each, numbered cell by cell, the
// last one carrying bit 11 of cell 254.
TEST_F(CellAlarmDeviceTest, AllAlarmsConfigured) {
  tarsel_q5 device;
  for (std::size_t i = 0; i < CellAlarmNames().size(); ++i) {
    device.alarm_map[CellAlarmNames()[i]] = "ALM" + std::to_string(i);
  }
  // Cell 254 with bit 11 is index 253 * 11 + 10 = 2793, the last name; cell 1 with bit 1 is index
  // 0. The state check below expects just these two to be true.
  device.data_rec.cells[253].cell_status = 1u << 11;
  device.data_rec.cells[0].cell_status = 1u << 1;
  device.check_seq = 1;
  device.RunCheckThreshold();

  const Reports reports = BoolReportsOf(env);
  ASSERT_EQ(reports.size(), 2794u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    ASSERT_EQ(reports[i].sequence, i + 1);
    ASSERT_EQ(reports[i].name, CellAlarmNames()[i]);
    ASSERT_EQ(reports[i].detail, CellAlarmNames()[i]);
    ASSERT_EQ(reports[i].id, "ALM" + std::to_string(i));
    ASSERT_EQ(reports[i].check_id, reports[i].id);
    ASSERT_EQ(reports[i].level, 2);
    ASSERT_EQ(reports[i].state, i == 0 || i == 2793) << i;
  }
  EXPECT_EQ(reports.back().name, "Q-ARC-6 254#电池-内阻低告警");
  // The start value 1 plus 2794 reports.
  EXPECT_EQ(device.check_seq, 2795);
  for (const auto& call : env.Calls())
    EXPECT_EQ(call.device, static_cast<VDeviceInterface*>(&device));
}

TEST_F(CellAlarmDeviceTest, ReportsOnlyInModeOne) {
  for (int mode : {0, 2, 3, 4, 5, -1}) {
    tarsel_q5 device;
    device.b_mode = mode;
    // With no name configured, the test would pass in any mode.
    device.alarm_map["Q-ARC-6 1#电池-掉线故障"] = "ID";
    device.check_seq = 1;
    device.RunCheckThreshold();
    EXPECT_EQ(env.Count("CheckThresholdBool"), 0u) << mode;
    EXPECT_EQ(device.check_seq, 1) << mode;
  }
}

}  // namespace
