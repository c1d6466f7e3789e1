// Restoring a cached record image, and the value query with its three
// failure texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "device/value_query.h"
#include "plugin/tarsel_q5.h"
#include "test_support.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::second_clock;
using boost::posix_time::seconds;
using tarsel_test::CoutCapture;
using tarsel_test::RecordBytes;

constexpr int kRecordBytes = 2801;
// The time stamp fills the last 7 bytes of the record, from 2794 to 2800.
constexpr int kUpdateTimeOffset = 2794;

// A record image whose every byte differs from its neighbours, with a
// data id of its own in bytes 0 to 3.
std::vector<std::uint8_t> ImageBytes(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  // The first bytes are 3, 10, 17 and 24. As 7 is odd, the values repeat only after 256 bytes, so
  // a shifted copy shows up unless it is off by a multiple of 256.
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

std::vector<std::uint8_t> TtimeBytes(const ttime& t) {
  // The raw bytes of the time stamp, in the form in which it lies in the record.
  const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
  return std::vector<std::uint8_t>(p, p + sizeof(t));
}

// The text that a value query fails with; a query that returns fails the
// test.
template <class Device>
std::string QueryFailure(const Device& device, unsigned index, const std::string& name) {
  // Only out_of_range is caught; another exception leaves the function and fails the test. A
  // returned value is noted as a failure, and the placeholder text then differs from every
  // expected one.
  try {
    const double value = device.Get_Value(index, name);
    ADD_FAILURE() << "Get_Value returned " << value;
    return "<returned>";
  } catch (const std::out_of_range& e) {
    return e.what();
  }
}

// The query's text with last_round_time set `age` seconds before the local
// clock. Repeated when the clock moved on to another second meanwhile, so
// that the age the device sees is exactly `age`.
std::string FailureAtAge(tarsel_q5& device, long age) {
  for (;;) {
    const ptime now = second_clock::local_time();
    device.last_round_time = now - seconds(age);
    const std::string text = QueryFailure(device, 0, "环境温度");
    if (second_clock::local_time() == now) return text;
  }
}

class CacheRestoreTest : public ::testing::Test, protected tarsel_test::HostTest {};

TEST_F(CacheRestoreTest, ARecordOfExactSizeEndsARoundWithTheImage) {
  tarsel_q5 device;
  device.poll_state = 15;  // a round in progress stays where it was
  const std::vector<std::uint8_t> image = ImageBytes(kRecordBytes);
  std::uint32_t image_id;
  std::memcpy(&image_id, image.data(), sizeof(image_id));
  ASSERT_NE(image_id, 0u);

  CoutCapture out;
  // The restore takes the time itself, so the test brackets it between two readings of the same
  // whole-second clock.
  const ptime before = second_clock::local_time();
  EXPECT_EQ(device.LoadFromCache(image.data(), kRecordBytes), 1);
  const ptime after = second_clock::local_time();

  EXPECT_TRUE(device.data_ready);
  EXPECT_EQ(device.poll_state, 15);
  EXPECT_EQ(device.data_rec.data_id, image_id);
  EXPECT_GE(device.last_round_time, before);
  EXPECT_LE(device.last_round_time, after);
  const std::vector<std::uint8_t> record = RecordBytes(device);
  // Everything before the stamp must come from the image unchanged; the last 7 bytes are compared
  // separately with the restore time.
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + kUpdateTimeOffset),
            std::vector<std::uint8_t>(image.begin(), image.begin() + kUpdateTimeOffset));
  // The image's own time stamp is replaced by the restore time.
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + kUpdateTimeOffset, record.end()),
            TtimeBytes(get_ttime(device.last_round_time)));

  const auto handed = env.CallsNamed("SendSP");
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].Int("type"), 5156);
  EXPECT_EQ(handed[0].Int("length"), kRecordBytes);
  // Compared with the device's record and not with the image: the host must be given the new time
  // stamp, and the history below likewise.
  EXPECT_EQ(handed[0].Data("data"), record);
  EXPECT_FALSE(handed[0].Bool("delayed"));
  const auto history = env.CallsNamed("SaveDeviceHistory");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Int("length"), kRecordBytes);
  EXPECT_EQ(history[0].Data("data"), record);
}

TEST_F(CacheRestoreTest, TheStringOverloadForwardsTheBytes) {
  tarsel_q5 device;
  const std::vector<std::uint8_t> image = ImageBytes(kRecordBytes);
  // Built from a range, so the zero bytes that the pattern contains do not cut the text short.
  const std::string text(image.begin(), image.end());
  CoutCapture out;
  EXPECT_EQ(device.LoadFromCache(text), 1);
  EXPECT_TRUE(device.data_ready);
  const std::vector<std::uint8_t> record = RecordBytes(device);
  EXPECT_TRUE(std::equal(record.begin(), record.begin() + kUpdateTimeOffset, image.begin()));
  EXPECT_EQ(env.Count("SendSP"), 1u);
  EXPECT_EQ(env.Count("SaveDeviceHistory"), 1u);
}

TEST_F(CacheRestoreTest, AnyOtherImageIsRefusedAndChangesNothing) {
  // Two records long, so that the lengths 2802 and 5602 stay within memory that exists even if the
  // device were to read it.
  const std::vector<std::uint8_t> buffer = ImageBytes(2 * kRecordBytes);
  const ptime earlier(boost::gregorian::date(2024, 3, 5), boost::posix_time::hours(9));
  struct Case {
    const char* what;
    const std::uint8_t* data;
    int length;
  };
  // Only the exact size with a non-null pointer is accepted. Twice the size rules out a test for
  // multiples, minus the size a test of the absolute value, and the lowest int is the one length
  // whose negation overflows.
  const Case cases[] = {
      {"2800 bytes", buffer.data(), 2800},
      {"2802 bytes", buffer.data(), 2802},
      {"two records", buffer.data(), 2 * kRecordBytes},
      {"empty", buffer.data(), 0},
      {"negative", buffer.data(), -1},
      {"minus the size", buffer.data(), -kRecordBytes},
      {"lowest int", buffer.data(), INT_MIN},
      {"null with the size", nullptr, kRecordBytes},
      {"null and empty", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarsel_q5 device;
    // Marks in the record, and a time of its own, so that clearing or partly overwriting them
    // would show as a difference.
    device.data_rec.data_id = 77;
    device.data_rec.cells[3].cell_voltage = 3301;
    device.last_round_time = earlier;
    const std::vector<std::uint8_t> record = RecordBytes(device);
    // The recorder is shared by all cases, so it is emptied before the call under test.
    env.Clear();
    CoutCapture out;
    EXPECT_EQ(device.LoadFromCache(c.data, c.length), 0);
    EXPECT_EQ(RecordBytes(device), record);
    EXPECT_FALSE(device.data_ready);
    EXPECT_EQ(device.last_round_time, earlier);
    EXPECT_TRUE(env.Calls().empty());
    // A refusal is silent: it prints nothing and is visible only in the return value.
    EXPECT_EQ(out.Text(), "");
  }
}

TEST_F(CacheRestoreTest, TheStringOverloadRefusesEmptyAndShortImages) {
  for (const std::string& image : {std::string(), std::string(2800, 'x'), std::string(2802, 'x')}) {
    SCOPED_TRACE(image.size());
    tarsel_q5 device;
    device.data_rec.ambient_temperature = 250;
    const std::vector<std::uint8_t> record = RecordBytes(device);
    env.Clear();
    EXPECT_EQ(device.LoadFromCache(image), 0);
    EXPECT_EQ(RecordBytes(device), record);
    EXPECT_FALSE(device.data_ready);
    // A device without a round has no valid time, and a refused image must not give it one.
    EXPECT_TRUE(device.last_round_time.is_not_a_date_time());
    EXPECT_TRUE(env.Calls().empty());
  }
}

TEST(ValueQueryFailureTest, TextByDataAndAge) {
  const ptime round(boost::gregorian::date(2024, 3, 5), boost::posix_time::hours(9));
  struct Case {
    bool data_ready;
    long age;  // seconds from the round to now
    const char* text;
  };
  // Missing data comes first, whatever the age. With data, an age up to and including 60 seconds
  // gives the unsupported-variable text and 61 the timeout. Negative ages, from a clock set back,
  // count as fresh.
  const Case cases[] = {
      {false, 0, "数据未就绪"},     {false, 61, "数据未就绪"},    {false, -5, "数据未就绪"},
      {true, 0, "不支持变量"},      {true, 1, "不支持变量"},      {true, 60, "不支持变量"},
      {true, 61, "数据已超时"},     {true, 62, "数据已超时"},     {true, 86400 * 400L, "数据已超时"},
      {true, -1, "不支持变量"},     {true, -86400, "不支持变量"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data_ready << " " << c.age);
    EXPECT_STREQ(tarsel::ValueQueryFailure(c.data_ready, round, round + seconds(c.age)), c.text);
  }
}

class ValueQueryTest : public ::testing::Test, protected tarsel_test::HostTest {};

TEST_F(ValueQueryTest, ANewDeviceHasNoData) {
  tarsel_q5 device;
  // Missing data is reported before index or name matter, so extreme indexes and the empty name
  // give the same text. It also holds while the device has no valid round time.
  for (unsigned index : {0u, 1u, 4334u, 0xFFFFFFFFu}) {
    for (const char* name : {"", "环境温度", "Q-ARC-6 1#电池电压", "unknown"}) {
      EXPECT_EQ(QueryFailure(device, index, name), "数据未就绪") << index << " " << name;
    }
  }
  EXPECT_TRUE(env.Calls().empty());
}

TEST_F(ValueQueryTest, FreshUntilSixtySecondsThenTimedOut) {
  tarsel_q5 device;
  // Set by hand, without a restore, so that the test alone decides the time of the last round.
  device.data_ready = true;
  EXPECT_EQ(FailureAtAge(device, 0), "不支持变量");
  EXPECT_EQ(FailureAtAge(device, 60), "不支持变量");
  EXPECT_EQ(FailureAtAge(device, 61), "数据已超时");
  EXPECT_EQ(FailureAtAge(device, 3600), "数据已超时");
  // The clock was set back to before the last round.
  EXPECT_EQ(FailureAtAge(device, -1), "不支持变量");
  EXPECT_EQ(FailureAtAge(device, -3600), "不支持变量");
}

TEST_F(ValueQueryTest, NeverAValueEvenForPublishedNames) {
  tarsel_q5 device;
  const std::vector<std::uint8_t> image = ImageBytes(kRecordBytes);
  CoutCapture out;
  ASSERT_EQ(device.LoadFromCache(image.data(), kRecordBytes), 1);
  {
    // The values are shared under this mutex. The inner block releases it before the queries,
    // which would otherwise hang if they took the same lock.
    std::lock_guard<std::mutex> lock(device.json_mutex);
    // A value is planted under the very name that is queried, to show that the query does not look
    // it up.
    device.json_data["环境温度"] = 25.0;
  }
  // Drops the hand-over and history calls of the restore, so the final check covers the queries
  // alone.
  env.Clear();
  // A restore counts as a round; the query runs well within its minute.
  EXPECT_EQ(QueryFailure(device, 0, "环境温度"), "不支持变量");
  EXPECT_EQ(QueryFailure(device, 7, "Q-ARC-6 254#电池SOH"), "不支持变量");
  EXPECT_TRUE(env.Calls().empty());
}

TEST_F(ValueQueryTest, TheHostDefaultKnowsNoDataWhateverTheDeviceHolds) {
  tarsel_q5 device;
  device.data_ready = true;
  device.last_round_time = second_clock::local_time();
  const VDeviceInterface& host_view = device;
  try {
    // The qualified name bypasses virtual dispatch and runs the interface's own body, which
    // reports missing data although this device is ready and fresh.
    host_view.VDeviceInterface::Get_Value(0, "环境温度");
    FAIL() << "the host default returned";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "数据未就绪");
  }
  // Through the virtual table the device's own query answers.
  EXPECT_EQ(QueryFailure(host_view, 0, "环境温度"), "不支持变量");
}

}  // namespace
