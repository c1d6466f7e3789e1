#include "publish/publish_plan.h"

#include <algorithm>
#include <cstring>

#include "device/record.h"
#include "publish/signal_names.h"

namespace tarsel {

namespace {

PublishedSlot Slot(const std::string& name, SlotSource source, int index, int cell) {
  return PublishedSlot{&name, source, static_cast<std::uint8_t>(index),
                       static_cast<std::uint16_t>(cell)};
}

void SortByName(std::vector<PublishedSlot>& slots) {
  // std::string's order is that of jsoncpp's keys: unsigned bytes, then length.
  std::sort(slots.begin(), slots.end(),
            [](const PublishedSlot& a, const PublishedSlot& b) { return *a.name < *b.name; });
}

PublishPlan BuildPlan() {
  const SignalNames& names = PublishedSignalNames();
  PublishPlan plan;
  plan.members.reserve(kHeadValueCount + kCellCount * (kCellValueCount + kAlarmKindCount) + 2);
  plan.alert_flags.reserve(kCellCount * kAlarmKindCount);
  for (int i = 0; i < kHeadValueCount; ++i) {
    plan.members.push_back(Slot(names.head[i], SlotSource::kHead, i, 0));
  }
  for (int c = 0; c < kCellCount; ++c) {
    const CellSignalNames& cell = names.cells[c];
    for (int v = 0; v < kCellValueCount; ++v) {
      plan.members.push_back(Slot(cell.values[v], SlotSource::kCellValue, v, c));
    }
    for (int a = 0; a < kAlarmKindCount; ++a) {
      plan.members.push_back(Slot(cell.alarms[a], SlotSource::kCellAlarmText, a, c));
      plan.alert_flags.push_back(Slot(cell.alarms[a], SlotSource::kCellAlarmFlag, a, c));
    }
  }
  plan.members.push_back(Slot(names.alert_array, SlotSource::kAlertArray, 0, 0));
  plan.members.push_back(Slot(names.update_time, SlotSource::kUpdateTime, 0, 0));
  SortByName(plan.members);
  SortByName(plan.alert_flags);
  return plan;
}

}  // namespace

const PublishPlan& ThePublishPlan() {
  static const PublishPlan plan = BuildPlan();
  return plan;
}

int CompareMemberNames(const char* a, std::size_t a_length, const std::string& b) {
  const std::size_t common = std::min(a_length, b.size());
  const int bytes = common == 0 ? 0 : std::memcmp(a, b.data(), common);
  if (bytes != 0) return bytes;
  if (a_length == b.size()) return 0;
  return a_length < b.size() ? -1 : 1;
}

}  // namespace tarsel
