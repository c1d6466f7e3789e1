// What the runner prints: its lines on standard output and the way it shows
// times, output bytes and register words in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "emu/env.h"
#include "stop.h"

namespace runner {

// Prints "runner: " and `line` on standard output, flushed.
void Say(const std::string& line);

// `t` as local time, "YYYY-MM-DD HH:MM:SS".
std::string LocalTime(Clock::time_point t);

// Output bytes as a reader wants them: `text "..."` when they are printable
// UTF-8 text (cut after 240 bytes, between characters, and without trailing
// line ends), else `hex ...` of the first 64 bytes; a cut output ends with
// its size in bytes.
std::string Shown(const std::uint8_t* data, std::size_t size);

// Register words as "{W,W,...}", in decimal.
std::string WordsText(const emu::Words& words);

}  // namespace runner
