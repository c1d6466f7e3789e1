// The RTU frames of register writes, and how their answers become the words
// a device checks.
#include <gtest/gtest.h>

#include <vector>

#include "emu/serial_transport.h"

namespace {

// Builds a single-register write, which goes out as Modbus function 6. The count must be 1 to
// match the one value.
emu::ModbusRequest WriteOne(int address, std::uint16_t value) {
  emu::ModbusRequest r;
  r.kind = emu::ModbusRequest::Kind::kWriteOne;
  r.address = address;
  r.count = 1;
  r.values = {value};
  return r;
}

emu::ModbusRequest WriteMany(int address, emu::Words values) {
  emu::ModbusRequest r;
  r.kind = emu::ModbusRequest::Kind::kWriteMany;
  r.address = address;
  // The count is taken before the values are moved away, as the size of a moved-from vector is not
  // specified.
  r.count = static_cast<int>(values.size());
  r.values = std::move(values);
  return r;
}

TEST(WriteFramesTest, RequestsAreFramedBigEndian) {
  EXPECT_EQ(emu::EncodeWriteRequest(1, WriteOne(0x1234, 0xBEEF)),
            (emu::Bytes{1, 6, 0x12, 0x34, 0xBE, 0xEF}));
  // Address 6604 is 0x19CC; then come the register count 2, the byte count 4 and the two words,
  // high byte first. The CRC is not part of the result.
  EXPECT_EQ(emu::EncodeWriteRequest(9, WriteMany(6604, {1, 0x0203})),
            (emu::Bytes{9, 16, 0x19, 0xCC, 0, 2, 4, 0, 1, 2, 3}));
}

TEST(WriteFramesTest, RequestsThatCannotBeOneWriteAreNotFramed) {
  emu::ModbusRequest count_mismatch = WriteMany(100, {1, 2});
  // Two values with a count of 3 contradict each other, which WriteMany alone cannot produce.
  count_mismatch.count = 3;
  const std::vector<emu::ModbusRequest> bad = {
      WriteMany(100, {}),                        // nothing to write
      WriteMany(100, emu::Words(124, 0)),        // more than one frame holds
      WriteMany(65535, {1, 2}),                  // past the last register
      WriteOne(-1, 5),
      count_mismatch,
  };
  for (const auto& r : bad) EXPECT_TRUE(emu::EncodeWriteRequest(1, r).empty()) << r.address;
  // 123 registers are the most one frame takes: 7 leading bytes plus 2 × 123 = 246 data bytes.
  EXPECT_EQ(emu::EncodeWriteRequest(1, WriteMany(0, emu::Words(123, 0))).size(), 7u + 246u);
}

TEST(WriteFramesTest, AnswersGiveTheEchoForTheDeviceToCheck) {
  // The CRC bytes at the end have been checked by the time a frame is read.
  const std::uint8_t one[] = {1, 6, 0x00, 0x7D, 0x01, 0xF5, 0xAA, 0xBB};
  // The request wrote 500 but the unit echoes 0x01F5, which is 501. Decoding still succeeds and
  // hands over the echo, so the comparison is left to the device.
  emu::ModbusAnswer a = emu::DecodeWriteAnswer(1, WriteOne(125, 500), one, sizeof(one));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.words, (emu::Words{501}));  // a unit that wrote another value says so

  const std::uint8_t many[] = {1, 16, 0x00, 0x7D, 0x00, 0x03, 0xAA, 0xBB};
  a = emu::DecodeWriteAnswer(1, WriteMany(125, {1, 2, 3}), many, sizeof(many));
  ASSERT_TRUE(a.ok) << a.error;
  // For a multiple write the words are the function code and the register count from the answer,
  // not the written values.
  EXPECT_EQ(a.words, (emu::Words{16, 3}));
}

TEST(WriteFramesTest, MalformedAnswersFail) {
  const emu::ModbusRequest r = WriteOne(125, 7);
  struct Case {
    std::vector<std::uint8_t> frame;
    const char* error;
  };
  // 0x86 is function 6 with the high bit set, which marks an exception; the next byte is its code.
  // Each other frame differs from a correct answer in one respect, and the error names what was
  // found.
  const std::vector<Case> cases = {
      {{1, 0x86, 2, 0xAA, 0xBB}, "exception 2"},
      {{2, 6, 0, 125, 0, 7, 0xAA, 0xBB}, "slave 2"},
      {{1, 16, 0, 125, 0, 1, 0xAA, 0xBB}, "function 16"},
      {{1, 6, 0, 126, 0, 7, 0xAA, 0xBB}, "register 126"},
      {{1, 6, 0, 125, 0, 7, 0, 0xAA, 0xBB}, "9 bytes"},
      {{}, "no answer"},
  };
  for (const Case& c : cases) {
    const emu::ModbusAnswer a =
        emu::DecodeWriteAnswer(1, r, c.frame.data(), static_cast<int>(c.frame.size()));
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.words.empty());
    EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
  }
}

}  // namespace
