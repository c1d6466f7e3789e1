/*
 * Serves Modbus requests straight from an array of registers, with no line or delay. Exchange()
 * checks the whole request before touching the array, so a refused write changes nothing.
 */
#include "register_bank.h"

namespace emu {

namespace {

bool InRange(int address, int count) {
  // Subtracting from the size avoids the overflow that address + count could have. Address 65535
  // passes with count 1 (limit 65535) and fails with count 2 (limit 65534).
  return address >= 0 && count > 0 && address <= RegisterBank::kRegisters - count;
}

// The bank answers what it cannot serve as a unit does: with an exception.
ModbusAnswer Refused(const char* why) {
  return ModbusAnswer::Fail(why, ModbusAnswer::Failure::kRefused);
}

}  // namespace

ModbusAnswer RegisterBank::Exchange(const ModbusRequest& request) {
  switch (request.kind) {
    case ModbusRequest::Kind::kReadHolding: {
      if (!InRange(request.address, request.count)) return Refused("illegal data address");
      Words words(regs_.begin() + request.address, regs_.begin() + request.address + request.count);
      return ModbusAnswer::Ok(std::move(words));
    }
    case ModbusRequest::Kind::kWriteOne: {
      if (!InRange(request.address, 1) || request.values.size() != 1) {
        return Refused("illegal data address");
      }
      regs_[static_cast<std::size_t>(request.address)] = request.values[0];
      return ModbusAnswer::Ok({request.values[0]});
    }
    case ModbusRequest::Kind::kWriteMany: {
      // The count must match the values supplied, or the loop below would read past their end.
      if (!InRange(request.address, request.count) ||
          request.values.size() != static_cast<std::size_t>(request.count)) {
        return Refused("illegal data address");
      }
      for (int i = 0; i < request.count; ++i) {
        regs_[static_cast<std::size_t>(request.address + i)] = request.values[static_cast<std::size_t>(i)];
      }
      return ModbusAnswer::Ok({16, static_cast<std::uint16_t>(request.count)});
    }
  }
  // Reached only when kind holds none of the values handled above.
  return Refused("unknown request");
}

}  // namespace emu
