#include "publish/publish_plan.h"

#include <algorithm>
#include <cstring>

#include "device/record.h"
#include "publish/signal_names.h"

namespace tarsel {

namespace {

PublishedSlot Slot(const std::string& name, SlotSource source, int index, int cell) {
  return PublishedSlot{&name, std::string_view(), source, static_cast<std::uint8_t>(index),
                       static_cast<std::uint16_t>(cell)};
}

void SortByName(std::vector<PublishedSlot>& slots) {
  // std::string's order is that of jsoncpp's keys: unsigned bytes, then length.
  std::sort(slots.begin(), slots.end(),
            [](const PublishedSlot& a, const PublishedSlot& b) { return *a.name < *b.name; });
}

// Copies the names of the members into `keys`, one after the other, and
// points the slots' keys there, the flags' keys at their alarm members'
// keys. `keys` holds room for all of them, so it never moves.
void PlaceKeys(PublishPlan& plan) {
  std::size_t bytes = 0;
  for (const PublishedSlot& slot : plan.members) bytes += slot.name->size();
  plan.keys.reserve(bytes);
  std::size_t flag = 0;
  for (PublishedSlot& slot : plan.members) {
    const std::size_t start = plan.keys.size();
    plan.keys += *slot.name;
    slot.key = std::string_view(plan.keys.data() + start, slot.name->size());
    // Both lists are in name order, so the alarm members meet the flags
    // one by one in the flags' own order.
    if (slot.source == SlotSource::kCellAlarmText) plan.alert_flags[flag++].key = slot.key;
  }
}

}  // namespace

PublishPlan::PublishPlan() {
  const SignalNames& names = PublishedSignalNames();
  members.reserve(kHeadValueCount + kCellCount * (kCellValueCount + kAlarmKindCount) + 2);
  alert_flags.reserve(kCellCount * kAlarmKindCount);
  for (int i = 0; i < kHeadValueCount; ++i) {
    members.push_back(Slot(names.head[i], SlotSource::kHead, i, 0));
  }
  for (int c = 0; c < kCellCount; ++c) {
    const CellSignalNames& cell = names.cells[c];
    for (int v = 0; v < kCellValueCount; ++v) {
      members.push_back(Slot(cell.values[v], SlotSource::kCellValue, v, c));
    }
    for (int a = 0; a < kAlarmKindCount; ++a) {
      members.push_back(Slot(cell.alarms[a], SlotSource::kCellAlarmText, a, c));
      alert_flags.push_back(Slot(cell.alarms[a], SlotSource::kCellAlarmFlag, a, c));
    }
  }
  members.push_back(Slot(names.alert_array, SlotSource::kAlertArray, 0, 0));
  members.push_back(Slot(names.update_time, SlotSource::kUpdateTime, 0, 0));
  SortByName(members);
  SortByName(alert_flags);
  PlaceKeys(*this);
}

const PublishPlan& ThePublishPlan() {
  static const PublishPlan plan;
  return plan;
}

int CompareMemberNames(const char* a, std::size_t a_length, std::string_view b) {
  const std::size_t common = std::min(a_length, b.size());
  const int bytes = common == 0 ? 0 : std::memcmp(a, b.data(), common);
  if (bytes != 0) return bytes;
  if (a_length == b.size()) return 0;
  return a_length < b.size() ? -1 : 1;
}

}  // namespace tarsel
