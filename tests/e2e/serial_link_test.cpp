// The serial transport and the simulated unit tested against each other over
// a pseudo-terminal: libmodbus on both ends, real framing and CRCs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <modbus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/record.h"
#include "emu/env.h"
#include "emu/link.h"
#include "emu/serial_transport.h"
#include "host/host.h"
#include "sim/sim_unit.h"
#include "sim/unit_registers.h"
#include "test_programs.h"

namespace {

using emu::ModbusAnswer;
using emu::ModbusRequest;
using Failure = emu::ModbusAnswer::Failure;
using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

ModbusRequest Read(int address, int count) {
  ModbusRequest r;
  r.kind = ModbusRequest::Kind::kReadHolding;
  r.address = address;
  r.count = count;
  return r;
}

ModbusRequest WriteOne(int address, std::uint16_t value) {
  ModbusRequest r;
  r.kind = ModbusRequest::Kind::kWriteOne;
  r.address = address;
  r.count = 1;
  r.values = {value};
  return r;
}

ModbusRequest WriteMany(int address, emu::Words values) {
  ModbusRequest r;
  r.kind = ModbusRequest::Kind::kWriteMany;
  r.address = address;
  r.count = static_cast<int>(values.size());
  r.values = std::move(values);
  return r;
}

// The 13 reads of a polling round: register 60, the group block, ten cell
// blocks of 125 and the last 20 cell registers.
std::vector<ModbusRequest> RoundReads() {
  std::vector<ModbusRequest> reads = {Read(60, 1), Read(125, 124)};
  for (int k = 0; k < 10; ++k) reads.push_back(Read(6604 + 125 * k, 125));
  reads.push_back(Read(7854, 20));
  return reads;
}

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registers_ = sim::EmptyRegisters();
    sim::GenerateReadings(7, &registers_);
    std::string error;
    unit_ = sim::SimUnit::Start(sim::UnitOptions{}, registers_, &error);
    ASSERT_NE(unit_, nullptr) << error;
    line_ = Open(1, &error);
    ASSERT_NE(line_, nullptr) << error;
  }

  emu::SerialSettings Settings(int slave_id = 1) const {
    emu::SerialSettings s;
    s.device = unit_->path();
    s.slave_id = slave_id;
    s.response_timeout = tarsel_test::Stretched(200);
    s.byte_timeout = tarsel_test::Stretched(50);
    return s;
  }

  std::unique_ptr<emu::SerialTransport> Open(int slave_id, std::string* error) {
    return emu::SerialTransport::Open(Settings(slave_id), error);
  }

  emu::Words UnitWords(int address, int count) const {
    emu::Words words;
    for (int reg = address; reg < address + count; ++reg) words.push_back(unit_->Get(reg));
    return words;
  }

  sim::Registers registers_;
  std::unique_ptr<sim::SimUnit> unit_;
  std::unique_ptr<emu::SerialTransport> line_;
};

TEST_F(SerialLinkTest, ReadsEveryBlockOfARoundInHostByteOrder) {
  unit_->Set(60, 0x1234);  // one word whose two bytes differ
  for (const ModbusRequest& r : RoundReads()) {
    const ModbusAnswer a = line_->Exchange(r);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.words, UnitWords(r.address, r.count)) << r.address;
  }
  EXPECT_EQ(line_->Exchange(Read(60, 1)).words, (emu::Words{0x1234}));
  EXPECT_EQ(unit_->Stats().answered, 14);
}

TEST_F(SerialLinkTest, WritesChangeTheUnitAndAnswerWithTheirEcho) {
  ModbusAnswer a = line_->Exchange(WriteOne(130, 0xBEEF));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.words, (emu::Words{0xBEEF}));
  EXPECT_EQ(unit_->Get(130), 0xBEEF);

  a = line_->Exchange(WriteMany(6604, {11, 22, 33}));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.words, (emu::Words{16, 3}));
  EXPECT_EQ(UnitWords(6604, 3), (emu::Words{11, 22, 33}));

  // The largest write one frame holds.
  a = line_->Exchange(WriteMany(6700, emu::Words(123, 0x5A5A)));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.words, (emu::Words{16, 123}));
  EXPECT_EQ(UnitWords(6700, 123), emu::Words(123, 0x5A5A));
  EXPECT_EQ(line_->Exchange(Read(6700, 123)).words, emu::Words(123, 0x5A5A));
}

TEST_F(SerialLinkTest, RegistersOutsideTheMapGetAnExceptionAnswer) {
  const std::vector<ModbusRequest> outside = {
      Read(61, 1),     Read(59, 2),   Read(60, 2),   Read(124, 1),   Read(248, 2),
      Read(6603, 1),   Read(7854, 21), Read(7874, 1), WriteOne(0, 1), WriteMany(247, {1, 2, 3}),
  };
  for (const ModbusRequest& r : outside) {
    const ModbusAnswer a = line_->Exchange(r);
    EXPECT_FALSE(a.ok) << r.address;
    EXPECT_NE(a.error.find("llegal data address"), std::string::npos) << a.error;
  }
  EXPECT_EQ(unit_->Stats().exceptions, static_cast<long>(outside.size()));
  EXPECT_EQ(unit_->Get(0), 0);
  EXPECT_EQ(unit_->Get(249), 0);
  // The edges of the map are inside it.
  EXPECT_TRUE(line_->Exchange(Read(248, 1)).ok);
  EXPECT_TRUE(line_->Exchange(Read(7873, 1)).ok);
}

TEST_F(SerialLinkTest, ReadsTheLineCannotCarryFailWithoutAnExchange) {
  for (const ModbusRequest& r : {Read(6604, 0), Read(6604, 126), Read(65535, 2), Read(-1, 1)}) {
    EXPECT_FALSE(line_->Exchange(r).ok);
  }
  EXPECT_EQ(unit_->Stats().requests, 0);
}

TEST_F(SerialLinkTest, ADroppedAnswerIsATimeOutAndTheLineRecovers) {
  unit_->SetFaults(1, 0);
  ModbusAnswer a = line_->Exchange(Read(125, 124));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.words.empty());
  EXPECT_NE(a.error.find("timed out"), std::string::npos) << a.error;
  a = line_->Exchange(WriteOne(125, 9));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("timed out"), std::string::npos) << a.error;
  EXPECT_EQ(unit_->Get(125), 9);  // the unit did the write; its answer was lost

  unit_->SetFaults(0, 0);
  a = line_->Exchange(Read(125, 124));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.words, UnitWords(125, 124));
  EXPECT_EQ(unit_->Stats().dropped, 2);
}

TEST_F(SerialLinkTest, EveryCorruptedAnswerFailsAndTheNextExchangeIsClean) {
  // One flipped bit anywhere in the frame, many times over: in the slave
  // address, the function, the byte count, the data or the CRC.
  for (int i = 0; i < 30; ++i) {
    unit_->SetFaults(0, 1);
    const ModbusRequest r = i % 4 == 3 ? WriteOne(60, static_cast<std::uint16_t>(i))
                                       : Read(6604 + 125 * (i % 10), i % 2 == 0 ? 125 : 3);
    const ModbusAnswer bad = line_->Exchange(r);
    EXPECT_FALSE(bad.ok) << i;
    EXPECT_TRUE(bad.words.empty());
    EXPECT_FALSE(bad.error.empty());

    unit_->SetFaults(0, 0);
    const ModbusAnswer good = line_->Exchange(Read(6604, 125));
    ASSERT_TRUE(good.ok) << i << ": " << good.error;
    EXPECT_EQ(good.words, UnitWords(6604, 125));
  }
  EXPECT_EQ(unit_->Stats().corrupted, 30);
}

TEST_F(SerialLinkTest, AnotherSlaveIdGetsNoAnswer) {
  std::string error;
  auto other = Open(2, &error);
  ASSERT_NE(other, nullptr) << error;
  const ModbusAnswer a = other->Exchange(Read(60, 1));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("timed out"), std::string::npos) << a.error;
  EXPECT_EQ(unit_->Stats().requests, 0);
}

TEST_F(SerialLinkTest, OpeningFailsWithOneLineNamingThePort) {
  std::string error;
  emu::SerialSettings s;
  s.device = "/nonexistent/ttyS9";
  EXPECT_EQ(emu::SerialTransport::Open(s, &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/ttyS9"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);

  s.device = unit_->path();
  s.baud_rate = 12345;  // libmodbus would fall back to 9600 in silence
  EXPECT_EQ(emu::SerialTransport::Open(s, &error), nullptr);
  EXPECT_NE(error.find("12345"), std::string::npos) << error;
  s.baud_rate = 9600;
  s.parity = 'X';
  EXPECT_EQ(emu::SerialTransport::Open(s, &error), nullptr);
  EXPECT_NE(error.find("parity"), std::string::npos) << error;
}

// A device that reads the blocks of a round one after the other through the
// host's link, as a polling device does, and keeps every delivery.
class BlockReader : public SPModbus {
 public:
  int LoadFromCache(const unsigned char*, int) override { return 0; }
  void RoundDone() override {}
  int process_payload(tab_type, unsigned count) override {
    answers.push_back(reply_regs);
    counts.push_back(count);
    // The answer lands at its place in the record, as the polling round
    // copies it.
    const ModbusRequest& r = plan[answers.size() - 1];
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + tarsel::RecordOffsetOfRegister(r.address),
                reply_regs.data(), reply_regs.size() * 2);
    if (answers.size() < plan.size()) {
      modbus_read_registers(plan[answers.size()].address, plan[answers.size()].count);
    }
    return 1;
  }
  int on_error() override {
    ++errors;
    return 0;
  }

  std::vector<ModbusRequest> plan = RoundReads();
  std::vector<emu::Words> answers;
  std::vector<unsigned> counts;
  int errors = 0;
  tarsel_q5_Data_t record{};
};

TEST_F(SerialLinkTest, ARoundThroughTheHostLinkRebuildsTheRecordImage) {
  // A record image served by the unit comes back into the same bytes.
  std::vector<std::uint8_t> image(tarsel::kRecordSize);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  sim::Registers registers = sim::EmptyRegisters();
  ASSERT_EQ(sim::LoadRecordImage(image.data(), image.size(), &registers), "");
  for (int reg = 0; reg < sim::kRegisterSpace; ++reg) unit_->Set(reg, registers[reg]);

  emu::RecordingEnv env;
  emu::ScopedEnv scoped(&env);
  BlockReader device;
  emu::AttachTransport(device, line_.get());
  device.modbus_read_registers(60, 1);

  ASSERT_EQ(device.answers.size(), 13u);
  EXPECT_EQ(device.errors, 0);
  EXPECT_EQ(device.counts.back(), 20u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&device.record);
  EXPECT_TRUE(std::equal(bytes + 4, bytes + 2794, image.begin() + 4));
}

TEST_F(SerialLinkTest, AFailedExchangeReachesOnErrorNeverProcessPayload) {
  emu::RecordingEnv env;
  emu::ScopedEnv scoped(&env);
  BlockReader device;
  emu::AttachTransport(device, line_.get());
  emu::SetAutoServe(device, false);
  device.modbus_read_registers(60, 1);
  ASSERT_EQ(emu::ServePending(device, 2), 2u);  // register 60, then the group block
  ASSERT_EQ(device.answers.size(), 2u);

  unit_->SetFaults(1, 0);
  EXPECT_EQ(emu::ServePending(device), 1u);
  unit_->SetFaults(0, 1);
  device.modbus_read_registers(6604, 125);
  EXPECT_EQ(emu::ServePending(device), 1u);
  EXPECT_EQ(device.errors, 2);
  EXPECT_EQ(device.answers.size(), 2u);
  EXPECT_EQ(device.reply_regs, device.answers.back());
}

// A unit whose answer is late, with a time-out of 1 s. The exchange fails
// and drains the line until it has been silent for 1 s; the next request,
// sent in the next whole second as the runner starts its next round, gets
// its own answer, never the late one.
TEST_F(SerialLinkTest, AnAnswerThatComesLateIsNeverTakenForTheNextOne) {
  emu::SerialSettings s = Settings();
  s.response_timeout = milliseconds(1000);
  std::string error;
  auto line = emu::SerialTransport::Open(s, &error);
  ASSERT_NE(line, nullptr) << error;
  for (const int late_ms : {2300, 1500}) {
    unit_->Set(60, 1111);
    unit_->DelayAnswers(milliseconds(late_ms), 1);
    const long requests = unit_->Stats().requests;
    const Steady::time_point start = Steady::now();
    const ModbusAnswer late = line->Exchange(Read(60, 1));
    const auto took = Steady::now() - start;
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.error, "Connection timed out");
    EXPECT_EQ(late.failure, Failure::kNoAnswer);
    // Silent from the time-out on, or from the late answer when it came
    // within the drain.
    EXPECT_GE(took, milliseconds(late_ms < 2000 ? late_ms + 1000 : 2000)) << late_ms;
    unit_->Set(60, 2222);  // the unit's next reading
    std::this_thread::sleep_until(start + std::chrono::ceil<std::chrono::seconds>(took));
    const ModbusAnswer next = line->Exchange(Read(60, 1));
    ASSERT_TRUE(next.ok) << late_ms << ": " << next.error;
    EXPECT_EQ(next.words, (emu::Words{2222})) << late_ms;
    EXPECT_EQ(unit_->Stats().requests, requests + 2);
  }
  EXPECT_EQ(unit_->Stats().delayed, 2);
}

// A stop mid-exchange, with a time-out of 30 s: while the transport waits
// for an answer, and while it drains the line after a damaged one.
TEST_F(SerialLinkTest, AnInterruptEndsAPendingWaitAtOnceAndNothingIsSentAfterIt) {
  struct Case {
    const char* name;
    double drop, corrupt;
  };
  for (const Case& c : {Case{"waiting for the answer", 1, 0}, Case{"draining the line", 0, 1}}) {
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    emu::SerialSettings s = Settings();
    s.response_timeout = milliseconds(30000);
    s.interrupt_fd = stop[0];
    std::string error;
    auto line = emu::SerialTransport::Open(s, &error);
    ASSERT_NE(line, nullptr) << error;
    const long requests = unit_->Stats().requests;
    unit_->SetFaults(c.drop, c.corrupt);
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_EQ(write(stop[1], "", 1), 1);
    });
    const Steady::time_point start = Steady::now();
    const ModbusAnswer a = line->Exchange(Read(60, 1));
    const auto took = Steady::now() - start;
    stopper.join();
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
    if (c.drop > 0) {
      EXPECT_EQ(a.failure, Failure::kInterrupted) << c.name;
      EXPECT_EQ(a.error, "interrupted") << c.name;
    }
    unit_->SetFaults(0, 0);
    const ModbusAnswer after = line->Exchange(Read(60, 1));
    EXPECT_EQ(after.failure, Failure::kInterrupted) << c.name;
    EXPECT_EQ(unit_->Stats().requests, requests + 1) << c.name;
    close(stop[0]);
    close(stop[1]);
  }
}

// The far end of the pseudo-terminal closes, as a pulled USB adapter goes.
TEST_F(SerialLinkTest, APortThatHangsUpFailsEveryExchangeFromThenOn) {
  ASSERT_TRUE(line_->Exchange(Read(60, 1)).ok);
  EXPECT_EQ(line_->port_failure(), "");
  unit_.reset();
  const ModbusAnswer lost = line_->Exchange(Read(60, 1));
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.failure, Failure::kPort);
  EXPECT_EQ(lost.error, "Input/output error");
  EXPECT_EQ(line_->port_failure(), lost.error);
  for (const ModbusRequest& r : {Read(125, 124), WriteOne(130, 1)}) {
    const ModbusAnswer again = line_->Exchange(r);
    EXPECT_EQ(again.failure, Failure::kPort);
    EXPECT_EQ(again.error, lost.error);
  }
}

TEST_F(SerialLinkTest, AnExclusivePortRefusesEveryOtherMasterWhileItsHolderLives) {
  emu::SerialSettings s = Settings();
  s.exclusive = true;
  const std::string in_use = "serial port " + s.device + " is in use by another process";
  std::string error;
  auto first = emu::SerialTransport::Open(s, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(emu::SerialTransport::Open(s, &error), nullptr);
  EXPECT_EQ(error, in_use);
  EXPECT_TRUE(first->Exchange(Read(60, 1)).ok);  // the refusal did not disturb the line
  if (geteuid() == 0) {
    // TIOCEXCL: a program not run as root cannot even open the port.
    ASSERT_EQ(chmod(s.device.c_str(), 0666), 0);
    const pid_t child = fork();
    if (child == 0) {
      if (setuid(65534) != 0) _exit(2);
      const int fd = open(s.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      _exit(fd < 0 && errno == EBUSY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  first.reset();
  auto second = emu::SerialTransport::Open(s, &error);
  ASSERT_NE(second, nullptr) << error;
  second.reset();

  // The kernel drops the lock of a process that is killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    std::string ignored;
    auto held = emu::SerialTransport::Open(s, &ignored);
    if (write(ready[1], held ? "y" : "n", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  EXPECT_EQ(emu::SerialTransport::Open(s, &error), nullptr);
  EXPECT_EQ(error, in_use);
  kill(holder, SIGKILL);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  EXPECT_NE(emu::SerialTransport::Open(s, &error), nullptr) << error;
  close(ready[0]);
  close(ready[1]);
}

// The same through the host's link, round by round: the first read of a
// round is answered 2.3 s late and the round fails; the unit takes its next
// reading, and the next round, in the next whole second, stores that
// reading alone, never register 60 of the one before.
TEST_F(SerialLinkTest, ARoundAfterALateAnswerHoldsOneReadingOnly) {
  emu::SerialSettings s = Settings();
  s.response_timeout = milliseconds(1000);
  std::string error;
  auto line = emu::SerialTransport::Open(s, &error);
  ASSERT_NE(line, nullptr) << error;
  emu::RecordingEnv env;
  emu::ScopedEnv scoped(&env);
  unit_->Set(60, 1111);
  unit_->Set(6604, 1);
  unit_->DelayAnswers(milliseconds(2300), 1);
  const Steady::time_point start = Steady::now();
  {
    BlockReader first;
    emu::AttachTransport(first, line.get());
    first.modbus_read_registers(60, 1);
    EXPECT_EQ(first.errors, 1);
    EXPECT_TRUE(first.answers.empty());
  }
  unit_->Set(60, 2222);  // the next reading
  unit_->Set(6604, 2);
  std::this_thread::sleep_until(
      start + std::chrono::ceil<std::chrono::seconds>(Steady::now() - start));
  BlockReader next;
  emu::AttachTransport(next, line.get());
  next.modbus_read_registers(60, 1);
  ASSERT_EQ(next.answers.size(), 13u);
  EXPECT_EQ(next.errors, 0);
  EXPECT_EQ(next.answers[0], (std::vector<unsigned short>{2222}));
  EXPECT_EQ(next.answers[2][0], 2);
  for (std::size_t i = 0; i < next.plan.size(); ++i) {
    EXPECT_EQ(next.answers[i], UnitWords(next.plan[i].address, next.plan[i].count)) << i;
  }
}

emu::Bytes WithCrc(emu::Bytes frame, bool damaged = false) {
  unsigned crc = 0xFFFF;
  for (std::uint8_t b : frame) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  if (damaged) crc ^= 0x0100;
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// A unit on a pseudo-terminal that answers every request with the same
// bytes: answers that no well-behaved unit gives. A babbling one also sends
// a byte every 50 ms, unasked, as a broken unit or a second master would.
class ScriptedUnit {
 public:
  explicit ScriptedUnit(emu::Bytes answer, bool babbling = false)
      : answer_(std::move(answer)), babbling_(babbling) {
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, &raw, nullptr), 0);
    char name[PATH_MAX];
    EXPECT_EQ(ttyname_r(slave_, name, sizeof(name)), 0);
    path_ = name;
    EXPECT_EQ(pipe(stop_), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedUnit() {
    EXPECT_EQ(write(stop_[1], "", 1), 1);
    thread_.join();
    for (int fd : {master_, slave_, stop_[0], stop_[1]}) close(fd);
  }
  const std::string& path() const { return path_; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    std::uint8_t request[512];
    for (;;) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      const int ready = poll(fds, 2, babbling_ ? 50 : -1);
      if (ready < 0 || fds[1].revents != 0) return;
      if (ready == 0) {
        if (write(master_, "\x55", 1) < 0) return;
        continue;
      }
      std::this_thread::sleep_for(milliseconds(10));  // the whole request
      if (read(master_, request, sizeof(request)) <= 0) return;
      ++requests_;
      if (babbling_ && write(master_, "\x55", 1) < 0) return;  // into the answer
      if (write(master_, answer_.data(), answer_.size()) < 0) return;
    }
  }

  emu::Bytes answer_;
  bool babbling_;
  std::atomic<int> requests_{0};
  int master_ = -1, slave_ = -1, stop_[2] = {-1, -1};
  std::string path_;
  std::thread thread_;
};

// A line that never falls silent: the failed exchange gives up draining it
// after 2 s, and the next one fails without being sent.
TEST(BabblingLineTest, NothingIsSentOnALineThatNeverFallsSilent) {
  ScriptedUnit unit(WithCrc({1, 3, 2, 0x12, 0x34}), true);
  emu::SerialSettings s;
  s.device = unit.path();
  s.response_timeout = milliseconds(200);
  s.byte_timeout = milliseconds(20);
  std::string error;
  auto line = emu::SerialTransport::Open(s, &error);
  ASSERT_NE(line, nullptr) << error;
  const Steady::time_point start = Steady::now();
  const ModbusAnswer first = line->Exchange(Read(60, 1));
  EXPECT_FALSE(first.ok);  // a babbled byte spoils the answer
  EXPECT_GE(Steady::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(unit.requests(), 1);
  const ModbusAnswer next = line->Exchange(Read(60, 1));
  EXPECT_FALSE(next.ok);
  EXPECT_EQ(next.error, "the line did not fall silent for 200 ms");
  EXPECT_EQ(next.failure, Failure::kNoAnswer);
  EXPECT_EQ(unit.requests(), 1);
}

// The transport waits for an answer itself and reads it as libmodbus's own
// read of registers does: the same answers pass, the same fail, with the
// same texts.
TEST(ReadAnswerTest, EveryAnswerPassesOrFailsAsLibmodbusOwnReadDoes) {
  struct Case {
    const char* name;
    int count;
    emu::Bytes answer;
  };
  const std::vector<Case> cases = {
      {"a good answer", 1, WithCrc({1, 3, 2, 0x12, 0x34})},
      {"two registers", 2, WithCrc({1, 3, 4, 0xAB, 0xCD, 0x00, 0x01})},
      {"illegal data address", 1, WithCrc({1, 0x83, 2})},
      {"gateway target", 1, WithCrc({1, 0x83, 11})},
      {"exception code 0", 1, WithCrc({1, 0x83, 0})},
      {"exception code 99", 1, WithCrc({1, 0x83, 99})},
      {"exception of another function", 1, WithCrc({1, 0x84, 2})},
      {"another slave", 1, WithCrc({2, 3, 2, 0x12, 0x34})},
      {"the broadcast address", 1, WithCrc({0, 3, 2, 0x12, 0x34})},
      {"another function", 1, WithCrc({1, 4, 2, 0x12, 0x34})},
      {"two registers for one", 1, WithCrc({1, 3, 4, 1, 2, 3, 4})},
      {"one register for two", 2, WithCrc({1, 3, 2, 1, 2})},
      {"a write's echo", 1, WithCrc({1, 6, 0, 60, 0, 1})},
      {"no registers", 1, WithCrc({1, 3, 0})},
      {"a damaged CRC", 1, WithCrc({1, 3, 2, 0x12, 0x34}, true)},
      {"cut short", 1, {1, 3, 2, 0x12}},
  };
  for (const Case& c : cases) {
    ScriptedUnit unit(c.answer);
    modbus_t* ctx = modbus_new_rtu(unit.path().c_str(), 9600, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, 1);
    ASSERT_EQ(modbus_connect(ctx), 0);
    modbus_set_response_timeout(ctx, 0, 300000);
    modbus_set_byte_timeout(ctx, 0, 50000);
    std::uint16_t words[2] = {};
    const int rc = modbus_read_registers(ctx, 60, c.count, words);
    const std::string expected_error = rc < 0 ? modbus_strerror(errno) : "";
    modbus_close(ctx);
    modbus_free(ctx);

    emu::SerialSettings s;
    s.device = unit.path();
    s.response_timeout = milliseconds(300);
    s.byte_timeout = milliseconds(50);
    std::string error;
    auto line = emu::SerialTransport::Open(s, &error);
    ASSERT_NE(line, nullptr) << error;
    const ModbusAnswer a = line->Exchange(Read(60, c.count));
    EXPECT_EQ(a.ok, rc == c.count) << c.name << ": " << a.error;
    EXPECT_EQ(a.error, expected_error) << c.name;
    if (a.ok) {
      EXPECT_EQ(a.words, emu::Words(words, words + c.count)) << c.name;
    }
  }
}

}  // namespace
