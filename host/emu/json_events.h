// The host calls of a plug-in as a log of JSON lines, one object per call:
//
//   {"call":"SendSP","device":"7","args":{"type":5156,"data":{"length":2801,
//    "hex":"0700..."},"length":2801,"delayed":false}}
//
// "args" holds every argument under its name, in parameter order. Integers
// and truth values are JSON numbers and booleans; floating-point values are
// JSON numbers that read back to the same double, except NaN and the
// infinities, which are the strings "NaN", "Infinity" and "-Infinity"; texts
// are JSON strings of their UTF-8 characters, except a text that is not
// valid UTF-8, which is written as its bytes; byte buffers are objects of
// "length" and lower-case "hex"; register word lists are arrays of numbers.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "env.h"

namespace emu {

// The call as one line of JSON, without the line end. `device` names the
// device the call was made on.
std::string HostCallJson(const HostCall& call, const std::string& device);

// Appends the line of HostCallJson to *line, without the line end.
void AppendHostCallJson(const HostCall& call, std::string_view device, std::string* line);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsValidUtf8(const std::string& text);

// The name of an unnamed device: its address, "0x" and hex digits.
std::string DeviceAddressName(const void* device);

// Writes every call as one line to `out`, then hands it to `next` (when
// given) and returns what that decides. Lines are written to `out` whole,
// one write each, but not flushed: they reach a file when the stream's
// buffer fills and on Flush(). Safe to use from several threads; `out` and
// `next` must outlive the Env.
class JsonEventsEnv : public Env {
 public:
  explicit JsonEventsEnv(std::ostream& out, Env* next = nullptr) : out_(out), next_(next) {}

  // Calls made on `device` carry `name` instead of the device's address.
  void NameDevice(const void* device, std::string name);

  std::optional<long long> OnCall(const HostCall& call) override;

  // Flushes `out`, so that it holds every line written so far.
  void Flush();

 private:
  std::mutex mu_;
  std::ostream& out_;
  Env* next_;
  std::map<const void*, std::string> names_;
  std::vector<char> line_;  // room for the line being written, kept for the next
};

}  // namespace emu
