// The emulated host: recording, chosen results, and the delivery of Modbus
// answers through process() without recursion.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/env.h"
#include "emu/link.h"
#include "emu/register_bank.h"
#include "host/host.h"

namespace {

// A device that walks a chain of reads, issuing each from inside
// process_payload, and notes how deep the deliveries nest.
class ChainDevice : public SPModbus {
 public:
  int LoadFromCache(const unsigned char*, int) override { return 0; }
  void RoundDone() override {}
  int process_payload(tab_type, unsigned count) override {
    ++depth;
    max_depth = std::max(max_depth, depth);
    counts.push_back(count);
    answers.push_back(reply_regs);
    if (++step < 5) modbus_read_registers(100 * step, step);
    --depth;
    return 1;
  }
  int step = 0;
  int depth = 0;
  int max_depth = 0;
  std::vector<unsigned> counts;
  std::vector<std::vector<unsigned short>> answers;
};

class EmuHostTest : public ::testing::Test {
 protected:
  emu::RecordingEnv env;
  emu::ScopedEnv scoped{&env};
  emu::RegisterBank bank;
};

TEST_F(EmuHostTest, RequestsFromInsideADeliveryAreServedAfterItReturns) {
  for (int reg = 0; reg < 1000; ++reg) bank.Set(reg, static_cast<std::uint16_t>(reg + 7));
  ChainDevice device;
  emu::AttachTransport(device, &bank);
  device.modbus_read_registers(0, 1);

  EXPECT_EQ(device.step, 5);
  EXPECT_EQ(device.max_depth, 1);
  EXPECT_EQ(device.counts, (std::vector<unsigned>{1, 1, 2, 3, 4}));
  EXPECT_EQ(device.answers[3], (std::vector<unsigned short>{307, 308, 309}));
  EXPECT_EQ(device.reply_regs.size(), 4u);
  auto reads = env.CallsNamed("modbus_read_registers");
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[4].Int("start"), 400);
  EXPECT_EQ(reads[4].Int("count"), 4);
  EXPECT_TRUE(emu::PendingRequests(device).empty());
}

TEST_F(EmuHostTest, ManualServingQueuesAndDeliversOneAtATime) {
  ChainDevice device;
  emu::AttachTransport(device, &bank);
  emu::SetAutoServe(device, false);
  device.modbus_read_registers(0, 1);
  ASSERT_EQ(emu::PendingRequests(device).size(), 1u);
  EXPECT_EQ(emu::ServePending(device, 1), 1u);
  EXPECT_EQ(device.step, 1);
  ASSERT_EQ(emu::PendingRequests(device).size(), 1u);
  EXPECT_EQ(emu::PendingRequests(device).front().address, 100);

  // Any answer can be handed over directly; its size is what reply_regs holds.
  emu::Deliver(device, {9, 8});
  EXPECT_EQ(device.answers.back(), (std::vector<unsigned short>{9, 8}));
  EXPECT_EQ(device.counts.back(), 2u);
}

TEST_F(EmuHostTest, FailedExchangeCallsOnError) {
  ChainDevice device;
  emu::AttachTransport(device, &bank);
  testing::internal::CaptureStdout();
  device.modbus_read_registers(65535, 2);  // past the last register
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
  EXPECT_EQ(device.step, 0);
}

TEST_F(EmuHostTest, RegisterBankAnswersWritesAsTheHostLaysThemOut) {
  emu::ModbusRequest one;
  one.kind = emu::ModbusRequest::Kind::kWriteOne;
  one.address = 40;
  one.count = 1;
  one.values = {500};
  EXPECT_EQ(bank.Exchange(one).words, (emu::Words{500}));
  EXPECT_EQ(bank.Get(40), 500);

  emu::ModbusRequest many;
  many.kind = emu::ModbusRequest::Kind::kWriteMany;
  many.address = 41;
  many.count = 3;
  many.values = {1, 2, 3};
  EXPECT_EQ(bank.Exchange(many).words, (emu::Words{16, 3}));
  EXPECT_EQ(bank.Get(43), 3);
}

TEST_F(EmuHostTest, EnvChoosesResultsAndThrows) {
  ChainDevice device;
  env.SetResult("DoBatchCheckThreshold", 1);
  EXPECT_TRUE(device.DoBatchCheckThreshold({}));
  env.SetHandler([](const emu::HostCall& call) -> std::optional<long long> {
    if (call.name == "CheckThresholdBool" && call.Int("sequence") == 2) {
      throw std::runtime_error("host refused");
    }
    return std::nullopt;
  });
  EXPECT_FALSE(device.CheckThresholdBool(2, "a", "a", "n", "n", true, 1));
  EXPECT_THROW(device.CheckThresholdBool(2, "a", "a", "n", "n", true, 2), std::runtime_error);
  auto calls = env.CallsNamed("CheckThresholdBool");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Int("level"), 2);
  EXPECT_EQ(calls[0].Str("name"), "n");
  EXPECT_TRUE(calls[0].Bool("state"));
}

// A line that fails its first exchanges as it is told, then answers from a
// register bank.
class FlakyLine : public emu::ModbusTransport {
 public:
  emu::ModbusAnswer Exchange(const emu::ModbusRequest& request) override {
    ++exchanges;
    if (failures.empty()) return bank.Exchange(request);
    emu::ModbusAnswer a = failures.front();
    failures.pop_front();
    return a;
  }
  std::deque<emu::ModbusAnswer> failures;
  emu::RegisterBank bank;
  int exchanges = 0;
};

// An exchange that brought no answer is repeated, each repetition passing
// through the Env as modbus_retry; the device hears of the outcome once.
// What repeating cannot mend is not repeated.
TEST_F(EmuHostTest, TheLinkRepeatsAnExchangeThatBroughtNoAnswer) {
  using Failure = emu::ModbusAnswer::Failure;
  const auto Fail = emu::ModbusAnswer::Fail;
  const auto timeout = Fail("Connection timed out", Failure::kNoAnswer);
  const auto crc = Fail("Invalid CRC", Failure::kNoAnswer);
  struct Case {
    const char* name;
    int retries;
    std::vector<emu::ModbusAnswer> failures;
    int exchanges;  // attempts made
    bool answered;  // the device got process(), else on_error()
  };
  const std::vector<Case> cases = {
      {"none asked", 0, {timeout}, 1, false},
      {"mended by the second", 3, {timeout}, 2, true},
      {"mended by the last", 2, {timeout, crc}, 3, true},
      {"never mended", 2, {timeout, crc, timeout}, 3, false},
      {"an exception answer", 3, {Fail("Illegal data address", Failure::kRefused)}, 1, false},
      {"a failed port", 3, {Fail("Input/output error", Failure::kPort)}, 1, false},
      {"a stop", 3, {Fail("interrupted", Failure::kInterrupted)}, 1, false},
  };
  for (const Case& c : cases) {
    env.Clear();
    FlakyLine line;
    line.failures.assign(c.failures.begin(), c.failures.end());
    line.bank.Set(60, 4242);
    ChainDevice device;
    device.step = 4;  // one read, no more
    emu::AttachTransport(device, &line);
    emu::SetRetries(device, c.retries);
    testing::internal::CaptureStdout();
    device.modbus_read_registers(60, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(line.exchanges, c.exchanges) << c.name;
    EXPECT_EQ(device.answers.size(), c.answered ? 1u : 0u) << c.name;
    EXPECT_EQ(out, c.answered ? "" : "SPModbus get error\n") << c.name;
    if (c.answered) {
      EXPECT_EQ(device.answers.back(), (std::vector<unsigned short>{4242})) << c.name;
    }
    // One modbus_retry after each failed attempt that is repeated, naming
    // the request, why the attempt failed and the repetition's number.
    const std::vector<emu::HostCall> calls = env.Calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(c.exchanges)) << c.name;
    EXPECT_EQ(calls[0].name, "modbus_read_registers") << c.name;
    for (int k = 1; k < c.exchanges; ++k) {
      const emu::HostCall& retry = calls[static_cast<std::size_t>(k)];
      EXPECT_EQ(retry.name, "modbus_retry") << c.name;
      EXPECT_EQ(retry.device, static_cast<const VDeviceInterface*>(&device)) << c.name;
      ASSERT_EQ(retry.args.size(), 3u) << c.name;
      EXPECT_EQ(retry.Str("request"), "read 60+1") << c.name;
      EXPECT_EQ(retry.Str("error"), c.failures[static_cast<std::size_t>(k - 1)].error) << c.name;
      EXPECT_EQ(retry.Int("retry"), k) << c.name;
    }
  }
}

}  // namespace
