// The text forms of values that the emulated host records and logs: bytes
// as lower-case hex, a JSON value as compact text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

namespace emu {

// Two lower-case hex digits for every byte value: digits[b] is the text of b.
struct HexDigits {
  char digits[256][2] = {};
  constexpr HexDigits() {
    const char* const kDigits = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      digits[b][0] = kDigits[b >> 4];
      digits[b][1] = kDigits[b & 0x0F];
    }
  }
};
inline constexpr HexDigits kHexDigits{};

// The `size` bytes at `data` as lower-case hex, two digits a byte.
std::string HexText(const std::uint8_t* data, std::size_t size);

// `value` as jsoncpp's StreamWriter writes it without indentation and with
// emitUTF8: one line, no line end, non-ASCII characters as they are.
std::string CompactJson(const Json::Value& value);

}  // namespace emu
