/*
 * Formats bytes as hex by table lookup and JSON as compact text; neither function keeps state
 * between calls.
 */
#include "text_forms.h"

#include <json/writer.h>

namespace emu {

std::string HexText(const std::uint8_t* data, std::size_t size) {
  std::string hex(2 * size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Byte 0x3a at index 2 fills positions 4 and 5 with '3' and 'a'.
    hex[2 * i] = kHexDigits.digits[data[i]][0];
    hex[2 * i + 1] = kHexDigits.digits[data[i]][1];
  }
  return hex;
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace emu
