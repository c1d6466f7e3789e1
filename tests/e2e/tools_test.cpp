// The parts of the runner and of the simulated unit that need no line: the
// verdict on a round, control request arguments, the unit's register map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/record.h"
#include "runner/options.h"
#include "runner/round_watch.h"
#include "sim/unit_registers.h"

namespace {

using runner::Exchange;

// Leaves kind and values at their defaults. The verdicts below print a request as address+count,
// such as 6604+125.
emu::ModbusRequest Read(int address, int count) {
  emu::ModbusRequest r;
  r.address = address;
  r.count = count;
  return r;
}

// A round that passes: 1 + 1 + 10 + 1 = 13 reads, each answered with no error text. The cell
// blocks run on without a gap, 6604 + 10 * 125 = 7854, where the last 20 registers start. Tests
// spoil a copy of it.
std::vector<Exchange> FullRound() {
  std::vector<Exchange> reads = {{Read(60, 1), true, "", {}}, {Read(125, 124), true, "", {}}};
  for (int k = 0; k < 10; ++k) reads.push_back({Read(6604 + 125 * k, 125), true, "", {}});
  reads.push_back({Read(7854, 20), true, "", {}});
  return reads;
}

TEST(JudgeRoundTest, SuccessNeedsThirteenAnsweredReadsAndHistory) {
  EXPECT_TRUE(runner::JudgeRound(FullRound(), 1).ok);
  EXPECT_EQ(runner::JudgeRound(FullRound(), 0).text, "no history saved");
  EXPECT_EQ(runner::JudgeRound({}, 1).text, "no read request");

  std::vector<Exchange> failed = FullRound();
  // Index 2 is the first cell block, after register 60 and the group block.
  failed[2].answered = false;
  failed[2].error = "Connection timed out";
  EXPECT_EQ(runner::JudgeRound(failed, 1).text, "read 6604+125: Connection timed out");

  std::vector<Exchange> unserved = FullRound();
  // The error stays empty here, so the verdict has to supply its own "not answered".
  unserved.back().answered = false;
  EXPECT_EQ(runner::JudgeRound(unserved, 1).text, "read 7854+20: not answered");

  const std::vector<Exchange> full = FullRound();
  // All five reads are answered and history is saved, so the count alone fails the round.
  const std::vector<Exchange> short_round(full.begin(), full.begin() + 5);
  EXPECT_EQ(runner::JudgeRound(short_round, 1).text, "only 5 read requests");

  // Only the last 13 count: a restart after a failure may still succeed.
  std::vector<Exchange> restarted = {{Read(60, 1), false, "Connection timed out", {}}};
  // Makes 14 entries, which pushes the failed read out of the last 13.
  for (const Exchange& e : FullRound()) restarted.push_back(e);
  EXPECT_TRUE(runner::JudgeRound(restarted, 1).ok);
}

TEST(ControlRequestTest, CodeSizeAndInput) {
  runner::ControlRequest r;
  // The same r is parsed into again and again, so each success must replace the input of the one
  // before.
  ASSERT_EQ(runner::ParseControlRequest("801", &r), "");
  EXPECT_EQ(r.code, 801);
  EXPECT_EQ(r.out_size, 4096);
  EXPECT_TRUE(r.input.empty());

  ASSERT_EQ(runner::ParseControlRequest("206/16=words:125,0x1234", &r), "");
  EXPECT_EQ(r.out_size, 16);
  const std::uint16_t words[2] = {125, 0x1234};  // host byte order
  EXPECT_EQ(r.input, std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(words),
                                               reinterpret_cast<const std::uint8_t*>(words) + 4));

  // The text holds ':', '=' and '/' itself; only the separators in front of it may split the
  // argument.
  ASSERT_EQ(runner::ParseControlRequest("310=text:{\"signal_id\":\"a=b/c\"}", &r), "");
  EXPECT_EQ(std::string(r.input.begin(), r.input.end()), "{\"signal_id\":\"a=b/c\"}");
  ASSERT_EQ(runner::ParseControlRequest("5/0=hex:00fF", &r), "");
  EXPECT_EQ(r.input, (std::vector<std::uint8_t>{0x00, 0xFF}));

  // Among these are 65536, one more than a 16-bit word holds, an empty word list and an odd number
  // of hex digits.
  for (const char* bad : {"", "x", "801/", "801/-1", "206=words:65536", "206=words:", "5=hex:abc",
                          "5=hex:zz", "5=raw:1"}) {
    EXPECT_NE(runner::ParseControlRequest(bad, &r), "") << bad;
  }
}

TEST(UnitRegistersTest, TheMapHasThreeRanges) {
  struct Case {
    int first, count;
    bool inside;
  };
  // A range is inside only if all of it lies in one block: 125+124 ends at 248, 6604+1270 at 7873.
  // A count of 0 is outside even at a valid address.
  const Case cases[] = {{60, 1, true},     {59, 1, false},    {60, 2, false},  {125, 124, true},
                        {125, 125, false}, {248, 1, true},    {249, 1, false}, {6604, 125, true},
                        {6604, 1270, true}, {7854, 20, true}, {7854, 21, false}, {7873, 1, true},
                        {6603, 2, false},  {60, 0, false},    {-5, 10, false}};
  for (const Case& c : cases) EXPECT_EQ(sim::InUnitMap(c.first, c.count), c.inside) << c.first << "+" << c.count;
}

TEST(UnitRegistersTest, ARecordImageMustBeWhole) {
  sim::Registers registers = sim::EmptyRegisters();
  // Filled with 0xFF so that even a partial load would show in the comparison with empty
  // registers.
  const std::vector<std::uint8_t> short_image(2800, 0xFF);
  EXPECT_NE(sim::LoadRecordImage(short_image.data(), short_image.size(), &registers), "");
  EXPECT_EQ(registers, sim::EmptyRegisters());
}

TEST(UnitRegistersTest, GeneratedReadingsArePlausibleAndRepeatable) {
  sim::Registers a = sim::EmptyRegisters();
  sim::Registers b = sim::EmptyRegisters();
  sim::GenerateReadings(3, &a);
  sim::GenerateReadings(3, &b);
  EXPECT_EQ(a, b);
  sim::GenerateReadings(4, &b);
  EXPECT_NE(a, b);

  int alarmed = 0;
  long millivolts = 0;
  for (int cell = 0; cell < tarsel::kCellCount; ++cell) {
    const int base = tarsel::kCellFirstRegister + 5 * cell;
    const std::uint16_t status = a[base + 4];
    // Summed before the status check, since the bus voltage covers alarmed cells too.
    millivolts += a[base + 2];
    // Tests bits 1 to 11; a cell with only bit 0 or bits 12 to 15 set must still read as normal.
    if ((status & 0x0FFE) == 0) {
      EXPECT_NEAR(a[base + 2], 3300, 50);   // voltage, mV
      EXPECT_NEAR(a[base + 1], 2500, 200);  // temperature, 0.01 °C
      EXPECT_NEAR(a[base + 3], 98, 2);      // SOH
    } else {
      ++alarmed;
    }
  }
  EXPECT_EQ(alarmed, 4);
  const int group = tarsel::kGroupFirstRegister;
  EXPECT_EQ(a[group + tarsel::kCellCountWord], 254);
  EXPECT_EQ(a[group + tarsel::kOnlineCellCount] + a[group + tarsel::kOfflineCellCount], 254);
  EXPECT_EQ(a[group + tarsel::kOfflineCellCount], 1);
  // The two words join into one 32-bit value in units of 100 mV, rounded down: 838250 mV gives
  // 8382.
  EXPECT_EQ((a[group + tarsel::kBusVoltageHigh] << 16) | a[group + tarsel::kBusVoltageLow],
            millivolts / 100);
}

}  // namespace
