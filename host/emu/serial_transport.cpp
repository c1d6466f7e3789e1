#include "serial_transport.h"

#include <poll.h>
#include <unistd.h>

#include <modbus.h>

#include <cerrno>
#include <cstring>

namespace emu {

namespace {

constexpr int kFunctionWriteOne = MODBUS_FC_WRITE_SINGLE_REGISTER;     // 6
constexpr int kFunctionWriteMany = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;  // 16
constexpr int kCrcLength = 2;
// The longest the line may keep talking after a failed exchange before the
// transport stops draining it.
constexpr std::chrono::milliseconds kMaxDrain{2000};

bool StandardBaudRate(int baud) {
  static const int kRates[] = {110,   300,   600,    1200,   2400,   4800,   9600,
                               19200, 38400, 57600,  115200, 230400, 460800, 921600};
  for (int rate : kRates) {
    if (rate == baud) return true;
  }
  return false;
}

std::string Describe(const ModbusRequest& request) {
  const char* kind = request.kind == ModbusRequest::Kind::kReadHolding ? "read "
                     : request.kind == ModbusRequest::Kind::kWriteOne  ? "write "
                                                                       : "write many ";
  return kind + std::to_string(request.address) + "+" + std::to_string(request.count);
}

bool InRegisterSpace(int address, int count) {
  return address >= 0 && count >= 0 && address <= 65535 && count <= 65536 - address;
}

void SetTimeout(modbus_t* ctx, std::chrono::milliseconds timeout, bool response) {
  const auto ms = timeout.count();
  const auto sec = static_cast<std::uint32_t>(ms / 1000);
  const auto usec = static_cast<std::uint32_t>((ms % 1000) * 1000);
  if (response) {
    modbus_set_response_timeout(ctx, sec, usec);
  } else {
    modbus_set_byte_timeout(ctx, sec, usec);
  }
}

int Word(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

}  // namespace

std::string CheckSerialSettings(const SerialSettings& s) {
  if (s.device.empty()) return "no serial device given";
  if (!StandardBaudRate(s.baud_rate)) {
    return "baud rate " + std::to_string(s.baud_rate) + " is not a standard line speed";
  }
  if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O') {
    return "parity must be N, E or O";
  }
  if (s.data_bits < 5 || s.data_bits > 8) return "data bits must be 5 to 8";
  if (s.stop_bits != 1 && s.stop_bits != 2) return "stop bits must be 1 or 2";
  if (s.slave_id < 1 || s.slave_id > 247) return "slave id must be 1 to 247";
  if (s.response_timeout.count() < 1 || s.response_timeout.count() > 600000) {
    return "response timeout must be 1 ms to 600 s";
  }
  if (s.byte_timeout.count() < 1 || s.byte_timeout.count() > 600000) {
    return "byte timeout must be 1 ms to 600 s";
  }
  return "";
}

std::unique_ptr<SerialTransport> SerialTransport::Open(const SerialSettings& settings,
                                                       std::string* error) {
  const std::string problem = CheckSerialSettings(settings);
  if (!problem.empty()) {
    *error = "serial port " + settings.device + ": " + problem;
    return nullptr;
  }
  modbus_t* ctx = modbus_new_rtu(settings.device.c_str(), settings.baud_rate, settings.parity,
                                 settings.data_bits, settings.stop_bits);
  if (ctx == nullptr) {
    *error = "serial port " + settings.device + ": " + modbus_strerror(errno);
    return nullptr;
  }
  if (modbus_set_slave(ctx, settings.slave_id) != 0 || modbus_connect(ctx) != 0) {
    *error = "cannot open serial port " + settings.device + ": " + modbus_strerror(errno);
    modbus_free(ctx);
    return nullptr;
  }
  SetTimeout(ctx, settings.response_timeout, true);
  SetTimeout(ctx, settings.byte_timeout, false);
  return std::unique_ptr<SerialTransport>(new SerialTransport(settings, ctx));
}

SerialTransport::SerialTransport(const SerialSettings& settings, _modbus* ctx)
    : settings_(settings), ctx_(ctx) {}

SerialTransport::~SerialTransport() {
  modbus_close(ctx_);
  modbus_free(ctx_);
}

ModbusAnswer SerialTransport::Exchange(const ModbusRequest& request) {
  if (request.kind == ModbusRequest::Kind::kReadHolding) return Read(request);
  return Write(request);
}

ModbusAnswer SerialTransport::Read(const ModbusRequest& request) {
  const std::string what = Describe(request);
  if (request.count < 1 || request.count > MODBUS_MAX_READ_REGISTERS) {
    return ModbusAnswer::Fail(what + ": a read takes 1 to 125 registers");
  }
  if (!InRegisterSpace(request.address, request.count)) {
    return ModbusAnswer::Fail(what + ": registers outside 0 to 65535");
  }
  // Bytes that arrived after an earlier exchange ended belong to no request.
  modbus_flush(ctx_);
  Words words(static_cast<std::size_t>(request.count));
  errno = 0;
  const int rc = modbus_read_registers(ctx_, request.address, request.count, words.data());
  if (rc != request.count) {
    const std::string cause = rc < 0 ? modbus_strerror(errno)
                                     : "answer of " + std::to_string(rc) + " registers";
    DrainLine();
    return ModbusAnswer::Fail(what + ": " + cause);
  }
  return ModbusAnswer::Ok(std::move(words));
}

ModbusAnswer SerialTransport::Write(const ModbusRequest& request) {
  const std::string what = Describe(request);
  const Bytes frame = EncodeWriteRequest(settings_.slave_id, request);
  if (frame.empty()) return ModbusAnswer::Fail(what + ": cannot be sent as one write");
  modbus_flush(ctx_);
  if (modbus_send_raw_request(ctx_, frame.data(), static_cast<int>(frame.size())) < 0) {
    const std::string cause = modbus_strerror(errno);
    DrainLine();
    return ModbusAnswer::Fail(what + ": " + cause);
  }
  std::uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
  errno = 0;
  const int length = modbus_receive_confirmation(ctx_, answer);
  if (length < 0) {
    const std::string cause = modbus_strerror(errno);
    DrainLine();
    return ModbusAnswer::Fail(what + ": " + cause);
  }
  ModbusAnswer decoded = DecodeWriteAnswer(settings_.slave_id, request, answer, length);
  if (!decoded.ok) {
    DrainLine();
    decoded.error = what + ": " + decoded.error;
  }
  return decoded;
}

// Discards what the line still carries until it has been quiet for one
// byte time-out, so that the tail of a broken answer is not taken as the
// start of the next one.
void SerialTransport::DrainLine() {
  const int fd = modbus_get_socket(ctx_);
  if (fd < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kMaxDrain;
  const int quiet_ms = static_cast<int>(settings_.byte_timeout.count());
  std::uint8_t sink[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, quiet_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & POLLIN) == 0) break;
    if (read(fd, sink, sizeof(sink)) <= 0) break;
  }
  modbus_flush(ctx_);
}

Bytes EncodeWriteRequest(int slave_id, const ModbusRequest& request) {
  const int n = static_cast<int>(request.values.size());
  if (n < 1 || request.count != n || !InRegisterSpace(request.address, n)) return {};
  Bytes frame = {static_cast<std::uint8_t>(slave_id)};
  auto put16 = [&frame](int v) {
    frame.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(v & 0xFF));
  };
  if (request.kind == ModbusRequest::Kind::kWriteOne) {
    if (n != 1) return {};
    frame.push_back(kFunctionWriteOne);
    put16(request.address);
    put16(request.values[0]);
    return frame;
  }
  if (request.kind != ModbusRequest::Kind::kWriteMany || n > MODBUS_MAX_WRITE_REGISTERS) return {};
  frame.push_back(kFunctionWriteMany);
  put16(request.address);
  put16(n);
  frame.push_back(static_cast<std::uint8_t>(2 * n));
  for (std::uint16_t v : request.values) put16(v);
  return frame;
}

ModbusAnswer DecodeWriteAnswer(int slave_id, const ModbusRequest& request,
                               const std::uint8_t* frame, int length) {
  const int function =
      request.kind == ModbusRequest::Kind::kWriteOne ? kFunctionWriteOne : kFunctionWriteMany;
  if (length < 2 + kCrcLength) return ModbusAnswer::Fail("no answer from the slave asked");
  if (frame[0] != slave_id) {
    return ModbusAnswer::Fail("answer from slave " + std::to_string(frame[0]));
  }
  if (frame[1] == (function | 0x80)) {
    if (length != 3 + kCrcLength) return ModbusAnswer::Fail("malformed exception answer");
    return ModbusAnswer::Fail(std::string("exception ") + std::to_string(frame[2]) + " (" +
                              modbus_strerror(MODBUS_ENOBASE + frame[2]) + ")");
  }
  if (frame[1] != function) {
    return ModbusAnswer::Fail("answer of function " + std::to_string(frame[1]));
  }
  if (length != 6 + kCrcLength) {
    return ModbusAnswer::Fail("answer of " + std::to_string(length) + " bytes");
  }
  if (Word(frame + 2) != request.address) {
    return ModbusAnswer::Fail("answer names register " + std::to_string(Word(frame + 2)));
  }
  const auto echoed = static_cast<std::uint16_t>(Word(frame + 4));
  if (function == kFunctionWriteOne) return ModbusAnswer::Ok({echoed});
  return ModbusAnswer::Ok({static_cast<std::uint16_t>(kFunctionWriteMany), echoed});
}

}  // namespace emu
