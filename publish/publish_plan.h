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

// The one walk of a sequence of names in jsoncpp's key order (the members of
// a Json::Value object, or the keys of a std::map<std::string, ...>, which
// sort alike) beside `slots` of the plan, in one forward pass over both:
//   - on_member(it, slot) for every element `it` of [first, last), in turn,
//     with the slot of its name, or nullptr when no slot names it;
//   - on_missing(slot) for every slot that no element names, just before
//     the first element whose name comes after the slot's (after the last
//     element when none does), so that an element inserted there under the
//     slot's name is not walked.
// `name_of(it)` gives the element's name. A caller that inserts into an
// object or map does so only in on_missing, which keeps `it` and `last`
// valid (std::map's iterators outlive an insertion).
template <class It, class NameOf, class OnMember, class OnMissing>
void WalkBesideSlots(It first, It last, NameOf name_of, const std::vector<PublishedSlot>& slots,
                     OnMember on_member, OnMissing on_missing) {
  std::size_t s = 0;
  for (It it = first; it != last; ++it) {
    const std::string_view name = name_of(it);
    int order = 1;
    while (s < slots.size() &&
           (order = CompareMemberNames(name.data(), name.size(), slots[s].key)) > 0) {
      on_missing(slots[s]);
      ++s;
    }
    if (s < slots.size() && order == 0) {
      on_member(it, &slots[s]);
      ++s;
    } else {
      on_member(it, static_cast<const PublishedSlot*>(nullptr));
    }
  }
  for (; s < slots.size(); ++s) on_missing(slots[s]);
}

// The name of a member of a Json::Value object, for WalkBesideSlots.
struct MemberName {
  template <class JsonIterator>
  std::string_view operator()(const JsonIterator& it) const {
    const char* end = nullptr;
    const char* begin = it.memberName(&end);
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
  }
};

}  // namespace tarsel
