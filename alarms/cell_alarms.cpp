#include "alarms/cell_alarms.h"

#include <cstddef>

#include "publish/publish_plan.h"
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

std::vector<const std::string*> ConfiguredAlarmIds(
    const std::map<std::string, std::string>& alarm_map) {
  // The flags of "AlertArray" are the alarm names, sorted as std::map keeps
  // its keys (unsigned bytes, then length), each with its cell and kind.
  const std::vector<PublishedSlot>& sorted = ThePublishPlan().alert_flags;
  std::vector<const std::string*> ids(kCellAlarmCount, nullptr);
  using Entry = std::map<std::string, std::string>::const_iterator;
  WalkBesideSlots(
      alarm_map.begin(), alarm_map.end(),
      [](Entry entry) { return std::string_view(entry->first); }, sorted,
      [&ids](Entry entry, const PublishedSlot* slot) {
        // A key that names no cell alarm has no slot. The id is read here,
        // beside its key, rather than later on its own.
        if (slot != nullptr && !entry->second.empty()) {
          ids[static_cast<std::size_t>(slot->cell * kAlarmKindCount + slot->index)] =
              &entry->second;
        }
      },
      [](const PublishedSlot&) {});  // an alarm the map does not configure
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
      if (found == nullptr) continue;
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
