/*
 * Passes exchanges to a serial port and recovers it after a failure: Exchange notes the loss, and
 * a later Mend closes the port and opens it again.
 */
#include "serial_line.h"

#include "output_text.h"
#include "stop.h"

namespace runner {

std::unique_ptr<SerialLine> SerialLine::Open(emu::SerialSettings settings, std::string* error) {
  settings.exclusive = true;
  settings.interrupt_fd = StopFd();
  std::unique_ptr<SerialLine> line(new SerialLine(std::move(settings)));
  line->port_ = emu::SerialTransport::Open(line->settings_, error);
  if (!line->port_) return nullptr;
  return line;
}

emu::ModbusAnswer SerialLine::Exchange(const emu::ModbusRequest& request) {
  if (!port_) return emu::ModbusAnswer::Fail(closed_because_, emu::ModbusAnswer::Failure::kPort);
  emu::ModbusAnswer answer = port_->Exchange(request);
  // lost_ keeps the loss to one message, however many exchanges follow before Mend.
  if (!lost_ && !port_->port_failure().empty()) {
    lost_ = true;
    Say("serial port " + settings_.device + " lost: " + port_->port_failure());
  }
  return answer;
}

void SerialLine::Mend() {
  if (!lost_) return;
  port_.reset();  // closed first: its lock and its descriptors go
  std::string error;
  port_ = emu::SerialTransport::Open(settings_, &error);
  // lost_ stays true here, so the next Mend tries again; until one succeeds, Exchange answers with
  // this cause.
  if (!port_) {
    closed_because_ = error;
    return;
  }
  lost_ = false;
  Say("serial port " + settings_.device + " is back");
}

}  // namespace runner
