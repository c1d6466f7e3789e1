// A Modbus RTU master on a serial line, built on libmodbus: the transport of
// the emulated host in the field, and against the simulated unit on a
// pseudo-terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "transport.h"

struct _modbus;  // libmodbus's context (modbus_t)

namespace emu {

struct SerialSettings {
  std::string device;       // e.g. "/dev/ttyS1"
  int baud_rate = 9600;     // one of the standard line speeds
  char parity = 'N';        // 'N' none, 'E' even, 'O' odd
  int data_bits = 8;        // 5 to 8
  int stop_bits = 1;        // 1 or 2
  int slave_id = 1;         // 1 to 247
  // Longest wait for the first byte of an answer, and between two bytes of
  // one answer.
  std::chrono::milliseconds response_timeout{1000};
  std::chrono::milliseconds byte_timeout{500};
  // A descriptor (not owned) that ends every wait at once while it is
  // readable: the pending exchange fails as interrupted, and none is sent.
  // -1: none.
  int interrupt_fd = -1;
  // Holds the port for this process alone while it is open: an exclusive
  // flock on the device, which every master that asks for it honours, root
  // or not, and which the kernel drops when the process ends however it
  // ends; and TIOCEXCL, so that programs not run as root cannot open the
  // port at all meanwhile. Open fails when another process holds the lock.
  bool exclusive = false;
};

// Empty when `settings` can be used; otherwise what is wrong with them.
std::string CheckSerialSettings(const SerialSettings& settings);

// Register words travel big-endian on the line and reach the host in host
// byte order. Every exchange that does not bring a well-formed answer to the
// request, from the slave asked, with the size the request calls for, fails:
// a time-out, a CRC error, an exception answer, an answer of the wrong size
// or to another request. After a failed exchange nothing more is sent until
// the line has been silent for the response time-out: an answer that comes
// late, or the rest of a broken one, is discarded and never taken for the
// answer of a later request. A line that keeps talking for four response
// time-outs (at least 2 s) fails the exchange that waits for it unsent.
//
// Once the port itself fails (it hangs up, as when a USB adapter is
// pulled), every later exchange fails at once with the cause: only opening
// the port again mends it.
//
// A single write answers {the value the unit echoed}, a multiple write
// {16, the count the unit echoed}; the device compares them itself.
// Not safe for use from several threads at once.
class SerialTransport : public ModbusTransport {
 public:
  // Opens and configures the port. On failure returns nullptr and sets
  // *error to one line naming the port and the cause.
  static std::unique_ptr<SerialTransport> Open(const SerialSettings& settings,
                                               std::string* error);
  ~SerialTransport() override;

  SerialTransport(const SerialTransport&) = delete;
  SerialTransport& operator=(const SerialTransport&) = delete;

  ModbusAnswer Exchange(const ModbusRequest& request) override;

  const SerialSettings& settings() const { return settings_; }
  // Empty while the port works; once it has failed, why.
  const std::string& port_failure() const { return port_failure_; }

 private:
  enum class Wait { kReady, kTimedOut, kInterrupted };

  SerialTransport(const SerialSettings& settings, _modbus* ctx, int lock_fd);
  ModbusAnswer Failed(std::string cause, int error_number);
  bool Settle();
  Wait WaitForLine(std::chrono::milliseconds timeout) const;
  bool Interrupted() const;
  void CheckPort(const std::string& cause, int error_number);

  SerialSettings settings_;
  _modbus* ctx_;
  int lock_fd_;              // holds the flock when exclusive, else -1
  bool unsettled_ = false;   // the line has not been silent since a failure
  std::string port_failure_;
};

// The raw RTU frame (slave address, function, data; no CRC) of a read of
// holding registers.
Bytes EncodeReadRequest(int slave_id, const ModbusRequest& request);

// Reads the answer to a read request from an RTU frame of `length` bytes
// (CRC included and already checked; 0 when libmodbus set aside a frame of
// another slave). Fails as libmodbus's own read does, with its texts: an
// exception answer, a frame of another slave, function or size.
ModbusAnswer DecodeReadAnswer(int slave_id, const ModbusRequest& request,
                              const std::uint8_t* frame, int length);

// The raw RTU frame (slave address, function, data; no CRC) of a single or
// multiple register write. Empty when the request cannot be framed: no
// value, more than 123 values, a count other than the number of values, or
// registers outside 0 to 65535.
Bytes EncodeWriteRequest(int slave_id, const ModbusRequest& request);

// Reads the answer to a write request from an RTU frame of `length` bytes
// (CRC included and already checked). Fails on an exception answer, a frame
// from another slave, of another function, of the wrong size or naming
// another register.
ModbusAnswer DecodeWriteAnswer(int slave_id, const ModbusRequest& request,
                               const std::uint8_t* frame, int length);

}  // namespace emu
