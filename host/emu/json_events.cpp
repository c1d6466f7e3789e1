#include "json_events.h"

#include <cmath>
#include <cstdio>

#include <json/value.h>
#include <json/writer.h>

namespace emu {

bool IsValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    int extra;
    unsigned min;
    unsigned code;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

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

std::string DeviceAddressName(const void* device) {
  char buffer[2 + 2 * sizeof(void*) + 1];
  std::snprintf(buffer, sizeof(buffer), "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(device)));
  return buffer;
}

// Assembled by hand so that the members keep their order: jsoncpp writes an
// object's members sorted by name.
std::string HostCallJson(const HostCall& call, const std::string& device) {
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

void JsonEventsEnv::NameDevice(const void* device, std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  names_[device] = std::move(name);
}

std::optional<long long> JsonEventsEnv::OnCall(const HostCall& call) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = names_.find(call.device);
    const std::string device = it != names_.end() ? it->second : DeviceAddressName(call.device);
    out_ << HostCallJson(call, device) << '\n';
    out_.flush();
  }
  if (next_ != nullptr) return next_->OnCall(call);
  return std::nullopt;
}

}  // namespace emu
