// The serial transport and the simulated unit tested against each other over
// a pseudo-terminal: libmodbus on both ends, real framing and CRCs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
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

  std::unique_ptr<emu::SerialTransport> Open(int slave_id, std::string* error) {
    emu::SerialSettings s;
    s.device = unit_->path();
    s.slave_id = slave_id;
    s.response_timeout = tarsel_test::Stretched(200);
    s.byte_timeout = tarsel_test::Stretched(50);
    return emu::SerialTransport::Open(s, error);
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

}  // namespace
