#include "json_events.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <variant>

#include "text_forms.h"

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

// The length of the well-formed UTF-8 sequence that starts with the byte at
// `p` (not ASCII), or 0 when it is not one.
int Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned c = *p;
  int extra;
  unsigned min;
  unsigned code;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  if (end - p <= extra) return 0;
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return extra + 1;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8 && (Load8(p) & kHighBits) == 0) {
      p += 8;
    } else if (*p < 0x80) {
      ++p;
    } else {
      const int length = Utf8SequenceLength(p, end);
      if (length == 0) return false;
      p += length;
    }
  }
  return true;
}

namespace {

// The writers below write through a pointer into space that the caller has
// made large enough (the bounds), and return the end of what they wrote.

char* Put(char* out, const char* text, std::size_t size) {
  std::memcpy(out, text, size);
  return out + size;
}

template <std::size_t N>
char* Put(char* out, const char (&literal)[N]) {
  return Put(out, literal, N - 1);
}

// The most characters of an integer of type Integer: its digits and a sign.
template <class Integer>
constexpr std::size_t kDigitsBound =
    std::numeric_limits<Integer>::digits10 + 1 + (std::numeric_limits<Integer>::is_signed ? 1 : 0);
constexpr std::size_t kIntegerBound = kDigitsBound<long long>;  // "-9223372036854775808"
constexpr std::size_t kDoubleBound = 32;  // "%.17g" and ".0", or "-Infinity"

// The end given to to_chars is the most that an Integer takes, never more:
// a word of a list has room for its five digits alone, and an end beyond
// the line's buffer would be a pointer past it.
template <class Integer>
char* PutInteger(Integer n, char* out) {
  return std::to_chars(out, out + kDigitsBound<Integer>, n).ptr;
}

// Bytes of a text as a JSON string at most: every byte escaped as \u00xx.
std::size_t StringBound(std::size_t size) { return 6 * size + 2; }

// A byte that a JSON string must escape, escaped as jsoncpp does it.
char* PutEscaped(unsigned char c, char* out) {
  switch (c) {
    case '"': return Put(out, "\\\"");
    case '\\': return Put(out, "\\\\");
    case '\b': return Put(out, "\\b");
    case '\f': return Put(out, "\\f");
    case '\n': return Put(out, "\\n");
    case '\r': return Put(out, "\\r");
    case '\t': return Put(out, "\\t");
    default: return Put(Put(out, "\\u00"), kHexDigits.digits[c], 2);
  }
}

// A JSON string as jsoncpp writes it with emitUTF8: '"', '\\' and the
// control characters escaped (\b \f \n \r \t by name, the others as
// \u00xx), every other byte as it is.
char* PutJsonString(std::string_view text, char* out) {
  *out++ = '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (text.size() - i >= 8 && !AnyToEscape(Load8(bytes + i))) i += 8;
    if (i == text.size()) break;
    const auto c = bytes[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out = Put(out, text.data() + run, i - run);
    run = i + 1;
    out = PutEscaped(c, out);
  }
  out = Put(out, text.data() + run, text.size() - run);
  *out++ = '"';
  return out;
}

// A text as PutJsonString writes it, when it is well-formed UTF-8; nullptr
// when it is not. Checks and writes in one pass.
char* PutUtf8JsonString(std::string_view text, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  *out++ = '"';
  while (p < end) {
    if (end - p >= 8) {
      const std::uint64_t word = Load8(p);
      if ((word & kHighBits) == 0 && !AnyToEscape(word)) {
        std::memcpy(out, p, 8);
        out += 8;
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c >= 0x80) {
      const int length = Utf8SequenceLength(p, end);
      if (length == 0) return nullptr;
      out = Put(out, reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
      p += length;
    } else if (c >= 0x20 && c != '"' && c != '\\') {
      *out++ = static_cast<char>(c);
      ++p;
    } else {
      out = PutEscaped(c, out);
      ++p;
    }
  }
  *out++ = '"';
  return out;
}

// A finite double as jsoncpp writes it: "%.17g", with ".0" added when that
// shows neither a point nor an exponent.
char* PutDouble(double d, char* out) {
  char* const end = std::to_chars(out, out + kDoubleBound, d, std::chars_format::general, 17).ptr;
  if (std::string_view(out, static_cast<std::size_t>(end - out)).find_first_of(".e") !=
      std::string_view::npos) {
    return end;
  }
  return Put(end, ".0");
}

// {"length":N,"hex":"..."}
std::size_t BufferBound(std::size_t size) { return 10 + kIntegerBound + 8 + 2 * size + 2; }

char* PutBuffer(const std::uint8_t* data, std::size_t size, char* out) {
  out = Put(out, "{\"length\":");
  out = PutInteger(size, out);
  out = Put(out, ",\"hex\":\"");
  for (std::size_t i = 0; i < size; ++i, out += 2) std::memcpy(out, kHexDigits.digits[data[i]], 2);
  return Put(out, "\"}");
}

// The most bytes a value takes.
struct ValueBound {
  std::size_t operator()(std::monostate) const { return 4; }
  std::size_t operator()(bool) const { return 5; }
  std::size_t operator()(long long) const { return kIntegerBound; }
  std::size_t operator()(double) const { return kDoubleBound; }
  std::size_t operator()(const std::string& text) const {
    return std::max(StringBound(text.size()), BufferBound(text.size()));
  }
  std::size_t operator()(const Bytes& bytes) const { return BufferBound(bytes.size()); }
  std::size_t operator()(const Words& words) const {
    return (kDigitsBound<Words::value_type> + 1) * words.size() + 2;  // "[", words and ",", "]"
  }
};

struct ValueWriter {
  char* out;
  char* operator()(std::monostate) const { return Put(out, "null"); }
  char* operator()(bool b) const { return b ? Put(out, "true") : Put(out, "false"); }
  char* operator()(long long n) const { return PutInteger(n, out); }
  char* operator()(double d) const {
    if (std::isnan(d)) return Put(out, "\"NaN\"");
    if (std::isinf(d)) return d > 0 ? Put(out, "\"Infinity\"") : Put(out, "\"-Infinity\"");
    return PutDouble(d, out);
  }
  char* operator()(const std::string& text) const {
    if (char* end = PutUtf8JsonString(text, out)) return end;
    return PutBuffer(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out);
  }
  char* operator()(const Bytes& bytes) const { return PutBuffer(bytes.data(), bytes.size(), out); }
  char* operator()(const Words& words) const {
    char* p = out;
    *p++ = '[';
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) *p++ = ',';
      p = PutInteger(words[i], p);
    }
    *p++ = ']';
    return p;
  }
};

}  // namespace

std::string DeviceAddressName(const void* device) {
  char buffer[2 + 2 * sizeof(void*) + 1];
  std::snprintf(buffer, sizeof(buffer), "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(device)));
  return buffer;
}

namespace {

// The most bytes that the line of `call` can take.
std::size_t HostCallJsonBound(const HostCall& call, std::string_view device) {
  std::size_t bound = 8 + StringBound(call.name.size()) + 10 + StringBound(device.size()) + 9 + 2;
  for (const auto& arg : call.args) {
    bound += StringBound(arg.first.size()) + 2 + std::visit(ValueBound{}, arg.second);
  }
  return bound;
}

// The line of `call` written at `out`, which has room for the bound; returns
// its end. Members are written in the order the call has them (jsoncpp would
// sort an object's members by name).
char* WriteHostCallJson(const HostCall& call, std::string_view device, char* out) {
  out = Put(out, "{\"call\":");
  out = PutJsonString(call.name, out);
  out = Put(out, ",\"device\":");
  out = PutJsonString(device, out);
  out = Put(out, ",\"args\":{");
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    if (i > 0) *out++ = ',';
    out = PutJsonString(call.args[i].first, out);
    *out++ = ':';
    out = std::visit(ValueWriter{out}, call.args[i].second);
  }
  return Put(out, "}}");
}

}  // namespace

void AppendHostCallJson(const HostCall& call, std::string_view device, std::string* line) {
  const std::size_t at = line->size();
  line->resize(at + HostCallJsonBound(call, device));
  char* const end = WriteHostCallJson(call, device, &(*line)[at]);
  line->resize(static_cast<std::size_t>(end - line->data()));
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
    auto it = names_.find(call.device);
    const std::string unnamed = it != names_.end() ? std::string() : DeviceAddressName(call.device);
    const std::string_view device = it != names_.end() ? std::string_view(it->second) : unnamed;
    const std::size_t bound = HostCallJsonBound(call, device) + 1;
    if (line_.size() < bound) line_.resize(bound);
    char* end = WriteHostCallJson(call, device, line_.data());
    *end++ = '\n';
    out_.write(line_.data(), end - line_.data());
  }
  if (next_ != nullptr) return next_->OnCall(call);
  return std::nullopt;
}

void JsonEventsEnv::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  out_.flush();
}

}  // namespace emu
