#include "publish/compact_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <json/writer.h>

#include "publish/publish_plan.h"
#include "publish/published_object.h"

namespace tarsel {

namespace {

// FastWriter's texts of the plan's keys, each followed by ':', side by side
// with the plan's slots; built once on the first request for a text.
struct KeyTexts {
  std::string bytes;                    // every key text, one after the other
  std::vector<std::uint32_t> members;  // start of member slot i; one more at the end
  std::vector<std::uint32_t> flags;    // the same for the "AlertArray" slots
  std::string set_text;                // "告警" as FastWriter quotes it
  std::string clear_text;              // "正常"
};

void AddKeys(const std::vector<PublishedSlot>& slots, std::string& bytes,
             std::vector<std::uint32_t>& starts) {
  starts.reserve(slots.size() + 1);
  for (const PublishedSlot& slot : slots) {
    starts.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes += FastWriterText(Json::Value(*slot.name));
    bytes += ':';
  }
  starts.push_back(static_cast<std::uint32_t>(bytes.size()));
}

KeyTexts BuildKeyTexts() {
  const PublishPlan& plan = ThePublishPlan();
  KeyTexts keys;
  AddKeys(plan.members, keys.bytes, keys.members);
  AddKeys(plan.alert_flags, keys.bytes, keys.flags);
  keys.bytes.shrink_to_fit();
  keys.set_text = FastWriterText(Json::Value(AlarmStateText(true)));
  keys.clear_text = FastWriterText(Json::Value(AlarmStateText(false)));
  return keys;
}

const KeyTexts& TheKeyTexts() {
  static const KeyTexts keys = BuildKeyTexts();
  return keys;
}

void AppendKey(const std::vector<std::uint32_t>& starts, std::size_t slot, std::string& text) {
  const KeyTexts& keys = TheKeyTexts();
  text.append(keys.bytes, starts[slot], starts[slot + 1] - starts[slot]);
}

bool SameText(const Json::Value& value, const char* expected) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value.getString(&begin, &end)) return false;
  const std::size_t length = std::strlen(expected);
  return static_cast<std::size_t>(end - begin) == length && std::memcmp(begin, expected, length) == 0;
}

template <class Number>
void AppendInteger(Number value, std::string& text) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  text.append(buffer, result.ptr);
}

void AppendObject(const Json::Value& object, bool top, std::string& text);

void AppendValue(const Json::Value& value, std::string& text) {
  switch (value.type()) {
    case Json::nullValue:
      text += "null";
      return;
    case Json::intValue:
      AppendInteger(value.asLargestInt(), text);
      return;
    case Json::uintValue:
      AppendInteger(value.asLargestUInt(), text);
      return;
    case Json::realValue:
      if (std::isfinite(value.asDouble())) {
        AppendFiniteReal(value.asDouble(), text);
        return;
      }
      break;
    case Json::booleanValue:
      text += value.asBool() ? "true" : "false";
      return;
    case Json::stringValue:
      if (SameText(value, AlarmStateText(true))) {
        text += TheKeyTexts().set_text;
        return;
      }
      if (SameText(value, AlarmStateText(false))) {
        text += TheKeyTexts().clear_text;
        return;
      }
      break;
    default:
      break;
  }
  text += FastWriterText(value);
}

// An object whose members are looked for in the plan's slots: the
// object's own (`top`) or those of "AlertArray". Both lists are sorted as
// jsoncpp keeps the members, so one forward walk finds every key text.
void AppendObject(const Json::Value& object, bool top, std::string& text) {
  const PublishPlan& plan = ThePublishPlan();
  const std::vector<PublishedSlot>& slots = top ? plan.members : plan.alert_flags;
  const std::vector<std::uint32_t>& starts = top ? TheKeyTexts().members : TheKeyTexts().flags;
  std::size_t slot = 0;
  text += '{';
  bool first = true;
  for (Json::Value::const_iterator it = object.begin(); it != object.end(); ++it) {
    if (!first) text += ',';
    first = false;
    const char* name_end = nullptr;
    const char* name = it.memberName(&name_end);
    const std::size_t length = static_cast<std::size_t>(name_end - name);
    int order = -1;
    while (slot < slots.size() &&
           (order = CompareMemberNames(name, length, *slots[slot].name)) > 0) {
      ++slot;
    }
    if (slot < slots.size() && order == 0) {
      AppendKey(starts, slot, text);
      if (top && slots[slot].source == SlotSource::kAlertArray && it->isObject()) {
        AppendObject(*it, false, text);
      } else {
        AppendValue(*it, text);
      }
      ++slot;
    } else {
      // A key of other code.
      text += FastWriterText(Json::Value(name, name_end));
      text += ':';
      AppendValue(*it, text);
    }
  }
  text += '}';
}

}  // namespace

std::string FastWriterText(const Json::Value& value) {
  Json::FastWriter writer;
  std::string text = writer.write(value);
  text.pop_back();  // the newline
  return text;
}

void AppendFiniteReal(double value, std::string& text) {
  char buffer[32];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
  const std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
  text.append(buffer, length);
  if (std::memchr(buffer, '.', length) == nullptr && std::memchr(buffer, 'e', length) == nullptr) {
    text += ".0";
  }
}

void WriteCompactText(const Json::Value& value, std::string& text) {
  text.clear();
  if (value.isObject()) {
    AppendObject(value, true, text);
  } else {
    text += FastWriterText(value);
  }
  text += '\n';
}

}  // namespace tarsel
