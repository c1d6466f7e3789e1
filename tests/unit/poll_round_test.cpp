// The polling round: the 13 reads in order, each answer in its place in the
// record, the end of the round, the answers of register writes, and the
// answers that change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "device/poll_round.h"
#include "emu/link.h"
#include "emu/register_bank.h"
#include "plugin/tarsel_q5.h"
#include "test_support.h"

namespace {

using tarsel_test::CoutCapture;
using tarsel_test::RecordBytes;

// Reaches RoundDone and Reset through the virtual table, as the device must,
// and notes what they saw.
class ProbeDevice : public tarsel_q5 {
 public:
  // Takes its notes before calling the base class, so they show the state and the record as the
  // round left them, whatever the base method does to them afterwards.
  void RoundDone() override {
    ++round_done;
    state_at_round_done = poll_state;
    record_at_round_done = RecordBytes(*this);
    tarsel_q5::RoundDone();
  }
  int Reset() override {
    // ctrl_result is copied before the base Reset runs, which lets a test tell a result stored
    // before the reset from one stored after it.
    ++resets;
    ctrl_result_at_reset = ctrl_result;
    return tarsel_q5::Reset();
  }

  int round_done = 0;
  int state_at_round_done = 0;
  std::vector<std::uint8_t> record_at_round_done;
  int resets = 0;
  int ctrl_result_at_reset = 0;
};

// Every register of the bank holds a value of its own (an odd multiplier is
// a bijection modulo 2^16), so a block copied to a wrong place shows.
std::uint16_t DistinctValue(int reg, unsigned salt = 0) {
  // Unsigned arithmetic wraps without undefined behaviour and the cast keeps the low 16 bits:
  // register 60 gives 60 * 40503 + 12345 = 2442525, stored as 17693. A salt shifts each value by
  // the same amount, so the values stay distinct.
  return static_cast<std::uint16_t>(static_cast<unsigned>(reg) * 40503u + 12345u + salt);
}

// Filling again with another salt changes the whole bank, so words left in a record from an
// earlier round no longer match it.
void FillBank(emu::RegisterBank& bank, unsigned salt = 0) {
  for (int reg = 0; reg < emu::RegisterBank::kRegisters; ++reg) {
    bank.Set(reg, DistinctValue(reg, salt));
  }
}

emu::Words BankWords(const emu::RegisterBank& bank, int start, int count) {
  emu::Words words;
  for (int i = 0; i < count; ++i) words.push_back(bank.Get(start + i));
  return words;
}

// Copies the two bytes in host order, with no demand on alignment. The offset is not checked:
// offset + 2 must not exceed the size of the image.
std::uint16_t RecordWord(const std::vector<std::uint8_t>& image, long offset) {
  std::uint16_t word;
  std::memcpy(&word, image.data() + offset, sizeof(word));
  return word;
}

// Bytes 4 to 2793 of the image against the registers of the bank.
void ExpectRecordHoldsBank(const std::vector<std::uint8_t>& image,
                           const emu::RegisterBank& bank) {
  // The registers fill 2 * (1 + 124 + 1270) = 2790 bytes, from 4 up to 2794; seven more bytes
  // follow them. A failed ASSERT leaves this function but not the test that called it.
  ASSERT_EQ(image.size(), 2801u);
  std::vector<bool> covered(image.size(), false);
  // An ASSERT in the lambda ends just that block. The bytes it did not reach stay uncovered, so
  // the last loop reports them as well.
  auto check = [&](int first, int count) {
    for (int reg = first; reg < first + count; ++reg) {
      const long offset = tarsel::RecordOffsetOfRegister(reg);
      ASSERT_EQ(RecordWord(image, offset), bank.Get(reg)) << "register " << reg;
      covered[offset] = covered[offset + 1] = true;
    }
  };
  check(60, 1);
  check(125, 124);
  check(6604, 1270);
  // 1395 registers of two bytes can cover these 2790 bytes without a gap only if no two of them
  // share a byte, so this also rules out overlapping offsets.
  for (std::size_t i = 4; i < 2794; ++i) ASSERT_TRUE(covered[i]) << "record byte " << i;
}

class PollRoundTest : public ::testing::Test, protected tarsel_test::HostTest {
 protected:
  // The device is given a pointer to the bank. Since bank is declared before device, it is built
  // first and destroyed last, and the pointer stays good for the life of the device.
  PollRoundTest() {
    FillBank(bank);
    emu::AttachTransport(device, &bank);
  }

  // Hands the device the answer of its oldest pending read, taken from the
  // bank, and returns what process_payload returned.
  int AnswerNextRead() {
    // A copy, so the request can still be read after the pending list has been cleared.
    auto pending = emu::PendingRequests(device);
    EXPECT_EQ(pending.size(), 1u);
    // A value apart from the 0 and 1 the tests expect from an answer, so a missing request cannot
    // pass for a result.
    if (pending.empty()) return -100;
    // Must come before Deliver: handling the answer may issue the next read, and clearing
    // afterwards would throw that one away and stall the round.
    emu::ClearPending(device);
    return emu::Deliver(device, BankWords(bank, pending.front().address, pending.front().count));
  }

  // A complete round with answers handed over one at a time.
  void RunRoundStepByStep() {
    // Needs automatic serving switched off first. Otherwise RefreshStatus runs the round to its
    // end and no read is left pending for AnswerNextRead.
    device.RefreshStatus();
    for (int i = 0; i < tarsel::kRoundReads; ++i) AnswerNextRead();
  }

  // Gives the reads in the order they were issued, counted from the last env.Clear(); a test that
  // wants one round alone has to clear before it.
  std::vector<std::pair<long long, long long>> ReadsRequested() const {
    std::vector<std::pair<long long, long long>> reads;
    for (const auto& call : env.CallsNamed("modbus_read_registers")) {
      reads.emplace_back(call.Int("start"), call.Int("count"));
    }
    return reads;
  }

  CoutCapture out;  // the end of a round writes "rvSize is ..."
  emu::RegisterBank bank;
  ProbeDevice device;
};

// Start and count of each read, not to be confused with the number tarsel::kRoundReads. From 6604
// on, each read starts where the one before ends: ten of 125 registers and one of 20 make 1270,
// the last being register 7873.
const std::vector<std::pair<long long, long long>> kRoundReads = {
    {60, 1},     {125, 124},  {6604, 125}, {6729, 125}, {6854, 125},
    {6979, 125}, {7104, 125}, {7229, 125}, {7354, 125}, {7479, 125},
    {7604, 125}, {7729, 125}, {7854, 20},
};

TEST(PollReadTableTest, ThirteenReadsByStateAndNothingElse) {
  struct Row {
    int state, start, count;
    // Each offset is the one before plus two bytes per register read: 4 + 2 * 1 = 6, 6 + 2 * 124 =
    // 254, 254 + 2 * 125 = 504.
    std::size_t offset;
  };
  const Row rows[] = {
      {11, 60, 1, 4},        {12, 125, 124, 6},     {13, 6604, 125, 254},  {14, 6729, 125, 504},
      {15, 6854, 125, 754},  {16, 6979, 125, 1004}, {17, 7104, 125, 1254}, {18, 7229, 125, 1504},
      {19, 7354, 125, 1754}, {20, 7479, 125, 2004}, {21, 7604, 125, 2254}, {22, 7729, 125, 2504},
      {23, 7854, 20, 2754},
  };
  for (const Row& row : rows) {
    const tarsel::PollRead* read = tarsel::PollReadOfState(row.state);
    ASSERT_NE(read, nullptr) << row.state;
    EXPECT_EQ(read->state, row.state);
    EXPECT_EQ(read->start, row.start) << row.state;
    EXPECT_EQ(read->count, row.count) << row.state;
    EXPECT_EQ(read->record_offset, row.offset) << row.state;
  }
  // 10 and 24 lie just outside the range of read states, and 206 and 210 await write answers, so
  // none of these may yield a place in the record.
  for (int state : {-1, 0, 10, 24, 205, 206, 207, 210, 310, 320}) {
    EXPECT_EQ(tarsel::PollReadOfState(state), nullptr) << state;
  }
}

TEST_F(PollRoundTest, FullRoundFillsTheRecordFromTheUnit) {
  // The id occupies the four bytes before the first register and is no part of any answer, so a
  // round has to leave it as it was.
  device.data_rec.data_id = 0xA1B2C3D4u;
  // Both host calls report failure here, yet the round is expected to run through and
  // RefreshStatus to return 1: their results do not steer the polling.
  env.SetResult("RefreshStatus", -5);
  env.SetResult("modbus_read_registers", -1);

  EXPECT_EQ(device.RefreshStatus(), 1);  // the automatic host runs the whole round

  const auto names = env.Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "RefreshStatus");
  EXPECT_EQ(env.Count("RefreshStatus"), 1u);
  EXPECT_EQ(ReadsRequested(), kRoundReads);
  EXPECT_EQ(device.round_done, 1);
  EXPECT_EQ(device.state_at_round_done, tarsel::POLL_CELLS_TAIL);
  EXPECT_EQ(device.poll_state, tarsel::POLL_CELLS_TAIL);
  EXPECT_TRUE(emu::PendingRequests(device).empty());

  const auto image = RecordBytes(device);
  ExpectRecordHoldsBank(image, bank);
  EXPECT_EQ(device.data_rec.data_id, 0xA1B2C3D4u);
  // RoundDone saw the complete record and handed exactly it over.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 2794,
                         device.record_at_round_done.begin()));
  const auto sent = env.CallsNamed("SendSP");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Data("data"), image);

  // The default mode publishes the round.
  EXPECT_EQ(device.json_data["Q-ARC-6 254#电池SOH"].asDouble(),
            static_cast<double>(bank.Get(7873 - 1)));
  // Both values are published unscaled. Cell 254 starts at register 6604 + 253 * 5 = 7869 and its
  // SOH is the fourth word, which is the 7872 used above.
  EXPECT_EQ(device.json_data["环境温度"].asDouble(), static_cast<double>(bank.Get(60)));
}

TEST_F(PollRoundTest, OnlyTheThirteenthAnswerEndsTheRoundAndReturnsZero) {
  emu::SetAutoServe(device, false);
  // The state stored by the time each read is issued.
  std::vector<int> state_at_request;
  // Runs inside the host call, so it sees whether the new state was stored before the read went
  // out. With the opposite order the first entry would not be 11 and the others would lag by one.
  env.SetHandler([&](const emu::HostCall& call) -> std::optional<long long> {
    if (call.name == "modbus_read_registers") state_at_request.push_back(device.poll_state);
    return std::nullopt;
  });

  EXPECT_EQ(device.RefreshStatus(), 1);
  std::vector<int> results;
  for (int i = 0; i < tarsel::kRoundReads; ++i) {
    results.push_back(AnswerNextRead());
    // The last answer is left out because it raises round_done and leaves the state at 23 instead
    // of moving it on.
    if (i < tarsel::kRoundReads - 1) {
      EXPECT_EQ(device.round_done, 0) << "after answer " << i + 1;
      EXPECT_EQ(device.poll_state, tarsel::POLL_AMBIENT + i + 1);
    }
  }

  std::vector<int> expected_results(12, 1);
  expected_results.push_back(0);
  EXPECT_EQ(results, expected_results);
  EXPECT_EQ(device.round_done, 1);
  EXPECT_EQ(ReadsRequested(), kRoundReads);
  std::vector<int> expected_states;
  for (int s = 11; s <= 23; ++s) expected_states.push_back(s);
  EXPECT_EQ(state_at_request, expected_states);
  EXPECT_TRUE(emu::PendingRequests(device).empty());
  ExpectRecordHoldsBank(RecordBytes(device), bank);
}

TEST_F(PollRoundTest, AnAnswerInTheTailStateAfterARoundEndsTheRoundAgain) {
  emu::SetAutoServe(device, false);
  RunRoundStepByStep();
  const auto before = RecordBytes(device);
  // Drops the calls of the first round, so the SendSP counted below belongs to the second end
  // alone.
  env.Clear();

  emu::Words tail(20);
  for (int i = 0; i < 20; ++i) tail[i] = static_cast<std::uint16_t>(0xC000 + i);
  // No read is pending at this point. The stored state alone decides where the words go, so they
  // land in the tail of the record and the round ends once more.
  EXPECT_EQ(emu::Deliver(device, tail), 0);

  EXPECT_EQ(device.round_done, 2);
  EXPECT_EQ(device.poll_state, tarsel::POLL_CELLS_TAIL);
  EXPECT_TRUE(ReadsRequested().empty());
  const auto after = RecordBytes(device);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(RecordWord(after, 2754 + 2 * i), 0xC000 + i);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 2754, after.begin()));
  EXPECT_EQ(env.Count("SendSP"), 1u);
}

TEST_F(PollRoundTest, AnswersOutsideTheTableChangeNothing) {
  emu::SetAutoServe(device, false);
  RunRoundStepByStep();
  device.resets = 0;        // the end of the round resets the host's link
  device.ctrl_result = 42;  // any value; it must stay
  device.ctrl_expect = 7;
  const auto before = RecordBytes(device);

  // Includes the direct neighbours of the read states and of the write states 206 and 210, which
  // are themselves left out because they do act on an answer.
  for (int state : {310, 320, 0, -1, 10, 24, 100, 205, 207, 208, 209, 211, 5156}) {
    env.Clear();
    device.poll_state = state;
    // 1, 20, 124 and 125 are the lengths of real reads, so an answer of a plausible size must be
    // ignored too.
    for (std::size_t words : {0u, 1u, 2u, 20u, 124u, 125u}) {
      EXPECT_EQ(emu::Deliver(device, emu::Words(words, 7)), 1) << state;
    }
    EXPECT_EQ(device.poll_state, state);
    EXPECT_EQ(device.ctrl_result, 42);
    EXPECT_TRUE(env.Calls().empty()) << state;
    EXPECT_EQ(RecordBytes(device), before) << state;
  }
  EXPECT_EQ(device.round_done, 1);
  EXPECT_EQ(device.resets, 0);
}

TEST_F(PollRoundTest, AControlRequestMidRoundAbandonsItUntilTheNextRefresh) {
  emu::SetAutoServe(device, false);
  device.RefreshStatus();
  // After five answers the device is in state 16 and has asked for the 125 registers from 6979.
  for (int i = 0; i < 5; ++i) AnswerNextRead();
  // The request for 6979 is dropped here; left in the list, it would be a second pending entry in
  // the next round and fail the check in AnswerNextRead.
  emu::ClearPending(device);
  device.poll_state = 310;  // what control request 310 leaves
  const auto before = RecordBytes(device);
  env.Clear();

  // The answer to the abandoned read arrives late and has the right length, but state 310 awaits
  // no read, so it is dropped. The tail answer after it must not end the round either.
  EXPECT_EQ(emu::Deliver(device, BankWords(bank, 6979, 125)), 1);
  EXPECT_EQ(emu::Deliver(device, BankWords(bank, 7854, 20)), 1);
  EXPECT_EQ(device.round_done, 0);
  EXPECT_TRUE(env.Calls().empty());
  EXPECT_EQ(RecordBytes(device), before);

  // The next refresh starts afresh at register 60 and completes.
  FillBank(bank, 99);
  RunRoundStepByStep();
  EXPECT_EQ(device.round_done, 1);
  EXPECT_EQ(ReadsRequested(), kRoundReads);
  ExpectRecordHoldsBank(RecordBytes(device), bank);
}

TEST_F(PollRoundTest, RefreshStatusRestartsFromAnyState) {
  emu::SetAutoServe(device, false);
  for (int state : {0, 11, 17, 23, 206, 210, 310, 320, -4}) {
    emu::ClearPending(device);
    env.Clear();
    device.poll_state = state;
    EXPECT_EQ(device.RefreshStatus(), 1);
    EXPECT_EQ(device.poll_state, tarsel::POLL_AMBIENT);
    // The exact list shows the order, the host's RefreshStatus first and then one read, and that
    // the old state causes no further call.
    EXPECT_EQ(env.Names(), (std::vector<std::string>{"RefreshStatus", "modbus_read_registers"}));
    EXPECT_EQ(ReadsRequested(), (std::vector<std::pair<long long, long long>>{{60, 1}}));
  }
}

TEST_F(PollRoundTest, RefreshStatusDuringAPendingWriteTakesTheNextAnswerAsRegister60) {
  emu::SetAutoServe(device, false);
  device.poll_state = tarsel::POLL_WRITE_REGISTER;
  device.ctrl_result = CTRL_PENDING;
  device.ctrl_expect = 500;

  device.RefreshStatus();
  EXPECT_EQ(device.ctrl_result, CTRL_PENDING);
  emu::ClearPending(device);
  env.Clear();

  // 500 is also the value the write was waiting for, so in the write state it would have given
  // CTRL_OK. The refresh has replaced that state, and the word is stored as a temperature while
  // the write stays pending.
  EXPECT_EQ(emu::Deliver(device, {500}), 1);
  EXPECT_EQ(device.data_rec.ambient_temperature, 500);
  EXPECT_EQ(device.ctrl_result, CTRL_PENDING);
  EXPECT_EQ(device.resets, 0);
  EXPECT_EQ(device.poll_state, tarsel::POLL_GROUP);
  EXPECT_EQ(ReadsRequested(), (std::vector<std::pair<long long, long long>>{{125, 124}}));
}

TEST_F(PollRoundTest, WriteAnswersSetTheControlResultThenReset) {
  struct Case {
    int state;
    int expect;
    emu::Words answer;
    int result;
  };
  // State 206 compares the first word with ctrl_expect; state 210 wants 16 first and ctrl_expect
  // second. The word is compared as 65535, so an expected -1 does not match 0xFFFF, and an empty
  // answer does not count as an expected 0.
  const Case cases[] = {
      {206, 500, {500}, CTRL_OK},
      {206, 500, {501}, CTRL_FAILED},
      {206, 500, {500, 1, 2}, CTRL_OK},  // words past the echo are not looked at
      {206, 65535, {0xFFFF}, CTRL_OK},
      {206, -1, {0xFFFF}, CTRL_FAILED},  // the word is unsigned
      {206, 0, {}, CTRL_FAILED},         // nothing to compare
      {210, 3, {16, 3}, CTRL_OK},
      {210, 3, {16, 3, 9}, CTRL_OK},
      {210, 3, {17, 3}, CTRL_FAILED},
      {210, 3, {16, 4}, CTRL_FAILED},
      {210, 16, {16}, CTRL_FAILED},  // the count is missing
      {210, 0, {}, CTRL_FAILED},
  };
  emu::SetAutoServe(device, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.state << " expect " << c.expect << " words "
                                      << c.answer.size());
    // A pattern in each byte of the record makes a stray write visible, which a record of zeros
    // could hide.
    std::memset(static_cast<void*>(&device.data_rec), 0x5A, sizeof(device.data_rec));
    const auto before = RecordBytes(device);
    device.poll_state = c.state;
    device.ctrl_expect = c.expect;
    device.ctrl_result = CTRL_PENDING;
    device.resets = 0;
    env.Clear();

    EXPECT_EQ(emu::Deliver(device, c.answer), 0);

    EXPECT_EQ(device.ctrl_result, c.result);
    EXPECT_EQ(device.resets, 1);
    EXPECT_EQ(device.ctrl_result_at_reset, c.result);  // stored before Reset
    EXPECT_EQ(env.Names(), std::vector<std::string>{"Reset"});  // the host's Reset, no request
    EXPECT_EQ(device.poll_state, c.state);
    EXPECT_EQ(device.ctrl_expect, c.expect);
    EXPECT_EQ(RecordBytes(device), before);
    EXPECT_TRUE(emu::PendingRequests(device).empty());
  }
  EXPECT_EQ(device.round_done, 0);
}

TEST_F(PollRoundTest, AShortAnswerInAReadStateIsDropped) {
  struct Case {
    int state;
    std::size_t words;
  };
  // Several cases are a single word short, such as 123 of 124 or 19 of 20, to catch a length check
  // that is off by one.
  const Case cases[] = {{11, 0}, {12, 0}, {12, 123}, {13, 124}, {17, 1}, {22, 124}, {23, 0}, {23, 19}};
  emu::SetAutoServe(device, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " words " << c.words);
    std::memset(static_cast<void*>(&device.data_rec), 0x5A, sizeof(device.data_rec));
    const auto before = RecordBytes(device);
    device.poll_state = c.state;
    env.Clear();

    EXPECT_EQ(emu::Deliver(device, emu::Words(c.words, 0x1111)), 1);

    // The state stays and no read is repeated, so the round stands still until RefreshStatus
    // starts a new one.
    EXPECT_EQ(device.poll_state, c.state);
    EXPECT_EQ(RecordBytes(device), before);
    EXPECT_TRUE(env.Calls().empty());
    EXPECT_TRUE(emu::PendingRequests(device).empty());
  }
  EXPECT_EQ(device.round_done, 0);

  // The next refresh polls a whole round.
  RunRoundStepByStep();
  EXPECT_EQ(device.round_done, 1);
  ExpectRecordHoldsBank(RecordBytes(device), bank);
}

TEST_F(PollRoundTest, ALongAnswerHasOnlyTheAwaitedWordsCopied) {
  struct Case {
    int state;
    std::size_t words;
    long first_byte;  // written: [first_byte, end_byte)
    long end_byte;
  };
  // Each range is as long as the awaited read, not the answer: state 12 is handed 130 words but
  // takes 124, which fill bytes 6 to 253.
  const Case cases[] = {
      {11, 2, 4, 6}, {12, 130, 6, 254}, {13, 126, 254, 504}, {22, 200, 2504, 2754},
  };
  emu::SetAutoServe(device, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state);
    std::memset(static_cast<void*>(&device.data_rec), 0x5A, sizeof(device.data_rec));
    device.poll_state = c.state;
    // An accepted answer issues the next read, so the request of the case before is still in the
    // list.
    emu::ClearPending(device);
    emu::Words answer(c.words);
    for (std::size_t i = 0; i < c.words; ++i) answer[i] = static_cast<std::uint16_t>(0x8000 + i);

    EXPECT_EQ(emu::Deliver(device, answer), 1);

    const auto image = RecordBytes(device);
    for (long b = 0; b < static_cast<long>(image.size()); ++b) {
      if (b >= c.first_byte && b < c.end_byte) {
        // RecordWord reads bytes b and b + 1, so checking at even distances covers both bytes of
        // each word.
        if ((b - c.first_byte) % 2 == 0) {
          ASSERT_EQ(RecordWord(image, b), 0x8000 + (b - c.first_byte) / 2) << b;
        }
      } else {
        ASSERT_EQ(image[b], 0x5A) << "byte " << b;
      }
    }
    EXPECT_EQ(device.poll_state, c.state + 1);
  }

  // The tail: 25 words, of which 20 are taken; the round ends.
  std::memset(static_cast<void*>(&device.data_rec), 0x5A, sizeof(device.data_rec));
  device.poll_state = tarsel::POLL_CELLS_TAIL;
  EXPECT_EQ(emu::Deliver(device, emu::Words(25, 0x0102)), 0);
  EXPECT_EQ(device.round_done, 1);
  // Uses the copy taken on entry to RoundDone, so nothing the base method does later can affect
  // the comparison.
  const auto image = device.record_at_round_done;
  for (long b = 0; b < 2754; ++b) ASSERT_EQ(image[b], 0x5A) << b;
  for (long b = 2754; b < 2794; b += 2) ASSERT_EQ(RecordWord(image, b), 0x0102) << b;
}

}  // namespace
