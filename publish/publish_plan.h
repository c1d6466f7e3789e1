// The published object's members in the order jsoncpp keeps them, each with
// the record value it holds: the plan by which a rebuild and the writer of
// the object's text walk the object's members in one ordered pass instead
// of looking every name up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel {

// Where the value of one member comes from.
enum class SlotSource : std::uint8_t {
  kHead,           // head value `index` (0 "环境温度", 1 to 14 the group values)
  kCellValue,      // value `index` (a CellValue) of cell `cell`
  kCellAlarmText,  // alarm text of kind `index` of cell `cell`
  kCellAlarmFlag,  // alarm flag of kind `index` of cell `cell`, inside "AlertArray"
  kAlertArray,     // the object "AlertArray"
  kUpdateTime,     // "更新时间"
};

struct PublishedSlot {
  const std::string* name;  // into PublishedSignalNames(); lives as long as the process
  // The same name in the plan's own copy, where the names lie one after the
  // other in walk order, so that a walk reads them in one sweep.
  std::string_view key;
  SlotSource source;
  std::uint8_t index;  // head index, CellValue or index into cell_alarm_kinds
  std::uint16_t cell;  // 0-based cell number (cells[cell] is cell cell + 1)
};

// Built once by ThePublishPlan(). The slots' keys point into `keys`, so a
// plan can be neither copied nor moved.
struct PublishPlan {
  PublishPlan();
  PublishPlan(const PublishPlan&) = delete;
  PublishPlan& operator=(const PublishPlan&) = delete;

  // The 4,335 members of the object itself, in ascending byte order of
  // their names (a name that begins another comes first): the order of
  // jsoncpp's object members, and so of FastWriter's text.
  std::vector<PublishedSlot> members;
  // The 2,794 flags inside "AlertArray", in the same order.
  std::vector<PublishedSlot> alert_flags;
  // The bytes of the members' keys in walk order (the flags share those of
  // the alarm members).
  std::string keys;
};

// The plan, built once on first use and constant afterwards; safe to call
// from several threads.
const PublishPlan& ThePublishPlan();

// jsoncpp's order of member names: the bytes of `a` (length `a_length`)
// against `b`, unsigned, and a name that begins the other first. Negative,
// zero or positive as for memcmp.
int CompareMemberNames(const char* a, std::size_t a_length, std::string_view b);

}  // namespace tarsel
