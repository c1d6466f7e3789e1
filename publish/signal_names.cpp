/*
 * Joins a stem for each cell number with suffixes from fixed tables to make the names, and keeps
 * the result in one static object that callers share by reference.
 */
#include "publish/signal_names.h"

namespace tarsel {

namespace {

constexpr const char* kHeadNames[kHeadValueCount] = {
    "环境温度",
    "6组设备-母线电压",
    "6组设备-母线电流",
    "6组设备-SOC",
    "6组设备-剩余时间",
    "6组设备-故障数",
    "6组设备-告警数",
    "6组设备-标称容量",
    "6组设备-核容容量",
    "6组设备-剩余容量",
    "6组设备-霍尔传感器",
    "6组设备-电流模式",
    "6组设备-电池节数",
    "6组设备-离线电池节数",
    "6组设备-在线电池节数",
};

// Indexed by CellValue, so the order here must follow that enum.
constexpr const char* kCellValueSuffixes[kCellValueCount] = {
    "内阻", "温度", "电压", "SOH", "故障告警", "充放电状态",
};

SignalNames BuildSignalNames() {
  SignalNames names;
  for (int i = 0; i < kHeadValueCount; ++i) names.head[i] = kHeadNames[i];
  for (int n = 1; n <= kCellCount; ++n) {
    // Cell 2 goes to cells[1]: its voltage is "Q-ARC-6 2#电池电压", while alarm names put a "-"
    // between stem and suffix.
    const std::string stem = CellStem(n);
    CellSignalNames& cell = names.cells[n - 1];
    for (int v = 0; v < kCellValueCount; ++v) cell.values[v] = stem + kCellValueSuffixes[v];
    for (int a = 0; a < kAlarmKindCount; ++a) {
      cell.alarms[a] = stem + "-" + cell_alarm_kinds[a].suffix;
    }
  }
  names.alert_array = "AlertArray";
  names.update_time = "更新时间";
  return names;
}

}  // namespace

std::string CellStem(int n) { return "Q-ARC-6 " + std::to_string(n) + "#电池"; }

const SignalNames& PublishedSignalNames() {
  static const SignalNames names = BuildSignalNames();
  return names;
}

}  // namespace tarsel
