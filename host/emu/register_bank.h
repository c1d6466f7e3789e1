// An in-memory unit: 65,536 holding registers that answer the host's reads
// and take its writes.
#pragma once

#include <array>
#include <cstdint>

#include "transport.h"

namespace emu {

class RegisterBank : public ModbusTransport {
 public:
  static constexpr int kRegisters = 65536;

  RegisterBank() { regs_.fill(0); }

  std::uint16_t Get(int reg) const { return regs_.at(static_cast<std::size_t>(reg)); }
  void Set(int reg, std::uint16_t value) { regs_.at(static_cast<std::size_t>(reg)) = value; }

  // Reads answer with the registers; a request that reaches past the last
  // register, or asks for no register, fails as an illegal address would.
  // A single write answers with the value written, a multiple write with
  // 16 and the count.
  ModbusAnswer Exchange(const ModbusRequest& request) override;

 private:
  std::array<std::uint16_t, kRegisters> regs_;
};

}  // namespace emu
