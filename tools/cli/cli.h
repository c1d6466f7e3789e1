// Small helpers shared by the command-line tools: strict number parsing and
// whole-file reading, each reporting failure as one line of text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Parses all of `text` as a decimal integer (or hexadecimal after "0x")
// within [min, max]. Returns false, with *error set, on anything else.
bool ParseInteger(const std::string& text, long long min, long long max, long long* out,
                  std::string* error);

// Parses all of `text` as a decimal fraction within [min, max].
bool ParseFraction(const std::string& text, double min, double max, double* out,
                   std::string* error);

// Reads the whole file at `path`. Returns false, with *error naming the file
// and the cause, when it cannot be read.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>* out, std::string* error);

// `path` made absolute against the current directory (unchanged when it is
// absolute or empty), so that it keeps naming the same file after a chdir.
std::string Absolute(const std::string& path);

}  // namespace cli
