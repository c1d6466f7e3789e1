// The emulated host's per-device Modbus link state.
#pragma once

#include <deque>

#include "host/spmodbus.h"
#include "link.h"

namespace emu {

struct ModbusLink {
  std::deque<ModbusRequest> queue;
  ModbusTransport* transport = nullptr;
  bool auto_serve = true;
  int retries = 0;  // repetitions of an exchange that brought no answer
  bool delivering = false;  // inside process() or on_error()
};

struct LinkAccess {
  static ModbusLink& Of(SPModbus& device) { return *device.host_link_; }
  static const ModbusLink& Of(const SPModbus& device) { return *device.host_link_; }
  static ModbusLink*& Slot(SPModbus& device) { return device.host_link_; }
};

// Queues `request` on the device's link and answers it at once when the
// link serves automatically and the device is not inside a delivery.
void Enqueue(SPModbus& device, ModbusRequest request);

}  // namespace emu
