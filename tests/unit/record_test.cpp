// The record layout and the register map, and the host's time stamp.
#include <gtest/gtest.h>

#include <cstddef>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "device/record.h"

namespace {

// The tests here pin the binary image of the device record, which other code depends on byte for
// byte. They check the register-to-offset mapping against literal offsets, then the struct's own
// field addresses against the same numbers, so that table and struct cannot drift apart unnoticed.
// The remaining tests cover the byte order of stored words, the alarm bits of a cell's status
// word, and the conversion of a ptime into the time stamp's fields.
TEST(RecordTest, RegistersLandAtTheirRecordOffsets) {
  struct Case {
    int reg;
    long offset;
  };
  // Offsets grow by two bytes per register inside a block: 6609 gives 254 + (6609 - 6604) * 2 =
  // 264. The last row group probes registers just outside the blocks, which must give -1.
  const Case cases[] = {
      {60, 4},     {125, 6},     {219, 194},   {220, 196},  {241, 238},  {248, 252},
      {6604, 254}, {6608, 262},  {6609, 264},  {7853, 2752}, {7854, 2754}, {7873, 2792},
      {59, -1},    {124, -1},    {249, -1},    {6603, -1},  {7874, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(tarsel::RecordOffsetOfRegister(c.reg), c.offset) << c.reg;

  // The stamp starts right after the last cell word, 2792 + 2 = 2794. The odd total of 2801 holds
  // only while the struct is packed, since padding would make it even.
  tarsel_q5_Data_t record{};
  const auto* base = reinterpret_cast<const unsigned char*>(&record);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&record.cells[253].cell_status) - base, 2792);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&record.update_time.year) - base, 2794);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&record.update_time.second) - base, 2800);
  EXPECT_EQ(sizeof(record), 2801u);
}

TEST(RecordTest, RecordWordsAreInHostByteOrder) {
  // The record is the image of the words as the host delivers them: a word
  // stored through the field reads back byte for byte in the processor's
  // order (little-endian on both the x86_64 build and the ARM target).
  tarsel_q5_Data_t record{};
  record.cells[0].cell_resistance = 0x1234;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record) + 254;
  const std::uint16_t probe = 1;
  const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  EXPECT_EQ(bytes[0], little ? 0x34 : 0x12);
  EXPECT_EQ(bytes[1], little ? 0x12 : 0x34);
}

TEST(RecordTest, AlarmBitsOfCellStatus) {
  EXPECT_EQ(tarsel::cell_alarm_kinds[0].bit, 1);
  EXPECT_STREQ(tarsel::cell_alarm_kinds[0].suffix, "掉线故障");
  EXPECT_STREQ(tarsel::cell_alarm_kinds[10].suffix, "内阻低告警");
  for (int k = 0; k < tarsel::kAlarmKindCount; ++k) {
    const int bit = tarsel::cell_alarm_kinds[k].bit;
    EXPECT_EQ(bit, k + 1);
    // Bit numbers count from zero, so 0x0002 is bit 1 and 0x0800 is bit 11. Bits 0 and 12 to 15
    // belong to no alarm kind, and 0x0FFE sets bits 1 to 11 together.
    EXPECT_EQ(tarsel::CellAlarmBit(0x0002, bit), bit == 1);
    EXPECT_EQ(tarsel::CellAlarmBit(0x0800, bit), bit == 11);
    EXPECT_FALSE(tarsel::CellAlarmBit(0x0001, bit));
    EXPECT_FALSE(tarsel::CellAlarmBit(0xF000, bit));
    EXPECT_TRUE(tarsel::CellAlarmBit(0x0FFE, bit));
  }
}

TEST(TtimeTest, FieldsAsGiven) {
  using boost::posix_time::ptime;
  using boost::posix_time::time_from_string;
  ttime t = get_ttime(time_from_string("2024-03-05 09:07:02"));
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 5);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.minute, 7);
  EXPECT_EQ(t.second, 2);
  ttime end = get_ttime(time_from_string("2024-12-31 23:59:59"));
  EXPECT_EQ(end.month, 12);
  EXPECT_EQ(end.second, 59);
  // A default-constructed ptime is not_a_date_time and has no calendar fields; the conversion must
  // yield zeros for it.
  ttime none = get_ttime(ptime());
  EXPECT_EQ(none.year, 0);
  EXPECT_EQ(none.second, 0);
}

}  // namespace
