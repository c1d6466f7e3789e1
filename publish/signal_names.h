// The signal names: the keys of the published object, also used to name the
// values that the threshold tables check and the cell alarms reported.
#pragma once

#include <array>
#include <string>

#include "device/record.h"

namespace tarsel {

constexpr int kHeadValueCount = 15;  // ambient temperature and 14 group values
constexpr int kCellValueCount = 6;

// The six value names of one cell, in the order they are published.
enum CellValue : int {
  kCellResistance = 0,  // "内阻"
  kCellTemperature,     // "温度"
  kCellVoltage,         // "电压"
  kCellSoh,             // "SOH"
  kCellStatusWord,      // "故障告警"
  kCellChargeState,     // "充放电状态"
};

struct CellSignalNames {
  std::array<std::string, kCellValueCount> values;  // by CellValue
  // By the index of the kind in cell_alarm_kinds.
  std::array<std::string, kAlarmKindCount> alarms;
};

struct SignalNames {
  // "环境温度", then the fourteen "6组设备-" names, in their publication order.
  std::array<std::string, kHeadValueCount> head;
  std::array<CellSignalNames, kCellCount> cells;  // cells[n - 1] is cell n
  std::string alert_array;                        // "AlertArray"
  std::string update_time;                        // "更新时间"
};

// The stem of cell n's names: "Q-ARC-6 " + n in decimal + "#电池".
std::string CellStem(int n);

// Every signal name, built once on first use and constant afterwards; safe
// to call from several threads.
const SignalNames& PublishedSignalNames();

}  // namespace tarsel
