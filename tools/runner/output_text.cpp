/*
 * Formats the runner's console lines: callers build a line from the text forms here and pass it to
 * Say, which does the writing. Nothing is kept between calls.
 */
#include "output_text.h"

#include <algorithm>
#include <ctime>
#include <iostream>

#include "emu/json_events.h"
#include "emu/text_forms.h"

namespace runner {

namespace {

// A single NUL, even at the end, is enough to have the whole output shown as hex.
bool IsPrintableUtf8Text(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = data[i];
    if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') return false;
    if (c == 0x7F) return false;
  }
  return emu::IsValidUtf8(std::string(data, data + size));
}

}  // namespace

void Say(const std::string& line) { std::cout << "runner: " << line << std::endl; }

std::string LocalTime(Clock::time_point t) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string Shown(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kTextShown = 240;
  constexpr std::size_t kHexShown = 64;
  if (IsPrintableUtf8Text(data, size)) {
    // Example: with a three-byte character at offsets 239 to 241, n starts at 240, where a
    // continuation byte sits, and steps back to 239, leaving that character out.
    std::size_t n = std::min(size, kTextShown);
    while (n < size && n > 0 && (data[n] & 0xC0) == 0x80) --n;  // keep characters whole
    std::string text(data, data + n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The test compares n with size, not with the length of text, so stripped line ends alone do
    // not count as a cut.
    return "text \"" + text + (n < size ? "\" ... (" + std::to_string(size) + " bytes)" : "\"");
  }
  return "hex " + emu::HexText(data, std::min(size, kHexShown)) +
         (size > kHexShown ? " ... (" + std::to_string(size) + " bytes)" : "");
}

std::string WordsText(const emu::Words& words) {
  std::string out = "{";
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? "," : "") + std::to_string(words[i]);
  return out + "}";
}

}  // namespace runner
