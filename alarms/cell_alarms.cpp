#include "alarms/cell_alarms.h"

#include <algorithm>
#include <cstddef>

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

// The positions in CellAlarmNames() of the alarm names in ascending byte
// order (std::string's order, which is std::map's).
std::vector<std::uint16_t> BuildSortedPositions() {
  const std::vector<std::string>& names = CellAlarmNames();
  std::vector<std::uint16_t> positions(names.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::uint16_t>(i);
  std::sort(positions.begin(), positions.end(),
            [&names](std::uint16_t a, std::uint16_t b) { return names[a] < names[b]; });
  return positions;
}

const std::vector<std::uint16_t>& SortedPositions() {
  static const std::vector<std::uint16_t> positions = BuildSortedPositions();
  return positions;
}

}  // namespace

const std::vector<std::string>& CellAlarmNames() {
  static const std::vector<std::string> names = BuildCellAlarmNames();
  return names;
}

std::vector<const std::string*> ConfiguredAlarmIds(
    const std::map<std::string, std::string>& alarm_map) {
  const std::vector<std::string>& names = CellAlarmNames();
  const std::vector<std::uint16_t>& sorted = SortedPositions();
  std::vector<const std::string*> ids(names.size(), nullptr);
  auto entry = alarm_map.begin();
  std::size_t s = 0;
  while (entry != alarm_map.end() && s < sorted.size()) {
    const int order = entry->first.compare(names[sorted[s]]);
    if (order < 0) {
      ++entry;  // a key that names no cell alarm
    } else if (order > 0) {
      ++s;  // an alarm the map does not configure
    } else {
      ids[sorted[s]] = &entry->second;
      ++entry;
      ++s;
    }
  }
  return ids;
}

void EvaluateCellAlarms(const tarsel_q5_Data_t& record,
                        const std::map<std::string, std::string>& alarm_map,
                        std::uint16_t& check_seq, const AlarmStateReport& report) {
  const std::vector<std::string>& names = CellAlarmNames();
  const std::vector<const std::string*> ids = ConfiguredAlarmIds(alarm_map);
  for (int cell = 0; cell < kCellCount; ++cell) {
    const std::uint16_t status = record.cells[cell].cell_status;
    for (int k = 0; k < kAlarmKindCount; ++k) {
      const std::size_t position = static_cast<std::size_t>(cell * kAlarmKindCount + k);
      const std::string* found = ids[position];
      if (found == nullptr || found->empty()) continue;
      const std::string& name = names[position];
      const std::string id = *found;
      const bool state = CellAlarmBit(status, cell_alarm_kinds[k].bit);
      const std::uint16_t sequence = check_seq;
      check_seq = static_cast<std::uint16_t>(sequence + 1);
      report(2, id, id, name, name, state, sequence);
    }
  }
}

}  // namespace tarsel
