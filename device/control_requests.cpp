#include "device/control_requests.h"

#include <cstring>
#include <stdexcept>

#include <json/reader.h>

namespace tarsel {

static_assert(sizeof(int) == 4, "the control result is handed out as a 4-byte int");

std::uint16_t InputWord(const void* in, int i) {
  std::uint16_t word;
  std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * i, sizeof(word));
  return word;
}

std::optional<RegisterWrite> DecodeWriteRegister(const void* in, int in_len) {
  if (in == nullptr || in_len < 4) return std::nullopt;
  RegisterWrite write;
  write.address = InputWord(in, 0);
  write.values.push_back(InputWord(in, 1));
  return write;
}

std::optional<RegisterWrite> DecodeWriteRegisters(const void* in, int in_len) {
  if (in == nullptr || in_len < 4) return std::nullopt;
  const int count = in_len / 2 - 1;
  RegisterWrite write;
  write.address = InputWord(in, 0);
  write.values.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) write.values.push_back(InputWord(in, i));
  return write;
}

std::string RequestText(const void* in, int in_len) {
  // Checked here rather than left to std::string, so that a negative length
  // fails before any byte is read.
  if (in_len < 0) throw std::length_error("control request: negative input length");
  if (in == nullptr) return std::string();
  return std::string(static_cast<const char*>(in), static_cast<std::size_t>(in_len));
}

bool JsonNestingWithin(const std::string& text, int max_depth) {
  const std::size_t n = text.size();
  int depth = 0;
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      // A string: brackets in it nest nothing. A backslash takes the next
      // byte with it, so an escaped quote does not end the string.
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= n) return true;  // unterminated: the reader refuses it itself
      if (depth == 0) return true;  // the first value is a string
      ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) return true;
      i = end + 2;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      const std::size_t end = text.find_first_of("\r\n", i + 2);
      if (end == std::string::npos) return true;
      i = end + 1;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
      ++i;
    } else if (c == ']' || c == '}') {
      // The first value ends where its outermost container closes; the
      // reader reads no further, so neither does the count.
      if (--depth <= 0) return true;
      ++i;
    } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return true;  // the first value is not a container: nothing nests
    } else {
      ++i;
    }
  }
  return true;
}

bool ParsesAsJson(const std::string& text) {
  // The reader recurses once per level, on whatever stack the host's thread
  // has: deeper text is refused before it is handed over.
  if (!JsonNestingWithin(text, kMaxJsonDepth)) return false;
  Json::Reader reader;
  Json::Value parsed;
  // The reader refuses some texts by throwing rather than by its result,
  // e.g. one nested deeper than its stack limit; that is a text that does
  // not parse too, and must not reach the host.
  try {
    return reader.parse(text, parsed, true);
  } catch (const Json::Exception&) {
    return false;
  }
}

int CopyTextOut(const std::string& text, void* out, int out_len, int& out_written) {
  out_written = static_cast<int>(text.size());
  if (out == nullptr || out_len < 0 || text.size() > static_cast<std::size_t>(out_len)) return -1;
  std::memcpy(out, text.data(), text.size());
  return 0;
}

int StoreAddressOut(const void* address, void* out, int out_len, int& out_written) {
  out_written = static_cast<int>(sizeof(address));
  if (out == nullptr || out_len < static_cast<int>(sizeof(address))) return -1;
  std::memcpy(out, &address, sizeof(address));
  return 0;
}

void StoreControlResultOut(int ctrl_result, void* out, int out_len, int& out_written) {
  if (out == nullptr || out_len < static_cast<int>(sizeof(ctrl_result))) {
    out_written = 0;
    return;
  }
  std::memcpy(out, &ctrl_result, sizeof(ctrl_result));
  out_written = static_cast<int>(sizeof(ctrl_result));
}

}  // namespace tarsel
