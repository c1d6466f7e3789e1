#include "alarms/cell_alarms.h"

#include "publish/signal_names.h"

namespace tarsel {

namespace {

std::vector<std::string> BuildCellAlarmNames() {
  std::vector<std::string> names;
  names.reserve(kCellAlarmCount);
  // The same texts as the published alarm members, in walk order.
  for (const CellSignalNames& cell : PublishedSignalNames().cells) {
    names.insert(names.end(), cell.alarms.begin(), cell.alarms.end());
  }
  return names;
}

}  // namespace

const std::vector<std::string>& CellAlarmNames() {
  static const std::vector<std::string> names = BuildCellAlarmNames();
  return names;
}

void EvaluateCellAlarms(const tarsel_q5_Data_t& record,
                        const std::map<std::string, std::string>& alarm_map,
                        std::uint16_t& check_seq, const AlarmStateReport& report) {
  const std::vector<std::string>& names = CellAlarmNames();
  for (int cell = 0; cell < kCellCount; ++cell) {
    const std::uint16_t status = record.cells[cell].cell_status;
    for (int k = 0; k < kAlarmKindCount; ++k) {
      const std::string& name = names[static_cast<std::size_t>(cell * kAlarmKindCount + k)];
      const auto found = alarm_map.find(name);
      if (found == alarm_map.end() || found->second.empty()) continue;
      const std::string id = found->second;
      const bool state = CellAlarmBit(status, cell_alarm_kinds[k].bit);
      const std::uint16_t sequence = check_seq;
      check_seq = static_cast<std::uint16_t>(sequence + 1);
      report(2, id, id, name, name, state, sequence);
    }
  }
}

}  // namespace tarsel
