// A simulated battery monitoring unit: a Modbus RTU slave on a
// pseudo-terminal, so that a master can talk to it as to a unit on a serial
// line, with no hardware.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "unit_registers.h"

namespace sim {

struct UnitOptions {
  int slave_id = 1;  // 1 to 247
  // Shares of the answers, 0 to 1, that are lost on the line, and that
  // reach the master with one bit flipped. Drawn from a generator seeded
  // with `fault_seed`, so a run with the same requests meets the same faults.
  double drop_share = 0;
  double corrupt_share = 0;
  std::uint32_t fault_seed = 1;
};

// Empty when the options can be used; otherwise what is wrong with them.
std::string CheckUnitOptions(const UnitOptions& options);

struct UnitStats {
  long requests = 0;    // requests to this unit's slave id
  long answered = 0;    // answers sent intact, exception answers included
  long exceptions = 0;  // exception answers among them
  long dropped = 0;
  long corrupted = 0;
  long delayed = 0;  // answers sent late (DelayAnswers)
};

// The unit serves reads of holding registers (function 3) and writes of one
// (6) or several (16) holding registers, all within its register map (see
// InUnitMap); a write changes the registers it names. A request outside the
// map gets the exception answer "illegal data address", an invalid count
// "illegal data value", another function "illegal function". Requests to
// other slave ids get no answer. A dropped or corrupted answer is one the
// unit acted on (a write is done) but whose frame is lost or damaged on the
// line. Safe to use from several threads.
class SimUnit {
 public:
  // Opens a pseudo-terminal and serves it from a thread of its own until the
  // unit is destroyed. On failure returns nullptr and sets *error.
  static std::unique_ptr<SimUnit> Start(const UnitOptions& options, const Registers& registers,
                                        std::string* error);
  ~SimUnit();

  SimUnit(const SimUnit&) = delete;
  SimUnit& operator=(const SimUnit&) = delete;

  // The path of the pseudo-terminal's slave side, e.g. "/dev/pts/3": the
  // serial device for the master to open.
  const std::string& path() const;

  // A holding register; throws std::out_of_range outside 0 to 65535.
  std::uint16_t Get(int reg) const;
  void Set(int reg, std::uint16_t value);
  // Changes the shares of dropped and corrupted answers from the next answer on.
  void SetFaults(double drop_share, double corrupt_share);
  // The next `count` answers leave the unit `delay` late, as from a unit
  // that is slow to answer: built from the registers when the request came,
  // sent after the delay. The unit reads no request meanwhile.
  void DelayAnswers(std::chrono::milliseconds delay, int count);
  UnitStats Stats() const;

  struct Impl;

 private:
  explicit SimUnit(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
