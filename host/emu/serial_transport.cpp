#include "serial_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace emu {

namespace {

constexpr int kFunctionWriteOne = MODBUS_FC_WRITE_SINGLE_REGISTER;     // 6
constexpr int kFunctionWriteMany = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;  // 16
constexpr int kCrcLength = 2;
// The least time the line may keep talking after a failed exchange before
// the transport gives up draining it.
constexpr std::chrono::milliseconds kMaxDrain{2000};

bool StandardBaudRate(int baud) {
  static const int kRates[] = {110,   300,   600,    1200,   2400,   4800,   9600,
                               19200, 38400, 57600,  115200, 230400, 460800, 921600};
  for (int rate : kRates) {
    if (rate == baud) return true;
  }
  return false;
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

// Appends `v` to a frame as a word goes on the line: high byte first.
void PutWord(Bytes& frame, int v) {
  frame.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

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

namespace {

std::string InUse(const std::string& device) {
  return "serial port " + device + " is in use by another process";
}

// The open of a port that another process holds with TIOCEXCL fails with
// EBUSY; other failures are named by their cause.
std::string CannotOpen(const std::string& device, int error_number) {
  if (error_number == EBUSY) return InUse(device);
  return "cannot open serial port " + device + ": " + modbus_strerror(error_number);
}

// Takes the port's lock on a descriptor of its own, before libmodbus opens
// and configures it: a refused second master never touches the settings of
// the line that the first one uses. Returns the descriptor, or -1.
int LockPort(const std::string& device, std::string* error) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = CannotOpen(device, errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    *error = e == EWOULDBLOCK ? InUse(device)
                              : "cannot lock serial port " + device + ": " + std::strerror(e);
    return -1;
  }
  return fd;
}

// Errors of a call on a port that has gone away.
bool PortGone(int error_number) {
  return error_number == EIO || error_number == ENXIO || error_number == ENODEV ||
         error_number == EBADF;
}

}  // namespace

std::unique_ptr<SerialTransport> SerialTransport::Open(const SerialSettings& settings,
                                                       std::string* error) {
  const std::string problem = CheckSerialSettings(settings);
  if (!problem.empty()) {
    *error = "serial port " + settings.device + ": " + problem;
    return nullptr;
  }
  const int lock_fd = settings.exclusive ? LockPort(settings.device, error) : -1;
  if (settings.exclusive && lock_fd < 0) return nullptr;
  modbus_t* ctx = modbus_new_rtu(settings.device.c_str(), settings.baud_rate, settings.parity,
                                 settings.data_bits, settings.stop_bits);
  if (ctx == nullptr) {
    *error = "serial port " + settings.device + ": " + modbus_strerror(errno);
    if (lock_fd >= 0) close(lock_fd);
    return nullptr;
  }
  if (modbus_set_slave(ctx, settings.slave_id) != 0 || modbus_connect(ctx) != 0) {
    *error = CannotOpen(settings.device, errno);
    modbus_free(ctx);
    if (lock_fd >= 0) close(lock_fd);
    return nullptr;
  }
  if (settings.exclusive) ioctl(modbus_get_socket(ctx), TIOCEXCL);
  SetTimeout(ctx, settings.response_timeout, true);
  SetTimeout(ctx, settings.byte_timeout, false);
  return std::unique_ptr<SerialTransport>(new SerialTransport(settings, ctx, lock_fd));
}

SerialTransport::SerialTransport(const SerialSettings& settings, _modbus* ctx, int lock_fd)
    : settings_(settings), ctx_(ctx), lock_fd_(lock_fd) {}

SerialTransport::~SerialTransport() {
  // TIOCEXCL stays with the port while any other process keeps it open.
  if (settings_.exclusive) ioctl(modbus_get_socket(ctx_), TIOCNXCL);
  modbus_close(ctx_);
  modbus_free(ctx_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

ModbusAnswer SerialTransport::Exchange(const ModbusRequest& request) {
  using Failure = ModbusAnswer::Failure;
  const bool read = request.kind == ModbusRequest::Kind::kReadHolding;
  if (read && (request.count < 1 || request.count > MODBUS_MAX_READ_REGISTERS)) {
    return ModbusAnswer::Fail("a read takes 1 to 125 registers", Failure::kRefused);
  }
  if (read && !InRegisterSpace(request.address, request.count)) {
    return ModbusAnswer::Fail("registers outside 0 to 65535", Failure::kRefused);
  }
  const Bytes frame = read ? EncodeReadRequest(settings_.slave_id, request)
                           : EncodeWriteRequest(settings_.slave_id, request);
  if (frame.empty()) return ModbusAnswer::Fail("cannot be sent as one write", Failure::kRefused);
  if (!port_failure_.empty()) return ModbusAnswer::Fail(port_failure_, Failure::kPort);
  if (Interrupted()) return ModbusAnswer::Fail("interrupted", Failure::kInterrupted);
  if (unsettled_ && !Settle()) {
    if (!port_failure_.empty()) return ModbusAnswer::Fail(port_failure_, Failure::kPort);
    if (Interrupted()) return ModbusAnswer::Fail("interrupted", Failure::kInterrupted);
    return ModbusAnswer::Fail("the line did not fall silent for " +
                              std::to_string(settings_.response_timeout.count()) + " ms");
  }
  // Bytes that arrived after an earlier exchange ended belong to no request.
  modbus_flush(ctx_);
  errno = 0;
  if (modbus_send_raw_request(ctx_, frame.data(), static_cast<int>(frame.size())) < 0) {
    const int e = errno;
    return Failed(modbus_strerror(e), e);
  }
  // The wait for the first byte is the transport's own, so that the
  // interrupt can end it; libmodbus reads the answer once it has begun.
  switch (WaitForLine(settings_.response_timeout)) {
    case Wait::kTimedOut:
      return Failed(modbus_strerror(ETIMEDOUT), ETIMEDOUT);
    case Wait::kInterrupted:
      unsettled_ = true;  // the answer may still come
      return ModbusAnswer::Fail("interrupted", Failure::kInterrupted);
    case Wait::kReady:
      break;
  }
  std::uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
  errno = 0;
  const int length = modbus_receive_confirmation(ctx_, answer);
  if (length < 0) {
    const int e = errno;
    return Failed(modbus_strerror(e), e);
  }
  ModbusAnswer decoded = read ? DecodeReadAnswer(settings_.slave_id, request, answer, length)
                              : DecodeWriteAnswer(settings_.slave_id, request, answer, length);
  if (!decoded.ok) {
    const Failure failure = decoded.failure;
    decoded = Failed(decoded.error, 0);
    if (decoded.failure == Failure::kNoAnswer) decoded.failure = failure;
  }
  return decoded;
}

// A failed exchange that reached the line: the port is checked, and the line
// is drained before anything more is sent.
ModbusAnswer SerialTransport::Failed(std::string cause, int error_number) {
  CheckPort(cause, error_number);
  if (port_failure_.empty()) Settle();
  if (!port_failure_.empty()) return ModbusAnswer::Fail(cause, ModbusAnswer::Failure::kPort);
  return ModbusAnswer::Fail(std::move(cause));
}

// A port that hung up says so to poll() from then on.
void SerialTransport::CheckPort(const std::string& cause, int error_number) {
  if (!port_failure_.empty()) return;
  pollfd p{modbus_get_socket(ctx_), 0, 0};
  const bool hung_up = poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  if (hung_up || PortGone(error_number)) port_failure_ = cause;
}

bool SerialTransport::Interrupted() const {
  if (settings_.interrupt_fd < 0) return false;
  pollfd p{settings_.interrupt_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && p.revents != 0;
}

// Waits up to `timeout` for the line to have something to read (or to hang
// up), unless the interrupt becomes readable first.
SerialTransport::Wait SerialTransport::WaitForLine(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{modbus_get_socket(ctx_), POLLIN, 0}, {settings_.interrupt_fd, POLLIN, 0}};
  const nfds_t count = settings_.interrupt_fd >= 0 ? 2 : 1;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = poll(fds, count, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::kReady;  // the read that follows names the cause
    if (count == 2 && fds[1].revents != 0) return Wait::kInterrupted;
    if (fds[0].revents != 0) return Wait::kReady;
    if (ready == 0) return Wait::kTimedOut;
  }
}

// Discards what the line carries until it has been silent for the response
// time-out: by then an answer to the failed request will not come any more.
// Gives up after four response time-outs (at least kMaxDrain), when
// interrupted or when the port fails; the next exchange then settles the
// line first. True once the line is silent.
bool SerialTransport::Settle() {
  using Steady = std::chrono::steady_clock;
  unsettled_ = true;
  const int fd = modbus_get_socket(ctx_);
  const auto quiet = settings_.response_timeout;
  const Steady::time_point limit = Steady::now() + std::max<Steady::duration>(4 * quiet, kMaxDrain);
  Steady::time_point silent_since = Steady::now();
  std::uint8_t sink[256];
  for (;;) {
    const Steady::time_point now = Steady::now();
    if (now - silent_since >= quiet) break;
    if (now >= limit) return false;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::min(silent_since + quiet, limit) - now);
    const Wait w = WaitForLine(wait);
    if (w == Wait::kInterrupted) return false;
    if (w == Wait::kTimedOut) continue;
    const ssize_t n = read(fd, sink, sizeof(sink));
    if (n > 0) {
      silent_since = Steady::now();
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      // End of file or an error: the port has hung up.
      CheckPort(modbus_strerror(n < 0 ? errno : EIO), n < 0 ? errno : EIO);
      if (!port_failure_.empty()) return false;
    }
  }
  modbus_flush(ctx_);
  unsettled_ = false;
  return true;
}

Bytes EncodeReadRequest(int slave_id, const ModbusRequest& request) {
  if (request.count < 1 || request.count > MODBUS_MAX_READ_REGISTERS ||
      !InRegisterSpace(request.address, request.count)) {
    return {};
  }
  Bytes frame = {static_cast<std::uint8_t>(slave_id), MODBUS_FC_READ_HOLDING_REGISTERS};
  PutWord(frame, request.address);
  PutWord(frame, request.count);
  return frame;
}

ModbusAnswer DecodeReadAnswer(int slave_id, const ModbusRequest& request,
                              const std::uint8_t* frame, int length) {
  using Failure = ModbusAnswer::Failure;
  if (length < 2 + kCrcLength || frame[0] != slave_id) {
    return ModbusAnswer::Fail(modbus_strerror(EMBBADSLAVE));
  }
  const int function = frame[1];
  if (function >= 0x80) {
    if (length != 3 + kCrcLength || function - 0x80 != MODBUS_FC_READ_HOLDING_REGISTERS) {
      return ModbusAnswer::Fail(modbus_strerror(EMBBADEXC));
    }
    const int code = frame[2];
    return ModbusAnswer::Fail(
        modbus_strerror(code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC),
        Failure::kRefused);
  }
  if (function != MODBUS_FC_READ_HOLDING_REGISTERS ||
      length != 3 + 2 * request.count + kCrcLength || frame[2] != 2 * request.count) {
    return ModbusAnswer::Fail(modbus_strerror(EMBBADDATA));
  }
  Words words(static_cast<std::size_t>(request.count));
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<std::uint16_t>(Word(frame + 3 + 2 * i));
  }
  return ModbusAnswer::Ok(std::move(words));
}

Bytes EncodeWriteRequest(int slave_id, const ModbusRequest& request) {
  const int n = static_cast<int>(request.values.size());
  if (n < 1 || request.count != n || !InRegisterSpace(request.address, n)) return {};
  Bytes frame = {static_cast<std::uint8_t>(slave_id)};
  if (request.kind == ModbusRequest::Kind::kWriteOne) {
    if (n != 1) return {};
    frame.push_back(kFunctionWriteOne);
    PutWord(frame, request.address);
    PutWord(frame, request.values[0]);
    return frame;
  }
  if (request.kind != ModbusRequest::Kind::kWriteMany || n > MODBUS_MAX_WRITE_REGISTERS) return {};
  frame.push_back(kFunctionWriteMany);
  PutWord(frame, request.address);
  PutWord(frame, n);
  frame.push_back(static_cast<std::uint8_t>(2 * n));
  for (std::uint16_t v : request.values) PutWord(frame, v);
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
                                  modbus_strerror(MODBUS_ENOBASE + frame[2]) + ")",
                              ModbusAnswer::Failure::kRefused);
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
