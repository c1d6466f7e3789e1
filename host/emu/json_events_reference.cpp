// The events line of a host call built with jsoncpp's writer, one value at a
// time: how the log was first written, kept as the reference for the writer
// of json_events.cpp.
#include <cmath>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "json_events.h"

namespace emu {

namespace {

std::string Hex(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

// One JSON value as compact text, non-ASCII characters written as UTF-8.
std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string BufferText(const std::uint8_t* data, std::size_t size) {
  return "{\"length\":" + std::to_string(size) + ",\"hex\":\"" + Hex(data, size) + "\"}";
}

std::string ValueText(const Value& value) {
  if (std::holds_alternative<bool>(value)) return std::get<bool>(value) ? "true" : "false";
  if (std::holds_alternative<long long>(value)) return std::to_string(std::get<long long>(value));
  if (std::holds_alternative<double>(value)) {
    const double d = std::get<double>(value);
    if (std::isnan(d)) return "\"NaN\"";
    if (std::isinf(d)) return d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return Compact(Json::Value(d));
  }
  if (std::holds_alternative<std::string>(value)) {
    const std::string& text = std::get<std::string>(value);
    if (IsValidUtf8(text)) return Compact(Json::Value(text));
    return BufferText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  if (std::holds_alternative<Bytes>(value)) {
    const Bytes& bytes = std::get<Bytes>(value);
    return BufferText(bytes.data(), bytes.size());
  }
  if (std::holds_alternative<Words>(value)) {
    std::string out = "[";
    for (std::uint16_t w : std::get<Words>(value)) {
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
  std::string line = "{\"call\":" + Compact(Json::Value(call.name)) +
                     ",\"device\":" + Compact(Json::Value(device)) + ",\"args\":{";
  bool first = true;
  for (const auto& arg : call.args) {
    if (!first) line += ',';
    first = false;
    line += Compact(Json::Value(arg.first));
    line += ':';
    line += ValueText(arg.second);
  }
  line += "}}";
  return line;
}

}  // namespace emu
