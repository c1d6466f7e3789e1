// The runner's serial line to the unit: the port held for this process
// alone, waits that a stop ends at once, and a port that is opened again
// while it fails.
#pragma once

#include <memory>
#include <string>

#include "emu/serial_transport.h"
#include "emu/transport.h"

namespace runner {

// Exchanges go to the port. A port that fails (it hangs up: a USB adapter
// pulled) is said lost in one line, and every exchange fails at once until
// Mend() has opened it again, which says so in one line too; a port that
// cannot be opened again leaves the exchanges failing with the cause.
class SerialLine : public emu::ModbusTransport {
 public:
  // Opens the port with `settings`, exclusive and interrupted by a stop.
  // On failure returns nullptr and sets *error to one line.
  static std::unique_ptr<SerialLine> Open(emu::SerialSettings settings, std::string* error);

  emu::ModbusAnswer Exchange(const emu::ModbusRequest& request) override;
  // Before a round: closes a port that has failed and opens it again.
  void Mend();

  const std::string& device() const { return settings_.device; }

 private:
  explicit SerialLine(emu::SerialSettings settings) : settings_(std::move(settings)) {}

  emu::SerialSettings settings_;
  std::unique_ptr<emu::SerialTransport> port_;  // null while it cannot be opened
  std::string closed_because_;                  // why port_ is null
  bool lost_ = false;                           // said lost, not yet said back
};

}  // namespace runner
