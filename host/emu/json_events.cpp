#include "json_events.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <variant>

namespace emu {

namespace {

// Eight bytes at a time, for the plain ASCII runs that make most texts.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t Load8(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  return word;
}

// True when a byte of `word` is below 0x20, '"' or '\\': one that a JSON
// string must escape.
bool AnyToEscape(std::uint64_t word) {
  const auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighBits) != 0; };
  const bool below_space = ((word - 0x20 * kOnes) & ~word & kHighBits) != 0;
  return below_space || has_zero(word ^ ('"' * kOnes)) || has_zero(word ^ ('\\' * kOnes));
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8 && (Load8(p) & kHighBits) == 0) {
      p += 8;
      continue;
    }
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

// Two lower-case hex digits for every byte value.
struct HexTable {
  char digits[256][2] = {};
  constexpr HexTable() {
    const char* const kDigits = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      digits[b][0] = kDigits[b >> 4];
      digits[b][1] = kDigits[b & 0x0F];
    }
  }
};
constexpr HexTable kHex;

template <class Integer>
void AppendInteger(Integer n, std::string* out) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof(text), n).ptr;
  out->append(text, static_cast<std::size_t>(end - text));
}

// A JSON string as jsoncpp writes it with emitUTF8: '"', '\\' and the
// control characters escaped (\b \f \n \r \t by name, the others as
// \u00xx), every other byte as it is.
void AppendJsonString(std::string_view text, std::string* out) {
  out->push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (text.size() - i >= 8 && !AnyToEscape(Load8(bytes + i))) i += 8;
    if (i == text.size()) break;
    const auto c = bytes[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out->append("\\\"", 2); break;
      case '\\': out->append("\\\\", 2); break;
      case '\b': out->append("\\b", 2); break;
      case '\f': out->append("\\f", 2); break;
      case '\n': out->append("\\n", 2); break;
      case '\r': out->append("\\r", 2); break;
      case '\t': out->append("\\t", 2); break;
      default:
        out->append("\\u00", 4);
        out->append(kHex.digits[c], 2);
    }
  }
  out->append(text.data() + run, text.size() - run);
  out->push_back('"');
}

// A finite double as jsoncpp writes it: "%.17g", with ".0" added when that
// shows neither a point nor an exponent.
void AppendDouble(double d, std::string* out) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof(text), d, std::chars_format::general, 17).ptr;
  const std::string_view shown(text, static_cast<std::size_t>(end - text));
  out->append(shown);
  if (shown.find_first_of(".e") == std::string_view::npos) out->append(".0", 2);
}

void AppendBuffer(const std::uint8_t* data, std::size_t size, std::string* out) {
  out->append("{\"length\":", 10);
  AppendInteger(size, out);
  out->append(",\"hex\":\"", 8);
  const std::size_t at = out->size();
  out->resize(at + 2 * size);
  char* hex = &(*out)[at];
  for (std::size_t i = 0; i < size; ++i, hex += 2) std::memcpy(hex, kHex.digits[data[i]], 2);
  out->append("\"}", 2);
}

struct ValueWriter {
  std::string* out;
  void operator()(std::monostate) const { out->append("null", 4); }
  void operator()(bool b) const { b ? out->append("true", 4) : out->append("false", 5); }
  void operator()(long long n) const { AppendInteger(n, out); }
  void operator()(double d) const {
    if (std::isnan(d)) {
      out->append("\"NaN\"", 5);
    } else if (std::isinf(d)) {
      d > 0 ? out->append("\"Infinity\"", 10) : out->append("\"-Infinity\"", 11);
    } else {
      AppendDouble(d, out);
    }
  }
  void operator()(const std::string& text) const {
    if (IsValidUtf8(text)) {
      AppendJsonString(text, out);
    } else {
      AppendBuffer(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out);
    }
  }
  void operator()(const Bytes& bytes) const { AppendBuffer(bytes.data(), bytes.size(), out); }
  void operator()(const Words& words) const {
    out->push_back('[');
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) out->push_back(',');
      AppendInteger(words[i], out);
    }
    out->push_back(']');
  }
};

}  // namespace

std::string DeviceAddressName(const void* device) {
  char buffer[2 + 2 * sizeof(void*) + 1];
  std::snprintf(buffer, sizeof(buffer), "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(device)));
  return buffer;
}

// Members are written in the order the call has them (jsoncpp would sort an
// object's members by name).
void AppendHostCallJson(const HostCall& call, std::string_view device, std::string* line) {
  line->append("{\"call\":", 8);
  AppendJsonString(call.name, line);
  line->append(",\"device\":", 10);
  AppendJsonString(device, line);
  line->append(",\"args\":{", 9);
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    if (i > 0) line->push_back(',');
    AppendJsonString(call.args[i].first, line);
    line->push_back(':');
    std::visit(ValueWriter{line}, call.args[i].second);
  }
  line->append("}}", 2);
}

std::string HostCallJson(const HostCall& call, const std::string& device) {
  std::string line;
  AppendHostCallJson(call, device, &line);
  return line;
}

void JsonEventsEnv::NameDevice(const void* device, std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  names_[device] = std::move(name);
}

std::optional<long long> JsonEventsEnv::OnCall(const HostCall& call) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    line_.clear();
    auto it = names_.find(call.device);
    if (it != names_.end()) {
      AppendHostCallJson(call, it->second, &line_);
    } else {
      AppendHostCallJson(call, DeviceAddressName(call.device), &line_);
    }
    line_.push_back('\n');
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  }
  if (next_ != nullptr) return next_->OnCall(call);
  return std::nullopt;
}

void JsonEventsEnv::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  out_.flush();
}

}  // namespace emu
