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

// Where one key text lies in KeyTexts::bytes.
struct KeySpan {
  std::uint32_t start;
  std::uint32_t length;
};

// FastWriter's texts of the plan's keys, each followed by ':', side by side
// with the plan's slots; built once on the first request for a text.
struct KeyTexts {
  std::string bytes;             // the key texts of the members, one after the other
  std::vector<KeySpan> members;  // member slot i's key text
  // Flag slot i's key text: that of the alarm member of the same name.
  std::vector<KeySpan> flags;
  std::string set_text;    // "告警" as FastWriter quotes it
  std::string clear_text;  // "正常"
};

KeyTexts BuildKeyTexts() {
  const PublishPlan& plan = ThePublishPlan();
  KeyTexts keys;
  keys.members.reserve(plan.members.size());
  keys.flags.reserve(plan.alert_flags.size());
  for (const PublishedSlot& slot : plan.members) {
    const auto start = static_cast<std::uint32_t>(keys.bytes.size());
    keys.bytes += FastWriterText(Json::Value(*slot.name));
    keys.bytes += ':';
    const KeySpan span{start, static_cast<std::uint32_t>(keys.bytes.size()) - start};
    keys.members.push_back(span);
    // Both lists are in name order, so the alarm members meet the flags
    // one by one in the flags' own order.
    if (slot.source == SlotSource::kCellAlarmText) keys.flags.push_back(span);
  }
  keys.bytes.shrink_to_fit();
  keys.set_text = FastWriterText(Json::Value(AlarmStateText(true)));
  keys.clear_text = FastWriterText(Json::Value(AlarmStateText(false)));
  return keys;
}

const KeyTexts& TheKeyTexts() {
  static const KeyTexts keys = BuildKeyTexts();
  return keys;
}

void AppendKey(const std::vector<KeySpan>& spans, std::size_t slot, std::string& text) {
  const KeySpan span = spans[slot];
  text.append(TheKeyTexts().bytes.data() + span.start, span.length);
}

// The quoted form of the string `begin`..`end` when it is one of the two
// alarm texts, else null.
const std::string* QuotedAlarmText(const char* begin, const char* end) {
  const std::string& set = AlarmStateText(true);
  const std::string& clear = AlarmStateText(false);
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length == set.size() && std::memcmp(begin, set.data(), length) == 0) {
    return &TheKeyTexts().set_text;
  }
  if (length == clear.size() && std::memcmp(begin, clear.data(), length) == 0) {
    return &TheKeyTexts().clear_text;
  }
  return nullptr;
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
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      if (const std::string* quoted = QuotedAlarmText(begin, end)) {
        text += *quoted;
        return;
      }
      break;
    }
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
  const std::vector<KeySpan>& spans = top ? TheKeyTexts().members : TheKeyTexts().flags;
  text += '{';
  bool first = true;
  WalkBesideSlots(
      object.begin(), object.end(), MemberName(), slots,
      [&](Json::Value::const_iterator it, const PublishedSlot* slot) {
        if (!first) text += ',';
        first = false;
        if (slot != nullptr) {
          AppendKey(spans, static_cast<std::size_t>(slot - slots.data()), text);
          if (top && slot->source == SlotSource::kAlertArray && it->isObject()) {
            AppendObject(*it, false, text);
          } else {
            AppendValue(*it, text);
          }
        } else {
          // A key of other code.
          const std::string_view name = MemberName()(it);
          text += FastWriterText(Json::Value(name.data(), name.data() + name.size()));
          text += ':';
          AppendValue(*it, text);
        }
      },
      [](const PublishedSlot&) {});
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
