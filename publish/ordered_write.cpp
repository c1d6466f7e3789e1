#include "publish/ordered_write.h"

#include <cstddef>
#include <cstring>

#include "publish/publish_plan.h"
#include "publish/published_object.h"
#include "publish/signal_names.h"

namespace tarsel {

namespace {

// The record as a rebuild reads it, copied once before the first write.
struct RecordCopy {
  std::uint16_t ambient;
  std::uint16_t group[kGroupWords];
  tarsel_q5_Cell_t cells[kCellCount];
  ttime stamp;
};

void CopyRecord(const tarsel_q5_Data_t& record, RecordCopy& copy) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  copy.ambient = record.ambient_temperature;
  std::memcpy(copy.group, bytes + offsetof(tarsel_q5_Data_t, group_regs), sizeof(copy.group));
  std::memcpy(static_cast<void*>(copy.cells), bytes + offsetof(tarsel_q5_Data_t, cells),
              sizeof(copy.cells));
  copy.stamp = record.update_time;
}

bool AlarmBitOf(const PublishedSlot& slot, const RecordCopy& copy) {
  return CellAlarmBit(copy.cells[slot.cell].cell_status, cell_alarm_kinds[slot.index].bit);
}

// Writes the alarm text `text` into `member`, unless the member already
// holds exactly that text and nothing that a plain write resets (comments,
// parse offsets): either way the member ends as after the plain write, and
// the unchanged text of most alarms is not copied anew every round.
void WriteAlarmText(Json::Value& member, const std::string& text) {
  const char* begin = nullptr;
  const char* end = nullptr;
  const bool same = member.getString(&begin, &end) &&
                    static_cast<std::size_t>(end - begin) == text.size() &&
                    std::memcmp(begin, text.data(), text.size()) == 0;
  if (same && !member.hasComment(Json::commentBefore) &&
      !member.hasComment(Json::commentAfterOnSameLine) && !member.hasComment(Json::commentAfter) &&
      member.getOffsetStart() == 0 && member.getOffsetLimit() == 0) {
    return;
  }
  member = text;
}

// True when the walk can make the writes: `object` is null or an object
// whose "AlertArray", if any, is null or an object. Anything else makes the
// plain writes throw, which only the plain path reproduces.
bool Walkable(const Json::Value& object) {
  if (object.isNull()) return true;
  if (!object.isObject()) return false;
  const std::string& name = PublishedSignalNames().alert_array;
  const Json::Value* alerts = object.find(name.data(), name.data() + name.size());
  return alerts == nullptr || alerts->isNull() || alerts->isObject();
}

// Calls write(member, slot) for every slot of `slots` (sorted as the
// object's members) with the member of that name, inserting a null member
// where the object lacks one. Members that no slot names are passed over.
// `object` is an object.
template <class Write>
void WalkMembers(Json::Value& object, const std::vector<PublishedSlot>& slots, Write write) {
  WalkBesideSlots(
      object.begin(), object.end(), MemberName(), slots,
      [&write](Json::Value::iterator it, const PublishedSlot* slot) {
        if (slot != nullptr) write(*it, *slot);  // else a member of other code: left alone
      },
      // Inserted before the walk's place, which stays valid: the members are a std::map.
      [&object, &write](const PublishedSlot& slot) { write(object[*slot.name], slot); });
}

void WriteFlags(Json::Value& alerts, const RecordCopy& copy) {
  if (alerts.isNull()) alerts = Json::Value(Json::objectValue);
  WalkMembers(alerts, ThePublishPlan().alert_flags,
              [&copy](Json::Value& member, const PublishedSlot& slot) {
                member = AlarmBitOf(slot, copy);
              });
}

void WriteMember(Json::Value& member, const PublishedSlot& slot, const RecordCopy& copy) {
  switch (slot.source) {
    case SlotSource::kHead:
      member = HeadValue(slot.index, copy.ambient, copy.group);
      break;
    case SlotSource::kCellValue:
      member = CellMemberValue(slot.index, copy.cells[slot.cell]);
      break;
    case SlotSource::kCellAlarmText:
      WriteAlarmText(member, AlarmStateText(AlarmBitOf(slot, copy)));
      break;
    case SlotSource::kAlertArray:
      WriteFlags(member, copy);
      break;
    case SlotSource::kUpdateTime:
      member = UpdateTimeText(copy.stamp);
      break;
    case SlotSource::kCellAlarmFlag:
      break;  // only inside "AlertArray"
  }
}

}  // namespace

void WritePublishedValues(const tarsel_q5_Data_t& record, Json::Value& object) {
  if (!Walkable(object)) {
    WritePublishedValuesPlain(record, object);
    return;
  }
  RecordCopy copy;
  CopyRecord(record, copy);
  if (object.isNull()) object = Json::Value(Json::objectValue);
  WalkMembers(object, ThePublishPlan().members,
              [&copy](Json::Value& member, const PublishedSlot& slot) {
                WriteMember(member, slot, copy);
              });
}

}  // namespace tarsel
