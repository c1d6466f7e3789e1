// Small helpers shared by the unit tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emu/env.h"
#include "plugin/tarsel_q5.h"

namespace tarsel_test {

// Collects what is written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string Text() const { return buffer_.str(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(buffer_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

// The record image of a device, as the host receives it.
inline std::vector<std::uint8_t> RecordBytes(const tarsel_q5& device) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&device.data_rec);
  return std::vector<std::uint8_t>(p, p + sizeof(device.data_rec));
}

// A recording host for the lifetime of a test.
class HostTest {
 protected:
  emu::RecordingEnv env;
  emu::ScopedEnv scoped_env{&env};
};

}  // namespace tarsel_test
