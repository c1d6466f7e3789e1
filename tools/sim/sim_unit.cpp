#include "sim_unit.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <modbus.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace sim {

namespace {

int Word(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

void CheckRegister(int reg) {
  if (reg < 0 || reg >= kRegisterSpace) {
    throw std::out_of_range("no holding register " + std::to_string(reg));
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The exception a request earns before any register is touched, or 0 when
// the unit serves it. `req` is an RTU frame: slave, function, data.
int ExceptionFor(const std::uint8_t* req, int length) {
  if (length < 4) return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
  const int function = req[1];
  const int address = Word(req + 2);
  switch (function) {
    case MODBUS_FC_READ_HOLDING_REGISTERS: {
      const int count = Word(req + 4);
      if (count < 1 || count > MODBUS_MAX_READ_REGISTERS) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
      return InUnitMap(address, count) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
      return InUnitMap(address, 1) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
      const int count = Word(req + 4);
      if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || req[6] != 2 * count) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
      }
      return InUnitMap(address, count) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    }
    default:
      return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
  }
}

}  // namespace

std::string CheckUnitOptions(const UnitOptions& o) {
  if (o.slave_id < 1 || o.slave_id > 247) return "slave id must be 1 to 247";
  if (!(o.drop_share >= 0 && o.drop_share <= 1)) return "drop share must be 0 to 1";
  if (!(o.corrupt_share >= 0 && o.corrupt_share <= 1)) return "corrupt share must be 0 to 1";
  return "";
}

// The unit receives on the pseudo-terminal's master side with one libmodbus
// context, and lets a second one build every answer into a pipe. Taking the
// finished frame back from the pipe lets the unit drop or damage it the way
// a noisy line would, after libmodbus has framed it and added its CRC.
struct SimUnit::Impl {
  ~Impl() {
    if (thread.joinable()) {
      const std::uint8_t stop = 1;
      WriteAll(stop_w, &stop, 1);
      thread.join();
    }
    if (rx != nullptr) modbus_free(rx);
    if (tx != nullptr) modbus_free(tx);
    if (mapping != nullptr) modbus_mapping_free(mapping);
    CloseFd(master);
    CloseFd(slave);
    CloseFd(stop_r);
    CloseFd(stop_w);
    CloseFd(answer_r);
    CloseFd(answer_w);
  }

  void Serve();
  void DiscardBrokenFrame();
  void Answer(const std::uint8_t* req, int length);
  double Draw() { return static_cast<double>(rng() >> 8) / 16777216.0; }  // [0, 1)

  int master = -1;
  int slave = -1;  // kept open so the master side never sees a hang-up
  int stop_r = -1, stop_w = -1;
  int answer_r = -1, answer_w = -1;
  std::string path;
  modbus_t* rx = nullptr;
  modbus_t* tx = nullptr;

  mutable std::mutex mu;  // guards everything below
  modbus_mapping_t* mapping = nullptr;
  double drop_share = 0;
  double corrupt_share = 0;
  std::chrono::milliseconds delay{0};
  int delayed_answers = 0;  // answers still to send `delay` late
  std::mt19937 rng;
  UnitStats stats;

  std::thread thread;
};

void SimUnit::Impl::Serve() {
  std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {stop_r, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) {
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      continue;
    }
    const int length = modbus_receive(rx, req);
    if (length > 0) {
      Answer(req, length);
    } else if (length < 0) {
      DiscardBrokenFrame();
    }
  }
}

// What follows a frame that could not be read belongs to it: the unit
// waits for the line to fall quiet before it listens for a request again.
void SimUnit::Impl::DiscardBrokenFrame() {
  std::uint8_t sink[256];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, 20);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & POLLIN) == 0) return;
    if (read(master, sink, sizeof(sink)) <= 0) return;
  }
}

void SimUnit::Impl::Answer(const std::uint8_t* req, int length) {
  std::uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
  int size;
  bool drop;
  bool corrupt;
  std::uint32_t pick;
  std::chrono::milliseconds late{0};
  {
    std::lock_guard<std::mutex> lock(mu);
    ++stats.requests;
    // The CRC is not part of what the exception check reads.
    const int exception = ExceptionFor(req, length - 2);
    if (req[0] == MODBUS_BROADCAST_ADDRESS) {
      // A broadcast is carried out when it can be, and never answered.
      if (exception == 0) modbus_reply(tx, req, length, mapping);
      return;
    }
    const int sent = exception != 0 ? modbus_reply_exception(tx, req, static_cast<unsigned>(exception))
                                    : modbus_reply(tx, req, length, mapping);
    size = 0;
    while (size < sent) {
      const ssize_t n = read(answer_r, frame + size, static_cast<std::size_t>(sent - size));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size += static_cast<int>(n);
    }
    if (size <= 0) return;  // a broadcast, or nothing could be framed
    drop = Draw() < drop_share;
    corrupt = Draw() < corrupt_share;
    pick = rng();
    if (drop) {
      ++stats.dropped;
      return;
    }
    if (corrupt) {
      ++stats.corrupted;
    } else {
      ++stats.answered;
      if (exception != 0) ++stats.exceptions;
    }
    if (delayed_answers > 0) {
      --delayed_answers;
      ++stats.delayed;
      late = delay;
    }
  }
  if (late.count() > 0) {
    // The wait ends early only when the unit is being stopped.
    pollfd p{stop_r, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(late.count())) != 0) return;
  }
  if (corrupt) frame[(pick >> 3) % static_cast<std::uint32_t>(size)] ^= static_cast<std::uint8_t>(1u << (pick & 7));
  WriteAll(master, frame, static_cast<std::size_t>(size));
}

std::unique_ptr<SimUnit> SimUnit::Start(const UnitOptions& options, const Registers& registers,
                                        std::string* error) {
  const std::string problem = CheckUnitOptions(options);
  if (!problem.empty()) {
    *error = "simulated unit: " + problem;
    return nullptr;
  }
  if (registers.size() != static_cast<std::size_t>(kRegisterSpace)) {
    *error = "simulated unit: the register image must hold 65536 registers";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  auto fail = [error](const std::string& what) {
    *error = "simulated unit: " + what + ": " + std::strerror(errno);
    return nullptr;
  };

  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&impl->master, &impl->slave, nullptr, &raw, nullptr) != 0) return fail("openpty");
  char name[PATH_MAX];
  if (ttyname_r(impl->slave, name, sizeof(name)) != 0) return fail("ttyname");
  impl->path = name;
  int answer_pipe[2];
  int stop_pipe[2];
  if (pipe2(answer_pipe, O_CLOEXEC) != 0) return fail("pipe");
  impl->answer_r = answer_pipe[0];
  impl->answer_w = answer_pipe[1];
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) return fail("pipe");
  impl->stop_r = stop_pipe[0];
  impl->stop_w = stop_pipe[1];
  fcntl(impl->master, F_SETFD, FD_CLOEXEC);
  fcntl(impl->slave, F_SETFD, FD_CLOEXEC);
  // An answer that could not be framed must not leave the unit waiting on
  // an empty pipe.
  fcntl(impl->answer_r, F_SETFL, fcntl(impl->answer_r, F_GETFL) | O_NONBLOCK);

  impl->mapping = modbus_mapping_new(0, 0, kRegisterSpace, 0);
  impl->rx = modbus_new_rtu(name, 9600, 'N', 8, 1);
  impl->tx = modbus_new_rtu(name, 9600, 'N', 8, 1);
  if (impl->mapping == nullptr || impl->rx == nullptr || impl->tx == nullptr) {
    return fail("libmodbus");
  }
  std::memcpy(impl->mapping->tab_registers, registers.data(), registers.size() * sizeof(std::uint16_t));
  modbus_set_slave(impl->rx, options.slave_id);
  modbus_set_slave(impl->tx, options.slave_id);
  modbus_set_socket(impl->rx, impl->master);
  modbus_set_socket(impl->tx, impl->answer_w);
  impl->drop_share = options.drop_share;
  impl->corrupt_share = options.corrupt_share;
  impl->rng.seed(options.fault_seed);

  Impl* raw_impl = impl.get();
  impl->thread = std::thread([raw_impl] { raw_impl->Serve(); });
  return std::unique_ptr<SimUnit>(new SimUnit(std::move(impl)));
}

SimUnit::SimUnit(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SimUnit::~SimUnit() = default;

const std::string& SimUnit::path() const { return impl_->path; }

std::uint16_t SimUnit::Get(int reg) const {
  CheckRegister(reg);
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->mapping->tab_registers[reg];
}

void SimUnit::Set(int reg, std::uint16_t value) {
  CheckRegister(reg);
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->mapping->tab_registers[reg] = value;
}

void SimUnit::SetFaults(double drop_share, double corrupt_share) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->drop_share = drop_share;
  impl_->corrupt_share = corrupt_share;
}

void SimUnit::DelayAnswers(std::chrono::milliseconds delay, int count) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->delay = delay;
  impl_->delayed_answers = count;
}

UnitStats SimUnit::Stats() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->stats;
}

}  // namespace sim
