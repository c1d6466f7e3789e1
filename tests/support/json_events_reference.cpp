/*
 * Turns a recorded host call into one line of JSON with the members call, device and args, in that
 * order. The outer function writes the braces and commas itself and passes each argument to a
 * helper that picks the text by the type the value holds; byte buffers become a length and hex
 * digits. Nothing is kept between calls, and the line carries no newline at its end.
 */
#include "tests/support/json_events_reference.h"

#include <cmath>
#include <string>

#include <json/value.h>

#include "emu/json_events.h"
#include "emu/text_forms.h"

namespace emu {

namespace {

std::string BufferText(const std::uint8_t* data, std::size_t size) {
  return "{\"length\":" + std::to_string(size) + ",\"hex\":\"" + HexText(data, size) + "\"}";
}

std::string ValueText(const Value& value) {
  if (std::holds_alternative<bool>(value)) return std::get<bool>(value) ? "true" : "false";
  if (std::holds_alternative<long long>(value)) return std::to_string(std::get<long long>(value));
  if (std::holds_alternative<double>(value)) {
    const double d = std::get<double>(value);
    // JSON has no number for NaN or the infinities, so they are written as quoted names.
    if (std::isnan(d)) return "\"NaN\"";
    if (std::isinf(d)) return d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return CompactJson(Json::Value(d));
  }
  if (std::holds_alternative<std::string>(value)) {
    const std::string& text = std::get<std::string>(value);
    if (IsValidUtf8(text)) return CompactJson(Json::Value(text));
    // Text that is not valid UTF-8 cannot stand in a JSON string as it is, so its bytes are
    // written like a buffer.
    return BufferText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  if (std::holds_alternative<Bytes>(value)) {
    const Bytes& bytes = std::get<Bytes>(value);
    return BufferText(bytes.data(), bytes.size());
  }
  if (std::holds_alternative<Words>(value)) {
    std::string out = "[";
    for (std::uint16_t w : std::get<Words>(value)) {
      // The opening bracket is one character, so a longer text already holds an element: 1 and 2
      // give [1,2], no words give [].
      if (out.size() > 1) out += ',';
      out += std::to_string(w);
    }
    return out + "]";
  }
  return "null";  // no value
}

}  // namespace

// Assembled by hand so that the members keep their order: jsoncpp writes an
// object's members sorted by name.
std::string JsoncppHostCallJson(const HostCall& call, const std::string& device) {
  std::string line = "{\"call\":" + CompactJson(Json::Value(call.name)) +
                     ",\"device\":" + CompactJson(Json::Value(device)) + ",\"args\":{";
  bool first = true;
  for (const auto& arg : call.args) {
    if (!first) line += ',';
    first = false;
    line += CompactJson(Json::Value(arg.first));
    line += ':';
    line += ValueText(arg.second);
  }
  line += "}}";
  return line;
}

}  // namespace emu
