// Runs tarsel_runner on the simulated unit in a directory of its own and
// reads back what it left: its output, the events log, the history file and
// the published text. Also builds the record image the unit serves, so that
// a test knows every register word exactly.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "tests/support/dir_names.h"
#include "test_programs.h"

namespace tarsel_e2e {

constexpr std::size_t kRecordSize = 2801;
constexpr int kCells = 254;

// Record layout, as handed to the host and stored as history.
constexpr std::size_t kAmbientOffset = 4;
constexpr std::size_t kGroupOffset = 6;
constexpr std::size_t kCellsOffset = 254;
constexpr std::size_t kUpdateTimeOffset = 2794;
enum CellWord { kResistance = 0, kTemperature = 1, kVoltage = 2, kSoh = 3, kStatus = 4 };

inline std::size_t CellWordOffset(int cell, int word) {
  return kCellsOffset + 10 * static_cast<std::size_t>(cell - 1) + 2 * static_cast<std::size_t>(word);
}

// A 16-bit word of a record image, in host byte order.
inline std::uint16_t WordAt(const std::string& image, std::size_t offset) {
  std::uint16_t w;
  std::memcpy(&w, image.data() + offset, sizeof(w));
  return w;
}
inline void PutWord(std::string* image, std::size_t offset, std::uint16_t w) {
  std::memcpy(&(*image)[offset], &w, sizeof(w));
}

struct UpdateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

inline UpdateTime UpdateTimeOf(const std::string& record) {
  UpdateTime t;
  t.year = WordAt(record, kUpdateTimeOffset);
  const auto byte = [&record](std::size_t i) {
    return static_cast<int>(static_cast<std::uint8_t>(record[kUpdateTimeOffset + i]));
  };
  t.month = byte(2);
  t.day = byte(3);
  t.hour = byte(4);
  t.minute = byte(5);
  t.second = byte(6);
  return t;
}

// One host call of the events log.
struct Call {
  std::string name;
  Json::Value args;
};

// The bytes of a buffer argument ({"length":N,"hex":"..."}).
inline std::string BufferBytes(const Json::Value& buffer) {
  const std::string hex = buffer["hex"].asString();
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline bool ParseStrictJson(const std::string& text, Json::Value* out, std::string* errors) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), out, errors);
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A fresh directory per test, holding the unit's record image, the
// setting file, the device's working directory (work/, with its ini/) and
// the runner's outputs (out/).
class RunnerHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarsel_e2e_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(Path("work"));
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "the runner's files are kept in " << dir_ << "\n";
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes `text` to `name` under the test's directory, making the
  // directories on the way.
  void Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path p(Path(name));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << name;
  }

  static std::string Quote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  // The shell words that start the runner: its path, after the build's
  // emulator when there is one.
  static std::string RunnerCommand() {
    std::string command;
    for (const std::string& word : tarsel_test::Emulator()) command += Quote(word) + " ";
    return command + Quote(TARSEL_RUNNER_PATH);
  }

  // Runs the runner with `args`, standard output and error to files.
  Outcome Run(const std::vector<std::string>& args) const {
    std::string command = RunnerCommand();
    for (const auto& a : args) command += " " + Quote(a);
    command += " >" + Quote(Path("stdout")) + " 2>" + Quote(Path("stderr")) + " </dev/null";
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = Slurp(Path("stdout"));
    o.err = Slurp(Path("stderr"));
    return o;
  }

  // The events log: every line one JSON object naming a call of device
  // `device`, with an object of arguments.
  std::vector<Call> Events(const std::string& device) const {
    std::vector<Call> calls;
    std::istringstream lines(Slurp(Path("out/events.jsonl")));
    for (std::string line; std::getline(lines, line);) {
      Json::Value call;
      std::string errors;
      if (!ParseStrictJson(line, &call, &errors)) {
        ADD_FAILURE() << "events line is not JSON: " << errors << "\n" << line;
        continue;
      }
      EXPECT_TRUE(call.isObject() && call["call"].isString() && call["args"].isObject()) << line;
      EXPECT_EQ(call["device"].asString(), device) << line;
      calls.push_back({call["call"].asString(), call["args"]});
    }
    return calls;
  }

  // The names in the directory `name` under the test's directory, sorted.
  std::vector<std::string> Names(const std::string& name) const {
    return tarsel_test::SortedNames(Path(name));
  }

  // The history file, cut into records.
  std::vector<std::string> History() const {
    const std::string bytes = Slurp(Path("out/history.bin"));
    EXPECT_EQ(bytes.size() % kRecordSize, 0u);
    std::vector<std::string> records;
    for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
      records.push_back(bytes.substr(at, kRecordSize));
    }
    return records;
  }

  std::string dir_;
};

}  // namespace tarsel_e2e
