// The published object: its names, values, JSON types and counts, when it
// is rebuilt and what a rebuild leaves alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/value.h>

#include "plugin/tarsel_q5.h"
#include "publish/published_object.h"
#include "publish/signal_names.h"
#include "test_support.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

// The order is that of the status bits: entry a belongs to bit a + 1, since bit 0 is the charging
// state. ExpectAlarms relies on this, so entries must not be moved.
const char* const kAlarmSuffixes[11] = {
    "掉线故障",   "温度高故障", "温度低故障", "电压高故障", "电压低故障", "温度高告警",
    "温度低告警", "电压高告警", "电压低告警", "内阻高告警", "内阻低告警",
};

// n counts from 1 and is written without leading zeros, so cell n is cells[n - 1] of the record.
std::string Stem(int n) { return "Q-ARC-6 " + std::to_string(n) + "#电池"; }

class PublishedObjectTest : public ::testing::Test, protected tarsel_test::HostTest {
 protected:
  // Marks a new round as ended and rebuilds.
  void Rebuild() {
    // The time has to differ from the last one, because GenJsonData leaves the object alone when
    // json_time already equals last_round_time.
    round_time += seconds(1);
    device.last_round_time = round_time;
    device.GenJsonData();
  }

  void ExpectReal(const std::string& name, double value) {
    // On an object that is not const, operator[] adds a missing name as null. Null reads as 0.0,
    // so without the type check an absent member would pass for a zero value.
    const Json::Value& member = device.json_data[name];
    // jsoncpp's isDouble() holds for every number; the type tells a real.
    EXPECT_TRUE(member.isDouble() && member.type() == Json::realValue) << name;
    EXPECT_EQ(member.asDouble(), value) << name;
  }
  void ExpectInt(const std::string& name, int value) {
    const Json::Value& member = device.json_data[name];
    // jsoncpp's isInt() also accepts a real with a whole value, such as 25.0, so the stored type
    // is compared too.
    EXPECT_TRUE(member.isInt() && member.type() == Json::intValue) << name;
    EXPECT_EQ(member.asInt(), value) << name;
  }
  // The eleven texts and flags of cell n against the bits of `status`.
  void ExpectAlarms(int n, std::uint16_t status) {
    for (int a = 0; a < 11; ++a) {
      const std::string name = Stem(n) + "-" + kAlarmSuffixes[a];
      // Status 0x0043 has bits 0, 1 and 6 set. Bit 0 is skipped here, and bits 1 and 6 give
      // entries 0 and 5 of the suffixes.
      const bool set = (status >> (a + 1)) & 1;
      const Json::Value& text = device.json_data[name];
      const Json::Value& flag = device.json_data["AlertArray"][name];
      EXPECT_TRUE(text.isString()) << name;
      EXPECT_EQ(text.asString(), set ? "告警" : "正常") << name;
      EXPECT_TRUE(flag.isBool()) << name;
      EXPECT_EQ(flag.asBool(), set) << name;
    }
  }

  ptime round_time = time_from_string("2024-03-05 09:07:02");
  tarsel_q5 device;
};

TEST_F(PublishedObjectTest, WorkedExample) {
  auto& r = device.data_rec;
  r.ambient_temperature = 25;
  r.group_regs[tarsel::kBusVoltageHigh] = 0;
  r.group_regs[tarsel::kBusVoltageLow] = 5352;
  r.group_regs[tarsel::kBusCurrent] = 1234;
  r.group_regs[tarsel::kRemainingTime] = 125;
  // The words are resistance, temperature, voltage, SOH and status: 350 / 1000, 2512 / 100, 3312 /
  // 1000, 98 as it is, and 0x0043 = 67.
  r.cells[0] = tarsel_q5_Cell_t{350, 2512, 3312, 98, 0x0043};
  r.update_time = ttime{2024, 3, 5, 9, 7, 2};

  Rebuild();

  ExpectReal("环境温度", 25.0);
  // 5352 / 10 is an integer division, so the remainder is dropped and the member is an integer,
  // unlike the scaled reals around it.
  ExpectInt("6组设备-母线电压", 535);
  // The quotient is formed in single precision and then widened, which is why the digits after
  // 12.34 belong to the expected value.
  ExpectReal("6组设备-母线电流", 12.34000015258789);
  ExpectReal("6组设备-剩余时间", 12.5);
  ExpectReal("6组设备-SOC", 0.0);
  ExpectReal("Q-ARC-6 1#电池内阻", 0.3499999940395355);
  ExpectReal("Q-ARC-6 1#电池温度", 25.1200008392334);
  ExpectReal("Q-ARC-6 1#电池电压", 3.312000036239624);
  ExpectReal("Q-ARC-6 1#电池SOH", 98.0);
  ExpectReal("Q-ARC-6 1#电池故障告警", 67.0);
  ExpectInt("Q-ARC-6 1#电池充放电状态", 1);
  ExpectAlarms(1, 0x0043);
  EXPECT_EQ(device.json_data["Q-ARC-6 1#电池-掉线故障"].asString(), "告警");
  EXPECT_EQ(device.json_data["Q-ARC-6 1#电池-温度高告警"].asString(), "告警");
  EXPECT_TRUE(device.json_data["更新时间"].isString());
  EXPECT_EQ(device.json_data["更新时间"].asString(), "2024-3-5 9:7:2");
  EXPECT_EQ(device.json_time, device.last_round_time);
}

TEST_F(PublishedObjectTest, NamesTypesAndCountsOfTheObject) {
  Rebuild();
  // Through a const reference operator[] cannot insert a name, so the lookups below leave the
  // counts as they are.
  const Json::Value& object = device.json_data;
  ASSERT_TRUE(object.isObject());
  // 14 + 254 * 5 = 1284 reals, 255 integers and 2795 texts make 4334 members; AlertArray itself is
  // the last one. It holds 254 * 11 = 2794 flags.
  EXPECT_EQ(object.size(), 4335u);
  ASSERT_TRUE(object["AlertArray"].isObject());
  EXPECT_EQ(object["AlertArray"].size(), 2794u);

  int reals = 0, ints = 0, texts = 0;
  std::set<std::string> alarm_names;
  for (const std::string& name : object.getMemberNames()) {
    const Json::Value& v = object[name];
    if (v.type() == Json::realValue) ++reals;
    if (v.type() == Json::intValue) ++ints;
    if (v.isString()) ++texts;
    // The hyphen right after the stem marks an alarm; the other cell values follow the stem
    // directly, and the group names have no number sign.
    if (name.find("#电池-") != std::string::npos) alarm_names.insert(name);
  }
  // The 14 are the ambient temperature and 13 group values. The bus voltage is missing from them
  // because it is an integer, counted below with the 254 charging states.
  EXPECT_EQ(reals, 14 + 254 * 5);
  EXPECT_EQ(ints, 1 + 254);
  EXPECT_EQ(texts, 2794 + 1);
  EXPECT_EQ(alarm_names.size(), 2794u);
  const auto flags = object["AlertArray"].getMemberNames();
  EXPECT_EQ(std::set<std::string>(flags.begin(), flags.end()), alarm_names);

  for (const char* name :
       {"环境温度", "6组设备-母线电压", "6组设备-母线电流", "6组设备-SOC", "6组设备-剩余时间",
        "6组设备-故障数", "6组设备-告警数", "6组设备-标称容量", "6组设备-核容容量",
        "6组设备-剩余容量", "6组设备-霍尔传感器", "6组设备-电流模式", "6组设备-电池节数",
        "6组设备-离线电池节数", "6组设备-在线电池节数", "Q-ARC-6 7#电池电压",
        "Q-ARC-6 254#电池-内阻低告警", "Q-ARC-6 254#电池充放电状态", "更新时间"}) {
    EXPECT_TRUE(object.isMember(name)) << name;
  }
  EXPECT_FALSE(object.isMember("Q-ARC-6 07#电池电压"));
  EXPECT_FALSE(object.isMember("Q-ARC-6 0#电池电压"));
  EXPECT_FALSE(object.isMember("Q-ARC-6 255#电池电压"));

  // Members come out in the byte order of their names.
  const auto names = object.getMemberNames();
  // The digit 6 sorts before A, A before Q, and the UTF-8 lead bytes of Chinese characters after
  // all three. The 14 group names thus take places 0 to 13.
  EXPECT_EQ(names[0].rfind("6组设备-", 0), 0u);
  EXPECT_EQ(names[14], "AlertArray");
  EXPECT_EQ(names[15], "Q-ARC-6 1#电池-内阻低告警");
  EXPECT_EQ(names[names.size() - 2], "更新时间");
  EXPECT_EQ(names.back(), "环境温度");

  // The same table of names serves every device and every call.
  EXPECT_EQ(&tarsel::PublishedSignalNames(), &tarsel::PublishedSignalNames());
  const auto& table = tarsel::PublishedSignalNames();
  EXPECT_EQ(table.cells[6].values[tarsel::kCellVoltage], "Q-ARC-6 7#电池电压");
  EXPECT_EQ(table.cells[253].alarms[10], "Q-ARC-6 254#电池-内阻低告警");
  EXPECT_EQ(tarsel::CellStem(100), "Q-ARC-6 100#电池");
}

TEST_F(PublishedObjectTest, EveryCellAndGroupValueComesFromItsOwnWords) {
  // Distinct words everywhere, so a shifted block or a cell read from the
  // wrong place shows.
  auto& r = device.data_rec;
  // Runs from 1000 to 1861 in steps of 7, apart from the resistance, temperature and voltage words
  // below, so a value taken from the wrong block cannot match there.
  for (int i = 0; i < 124; ++i) r.group_regs[i] = static_cast<std::uint16_t>(1000 + 7 * i);
  for (int n = 1; n <= 254; ++n) {
    r.cells[n - 1] = tarsel_q5_Cell_t{
        static_cast<std::uint16_t>(10000 + n), static_cast<std::uint16_t>(20000 + n),
        static_cast<std::uint16_t>(30000 + n), static_cast<std::uint16_t>(n),
        static_cast<std::uint16_t>((n * 37) & 0xFFFF)};
  }
  Rebuild();

  for (int n = 1; n <= 254; ++n) {
    SCOPED_TRACE(n);
    // The largest product is 254 * 37 = 9398, so the mask changes nothing, and the cells differ in
    // their alarm bits.
    const std::uint16_t status = static_cast<std::uint16_t>((n * 37) & 0xFFFF);
    // The expectation uses the same conversion as the published value, so this checks where a word
    // comes from. The arithmetic itself is checked against literal numbers in
    // PublishedConversionsTest.
    ExpectReal(Stem(n) + "内阻", tarsel::ScaledReal(static_cast<std::uint16_t>(10000 + n), 1000.0f));
    ExpectReal(Stem(n) + "温度", tarsel::ScaledReal(static_cast<std::uint16_t>(20000 + n), 100.0f));
    ExpectReal(Stem(n) + "电压", tarsel::ScaledReal(static_cast<std::uint16_t>(30000 + n), 1000.0f));
    ExpectReal(Stem(n) + "SOH", n);
    ExpectReal(Stem(n) + "故障告警", status);
    ExpectInt(Stem(n) + "充放电状态", status & 1);
    ExpectAlarms(n, status);
  }

  struct Head {
    const char* name;
    // Index into group_regs, whose first word is register 125; the bus current at 96 is therefore
    // register 221.
    int word;
    float scale;  // 0: unscaled
  };
  const Head heads[] = {
      {"6组设备-母线电流", 96, 100.0f},   {"6组设备-SOC", 97, 0},
      {"6组设备-剩余时间", 98, 10.0f},    {"6组设备-故障数", 99, 0},
      {"6组设备-告警数", 100, 0},         {"6组设备-标称容量", 109, 0},
      {"6组设备-核容容量", 110, 0},       {"6组设备-剩余容量", 111, 0},
      {"6组设备-霍尔传感器", 112, 0},     {"6组设备-电流模式", 113, 0},
      {"6组设备-电池节数", 114, 0},       {"6组设备-离线电池节数", 115, 0},
      {"6组设备-在线电池节数", 116, 0},
  };
  for (const Head& h : heads) {
    const auto word = static_cast<std::uint16_t>(1000 + 7 * h.word);
    ExpectReal(h.name, h.scale == 0 ? word : tarsel::ScaledReal(word, h.scale));
  }
  // (1000 + 7*94) << 16 | (1000 + 7*95), divided by 10.
  ExpectInt("6组设备-母线电压", ((1658 << 16) | 1665) / 10);
}

TEST_F(PublishedObjectTest, ExtremeWordsAndStatusWords) {
  auto& r = device.data_rec;
  // Words are unsigned: 0xFFF6 is 65526 and gives 655.26 degrees, not a small negative
  // temperature.
  r.cells[0].cell_temperature = 0xFFF6;
  r.cells[0].cell_voltage = 0xFFFF;
  r.cells[0].cell_resistance = 0xFFFF;
  // Bit 15 lies above the alarm bits 1 to 11, so the raw value becomes 32768 while the alarms stay
  // normal.
  r.cells[249].cell_status = 0x8000;  // last cell of the tenth block
  // Bits 0 to 11 are set, which is the charging state and the eleven alarms together.
  r.cells[250].cell_status = 0x0FFF;  // first cell of the last block
  r.cells[253].cell_status = 0xFFFF;
  // The bus voltage joins both words into one signed number: 0xFFFFFFF6 is -10, which divided by
  // 10 gives -1.
  r.group_regs[tarsel::kBusVoltageHigh] = 0xFFFF;
  r.group_regs[tarsel::kBusVoltageLow] = 0xFFF6;
  Rebuild();

  ExpectReal("Q-ARC-6 1#电池温度", 655.260009765625);
  ExpectReal("Q-ARC-6 1#电池电压", 65.53500366210938);
  ExpectReal("Q-ARC-6 1#电池内阻", 65.53500366210938);
  ExpectInt("6组设备-母线电压", -1);

  ExpectReal("Q-ARC-6 250#电池故障告警", 32768.0);
  ExpectInt("Q-ARC-6 250#电池充放电状态", 0);
  ExpectAlarms(250, 0x8000);
  ExpectReal("Q-ARC-6 251#电池故障告警", 4095.0);
  ExpectInt("Q-ARC-6 251#电池充放电状态", 1);
  ExpectAlarms(251, 0x0FFF);
  ExpectReal("Q-ARC-6 254#电池故障告警", 65535.0);
  ExpectAlarms(254, 0xFFFF);
  // The neighbour of cell 250 was left alone, so an alarm here would mean a status word read one
  // cell off.
  ExpectAlarms(249, 0);
}

TEST(PublishedConversionsTest, BusVoltageIsSignedAndTruncated) {
  struct Case {
    std::uint16_t high, low;
    std::int32_t value;
  };
  // Division truncates towards zero: 0xFFFFFFF1 is -15 and gives -1, not -2, and 0xFFFFFFF7 is -9
  // and gives 0. The last two rows are the ends of the 32-bit range.
  const Case cases[] = {
      {0, 5352, 535},          {0xFFFF, 0xFFF6, -1},     {0x0001, 0, 6553},
      {0xFFFF, 0xFFF1, -1},    {0xFFFF, 0xFFF7, 0},      {0, 9, 0},
      {0x8000, 0, -214748364}, {0x7FFF, 0xFFFF, 214748364},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarsel::BusVoltage(c.high, c.low), c.value) << c.high << " " << c.low;
  }
}

TEST(PublishedConversionsTest, ScaledValuesAreSinglePrecisionQuotients) {
  EXPECT_EQ(tarsel::ScaledReal(3312, 1000.0f), 3.312000036239624);
  EXPECT_NE(tarsel::ScaledReal(3312, 1000.0f), 3.312);
  EXPECT_EQ(tarsel::ScaledReal(1234, 100.0f), 12.34000015258789);
  EXPECT_EQ(tarsel::ScaledReal(125, 10.0f), 12.5);
  EXPECT_EQ(tarsel::ScaledReal(0, 1000.0f), 0.0);
  EXPECT_EQ(tarsel::UnscaledReal(65535), 65535.0);
}

TEST(PublishedConversionsTest, UpdateTimeText) {
  struct Case {
    ttime stamp;
    const char* text;
  };
  // Numbers are written without padding and without a check of the calendar, so zeros and the
  // largest field values come out as they are.
  const Case cases[] = {
      {{2024, 3, 5, 9, 7, 2}, "2024-3-5 9:7:2"},
      {{2024, 1, 2, 3, 4, 5}, "2024-1-2 3:4:5"},
      {{2024, 12, 31, 23, 59, 59}, "2024-12-31 23:59:59"},
      {{0, 0, 0, 0, 0, 0}, "0-0-0 0:0:0"},
      {{65535, 255, 255, 255, 255, 255}, "65535-255-255 255:255:255"},
  };
  for (const Case& c : cases) EXPECT_EQ(tarsel::UpdateTimeText(c.stamp), c.text);
}

TEST(PublishedConversionsTest, RoundTimesCompareAsTheTimeTypeDoes) {
  const ptime t = time_from_string("2024-03-05 09:07:02");
  // Two unset times count as equal. A new device has both its times unset, so GenJsonData finds
  // the object current and writes nothing before a round has ended.
  EXPECT_TRUE(tarsel::SameRoundTime(ptime(), ptime()));
  EXPECT_TRUE(tarsel::SameRoundTime(t, t));
  EXPECT_FALSE(tarsel::SameRoundTime(t, ptime()));
  EXPECT_FALSE(tarsel::SameRoundTime(ptime(), t));
  EXPECT_FALSE(tarsel::SameRoundTime(t + seconds(1), t));
}

TEST_F(PublishedObjectTest, NothingIsWrittenWhileNoRoundHasEnded) {
  ASSERT_TRUE(device.last_round_time.is_not_a_date_time());
  device.data_rec.ambient_temperature = 5;
  device.GenJsonData();
  device.GenJsonData();
  EXPECT_TRUE(device.json_data.isNull());
  EXPECT_TRUE(device.json_time.is_not_a_date_time());
  // Taking the lock shows that GenJsonData gave it back on the path where it writes nothing. It is
  // released at once, as a mutex must not be destroyed while locked.
  EXPECT_TRUE(device.json_mutex.try_lock());
  device.json_mutex.unlock();
}

TEST_F(PublishedObjectTest, AtMostOneRebuildPerRoundTime) {
  device.data_rec.ambient_temperature = 20;
  device.data_rec.cells[253].cell_voltage = 3000;
  Rebuild();
  const ptime first = device.json_time;
  EXPECT_EQ(first, device.last_round_time);

  // A new round half polled, or a round ending within the same second: the
  // object keeps the values of the round it holds.
  device.data_rec.ambient_temperature = 21;
  device.data_rec.cells[253].cell_voltage = 3100;
  device.GenJsonData();
  // Stands for a round that ends in the same second: the time is equal, so its new values wait for
  // a later round time.
  device.last_round_time = first;
  device.GenJsonData();
  ExpectReal("环境温度", 20.0);
  ExpectReal("Q-ARC-6 254#电池电压", tarsel::ScaledReal(3000, 1000.0f));
  EXPECT_EQ(device.json_time, first);

  Rebuild();
  ExpectReal("环境温度", 21.0);
  ExpectReal("Q-ARC-6 254#电池电压", tarsel::ScaledReal(3100, 1000.0f));
  EXPECT_EQ(device.json_time, device.last_round_time);
}

TEST_F(PublishedObjectTest, ARebuildLeavesOtherMembersAndTheCountsAlone) {
  Rebuild();
  device.json_data["Q-ARC-6 255#电池电压"] = "kept";
  device.json_data["未知信号"];  // a null member, as a check pass adds one
  device.json_data["AlertArray"]["extra"] = 5;
  // The name already exists, so this changes its type but not the number of members.
  device.json_data["Q-ARC-6 3#电池-掉线故障"] = 17;  // overwritten by the next rebuild
  device.data_rec.cells[2].cell_status = 0x0002;

  Rebuild();

  // The 4335 members of a rebuild plus the two added names; AlertArray likewise has its 2794 flags
  // and one more.
  EXPECT_EQ(device.json_data.size(), 4337u);
  EXPECT_EQ(device.json_data["AlertArray"].size(), 2795u);
  EXPECT_EQ(device.json_data["Q-ARC-6 255#电池电压"].asString(), "kept");
  EXPECT_TRUE(device.json_data.isMember("未知信号"));
  EXPECT_TRUE(device.json_data["未知信号"].isNull());
  EXPECT_EQ(device.json_data["AlertArray"]["extra"].asInt(), 5);
  ExpectAlarms(3, 0x0002);
}

TEST_F(PublishedObjectTest, AFailedRebuildReleasesTheLockAndIsNotRepeated) {
  Rebuild();
  // Code that breaks the object's contract makes jsoncpp throw part way.
  device.json_data["AlertArray"] = "not an object";
  device.data_rec.ambient_temperature = 33;
  device.data_rec.cells[0].cell_voltage = 4000;
  // Does the steps of Rebuild() by hand, because the call to GenJsonData has to stand inside
  // EXPECT_THROW.
  round_time += seconds(1);
  device.last_round_time = round_time;

  // jsoncpp throws when a string is indexed by a member name, which happens at the first flag
  // written to AlertArray.
  EXPECT_THROW(device.GenJsonData(), Json::LogicError);

  EXPECT_TRUE(device.json_mutex.try_lock());
  device.json_mutex.unlock();
  EXPECT_EQ(device.json_time, round_time);  // taken before the first write
  ExpectReal("环境温度", 33.0);              // written before the failure
  ExpectReal("Q-ARC-6 1#电池电压", 4.0);
  // The failed attempt already recorded this round time, so a second call returns early. A new
  // attempt needs another round time.
  EXPECT_NO_THROW(device.GenJsonData());  // current: writes nothing
}

}  // namespace
