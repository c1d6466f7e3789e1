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
};

// Empty when `settings` can be used; otherwise what is wrong with them.
std::string CheckSerialSettings(const SerialSettings& settings);

// Register words travel big-endian on the line and reach the host in host
// byte order. Every exchange that does not bring a well-formed answer to the
// request, from the slave asked, with the size the request calls for, fails:
// a time-out, a CRC error, an exception answer, an answer of the wrong size
// or to another request. After a failure the line is drained, so that the
// rest of a broken answer cannot spoil the next exchange.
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

 private:
  SerialTransport(const SerialSettings& settings, _modbus* ctx);
  ModbusAnswer Read(const ModbusRequest& request);
  ModbusAnswer Write(const ModbusRequest& request);
  void DrainLine();

  SerialSettings settings_;
  _modbus* ctx_;
};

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
