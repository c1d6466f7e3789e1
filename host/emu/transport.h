// What carries the host's Modbus requests to a unit and brings its answers
// back: an in-memory register bank in tests, a serial line in the field.
#pragma once

#include <string>

#include "env.h"

namespace emu {

struct ModbusRequest {
  enum class Kind { kReadHolding, kWriteOne, kWriteMany };
  Kind kind = Kind::kReadHolding;
  int address = 0;  // first register
  int count = 0;    // registers read or written
  Words values;     // the values written (kWriteOne: one value)
};

// The outcome of one exchange. On success `words` holds the answer as the
// host hands it to a device: the registers read, the value written (single
// write), or 16 and the count (multiple write).
struct ModbusAnswer {
  bool ok = false;
  Words words;
  std::string error;

  static ModbusAnswer Ok(Words words) { return ModbusAnswer{true, std::move(words), ""}; }
  static ModbusAnswer Fail(std::string error) { return ModbusAnswer{false, {}, std::move(error)}; }
};

class ModbusTransport {
 public:
  virtual ~ModbusTransport() = default;
  // Carries out one request and waits for its outcome. Never throws for a
  // failed exchange: that is an answer with ok false.
  virtual ModbusAnswer Exchange(const ModbusRequest& request) = 0;
};

}  // namespace emu
