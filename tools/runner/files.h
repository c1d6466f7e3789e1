// The runner's files: the inputs it reads at start and the outputs it
// keeps in place while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <json/value.h>

namespace runner {

// The setting object in the JSON file at `path` (strict JSON, an object);
// an empty object when `path` is empty. Throws StartError naming the file
// and what is wrong.
Json::Value ReadSetting(const std::string& path);

// The bytes of the file at `path`, none when `path` is empty. Throws
// StartError, its text starting with `what`, when it cannot be read.
std::vector<std::uint8_t> ReadInput(const std::string& what, const std::string& path);

// Opens the history file at `path` in *out for appending (nothing when
// `path` is empty). History is kept across runs: new records go after the
// old ones, which must be whole records. Throws StartError when the file is
// not a regular file, does not hold whole records or cannot be opened.
void OpenHistory(const std::string& path, std::ofstream* out);

// Replaces `path` with `size` bytes at `data` in one step, so a reader never
// sees half of it. Returns false, with *error set to one line, when it
// cannot.
bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                    std::string* error);

// Makes the output directory `dir` unless it exists. Throws StartError when
// it cannot be made or is not a directory.
void MakeOutDir(const std::string& dir);

}  // namespace runner
