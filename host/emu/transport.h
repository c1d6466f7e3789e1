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

// The request as texts name it: "read 60+1", "write 130+1" (one register),
// "write many 6604+3", address and count.
std::string Describe(const ModbusRequest& request);

// The outcome of one exchange. On success `words` holds the answer as the
// host hands it to a device: the registers read, the value written (single
// write), or 16 and the count (multiple write).
struct ModbusAnswer {
  // Why an exchange failed, as far as it tells whether repeating it helps.
  enum class Failure {
    kNone,
    kNoAnswer,     // no well-formed answer came: lost, late, damaged, from another slave
    kRefused,      // an exception answer, or a request that cannot be sent
    kPort,         // the port itself failed or is not open
    kInterrupted,  // the wait was ended from outside (a stop)
  };

  bool ok = false;
  Words words;
  // Why not, when not: the cause alone (e.g. "Connection timed out");
  // Describe() names the request.
  std::string error;
  Failure failure = Failure::kNone;

  static ModbusAnswer Ok(Words words) {
    return ModbusAnswer{true, std::move(words), "", Failure::kNone};
  }
  static ModbusAnswer Fail(std::string error, Failure failure = Failure::kNoAnswer) {
    return ModbusAnswer{false, {}, std::move(error), failure};
  }
};

class ModbusTransport {
 public:
  virtual ~ModbusTransport() = default;
  // Carries out one request and waits for its outcome. Never throws for a
  // failed exchange: that is an answer with ok false.
  virtual ModbusAnswer Exchange(const ModbusRequest& request) = 0;
};

}  // namespace emu
