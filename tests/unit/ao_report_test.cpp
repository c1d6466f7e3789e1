// The change-driven analog report: trigger rules, the copy of a check id's
// settings under a new id, and the device's use of the current time.
#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "check_recorders.h"
#include "test_support.h"
#include "thresholds/ao_report.h"

namespace {

using Setting = KTRVDevice::BAOSetting;
using tarsel::AnalogTriggerHolds;
using tarsel::CheckAnalogChange;
using Sent = std::vector<std::pair<std::string, float>>;

using tarsel_test::AoSetting;

// The returned callback holds a reference to the list, so the list must outlive it.
tarsel::AnalogReport SendInto(Sent& sent) {
  return [&sent](const std::string& id, float value) { sent.emplace_back(id, value); };
}

// A fixed time, so that the trigger tests do not depend on the clock. It is a multiple of 128,
// which the single-precision example of the period test relies on.
constexpr std::time_t kT = 1700000000;

TEST(AnalogTrigger, Rules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The arguments of AoSetting are the absolute switch and delta, the percent switch and delta,
  // the period switch and minutes, then the last time and last value. Here the band is 9.5 to
  // 10.5, and its bounds do not fire.
  const Setting absolute = AoSetting(true, 0.5f, false, 0, false, 0, 0, 10.0f);
  // 10 percent of 50 is 5, so values from 45 to 55 stay silent.
  const Setting percent = AoSetting(false, 0, true, 10.0f, false, 0, 0, 50.0f);
  // A percentage of zero is zero: the band shrinks to the single value 0, and a change in either
  // direction fires.
  const Setting percent_zero = AoSetting(false, 0, true, 10.0f, false, 0, 0, 0.0f);
  // Bounds of a negative last value: -55 and -45.
  const Setting percent_negative = AoSetting(false, 0, true, 10.0f, false, 0, 0, -50.0f);
  // One minute after kT is not yet enough, as the elapsed time must exceed 60 seconds. The value
  // plays no part, so even NaN fires at 61.
  const Setting period = AoSetting(false, 0, false, 0, true, 1.0f, kT, 7.0f);
  // The deltas and the period are set but their switches are off. The far value and late time of
  // its case would fire any of the three if a switch were ignored.
  const Setting all_off = AoSetting(false, 0.5f, false, 10.0f, false, 1.0f, 0, 10.0f);
  const struct {
    const char* what;
    const Setting& setting;
    float value;
    std::time_t now;
    bool fires;
  } cases[] = {
      {"abs at upper bound", absolute, 10.5f, kT, false},
      {"abs at lower bound", absolute, 9.5f, kT, false},
      {"abs above", absolute, 10.51f, kT, true},
      {"abs below", absolute, 9.49f, kT, true},
      {"abs NaN", absolute, nan, kT, false},
      {"pct inside", percent, 54.9f, kT, false},
      {"pct at 110%", percent, 55.0f, kT, false},
      {"pct at 90%", percent, 45.0f, kT, false},
      {"pct above", percent, 55.1f, kT, true},
      {"pct below", percent, 44.9f, kT, true},
      {"pct NaN", percent, nan, kT, false},
      {"pct zero last, zero", percent_zero, 0.0f, kT, false},
      {"pct zero last, tiny", percent_zero, 0.001f, kT, true},
      {"pct zero last, negative", percent_zero, -0.001f, kT, true},
      {"pct negative last, unchanged", percent_negative, -50.0f, kT, false},
      {"pct negative last, inside", percent_negative, -46.0f, kT, false},
      {"pct negative last, at -55", percent_negative, -55.0f, kT, false},
      {"pct negative last, at -45", percent_negative, -45.0f, kT, false},
      {"pct negative last, above", percent_negative, -44.0f, kT, true},
      {"pct negative last, below", percent_negative, -56.0f, kT, true},
      {"period exactly due", period, 7.0f, kT + 60, false},
      {"period past due", period, 7.0f, kT + 61, true},
      {"period NaN past due", period, nan, kT + 61, true},
      {"all off", all_off, 1000.0f, kT + 100000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnalogTriggerHolds(c.setting, c.value, c.now), c.fires) << c.what;
  }
}

// The period test is made in double precision: in single precision the
// seconds of today's epoch times round to steps of 128.
TEST(AnalogTrigger, PeriodIsExactToTheSecond) {
  // With a period of 0 minutes, one elapsed second is enough and none is not. In single precision
  // kT + 1 and kT + 2 would both round to kT, the difference would be 0 and the second check would
  // fail.
  const Setting period = AoSetting(false, 0, false, 0, true, 0.0f, kT + 1, 0.0f);
  EXPECT_FALSE(AnalogTriggerHolds(period, 0.0f, kT + 1));
  EXPECT_TRUE(AnalogTriggerHolds(period, 0.0f, kT + 2));
}

// The state of charge reported over four rounds: the first report copies the
// check id's settings under the AI id, later ones update that copy only.
TEST(CheckAnalogChange, SocOverFourRounds) {
  tarsel::AnalogSettings settings;
  // The delta is 5 and the period 10 minutes. Last time and last value are 0, so the first round
  // is overdue as well as changed.
  const Setting host_entry = AoSetting(true, 5, false, 0, true, 10, 0, 0);
  settings["ABC6DEFG1HIJ"] = host_entry;
  Sent sent;
  // After the first report, 98 is only 3 away from 95 and 30 seconds are too few. 101 is 6 away
  // and fires. The last round brings the same 101, but 640 seconds after the previous report,
  // which exceeds the 600 of the period.
  const struct {
    std::time_t now;
    float value;
    bool reported;
    std::uint32_t last_time;
    float last_value;
  } rounds[] = {
      {kT, 95, true, static_cast<std::uint32_t>(kT), 95},
      {kT + 30, 98, false, static_cast<std::uint32_t>(kT), 95},
      {kT + 60, 101, true, static_cast<std::uint32_t>(kT + 60), 101},
      {kT + 700, 101, true, static_cast<std::uint32_t>(kT + 700), 101},
  };
  Sent expected;
  for (const auto& round : rounds) {
    EXPECT_EQ(CheckAnalogChange(settings, "ABC6DEFG1HIJ", "ABC1DEFG2HIJ", round.value, round.now,
                                SendInto(sent)),
              round.reported)
        << round.now - kT;
    if (round.reported) expected.emplace_back("ABC1DEFG2HIJ", round.value);
    // The whole list is compared in every round, so a silent round must add nothing and a report
    // must go out once, under the AI id.
    EXPECT_EQ(sent, expected);
    const Setting& own = settings.at("ABC1DEFG2HIJ");
    EXPECT_EQ(own.last_time, round.last_time);
    EXPECT_EQ(own.last_value, round.last_value);
  }
  // The host's entry must still hold its first zeros, since the reports were booked on the copy
  // alone.
  const Setting& untouched = settings.at("ABC6DEFG1HIJ");
  EXPECT_EQ(untouched.last_time, 0u);
  EXPECT_EQ(untouched.last_value, 0.0f);
  EXPECT_EQ(settings.size(), 2u);
}

TEST(CheckAnalogChange, WithoutAnySettingsNothingHappens) {
  tarsel::AnalogSettings settings;
  settings["OTHER0000"] = AoSetting(true, 0, false, 0, false, 0, 0, 0);
  Sent sent;
  EXPECT_FALSE(CheckAnalogChange(settings, "ABC6DEFG1", "ABC1DEFG2", 50, kT, SendInto(sent)));
  // Looking up two unknown ids must not leave empty entries behind in the map.
  EXPECT_EQ(settings.size(), 1u);
  EXPECT_TRUE(sent.empty());
}

TEST(CheckAnalogChange, CopyStaysEvenWithoutAReport) {
  tarsel::AnalogSettings settings;
  settings["ABC6DEFG1"] = AoSetting(true, 5, true, 3, false, 2.5f, 123, 40);
  Sent sent;
  // 41 is within 5 of the last value 40, and within 3 percent of it (38.8 to 41.2), and the period
  // is off. Nothing is reported, yet the lookup has already made the copy, including its last time
  // and value.
  EXPECT_FALSE(CheckAnalogChange(settings, "ABC6DEFG1", "ABC1DEFG2", 41, kT, SendInto(sent)));
  ASSERT_EQ(settings.count("ABC1DEFG2"), 1u);
  const Setting& copy = settings.at("ABC1DEFG2");
  EXPECT_TRUE(copy.abs_enabled);
  EXPECT_EQ(copy.abs_delta, 5);
  EXPECT_TRUE(copy.pct_enabled);
  EXPECT_EQ(copy.pct_delta, 3);
  EXPECT_FALSE(copy.period_enabled);
  EXPECT_EQ(copy.period_min, 2.5f);
  EXPECT_EQ(copy.last_time, 123u);
  EXPECT_EQ(copy.last_value, 40);
  EXPECT_TRUE(sent.empty());

  // From now on the id has its own entry: a later change of the check id's
  // settings does not reach it.
  settings["ABC6DEFG1"].abs_delta = 0.1f;
  // A delta of 0.1 would report the step from 40 to 41; the copy still has its own 5, so the call
  // stays silent.
  EXPECT_FALSE(CheckAnalogChange(settings, "ABC6DEFG1", "ABC1DEFG2", 41, kT, SendInto(sent)));
}

TEST(CheckAnalogChange, AnIdThatIsItsOwnCheckIdUpdatesTheHostsEntry) {
  tarsel::AnalogSettings settings;
  settings["ABC6DEFG1"] = AoSetting(true, 1, false, 0, false, 0, 0, 0);
  Sent sent;
  // With both ids equal the entry is found at once and no copy is made, so the report is booked on
  // the host's entry itself.
  EXPECT_TRUE(CheckAnalogChange(settings, "ABC6DEFG1", "ABC6DEFG1", 5, kT, SendInto(sent)));
  EXPECT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings.at("ABC6DEFG1").last_value, 5);
  EXPECT_EQ(sent, (Sent{{"ABC6DEFG1", 5}}));
}

TEST(CheckAnalogChange, AllTriggersOffNeverReports) {
  tarsel::AnalogSettings settings;
  settings["ID0000001"] = AoSetting(false, 0, false, 0, false, 0, 0, 3);
  Sent sent;
  for (float v : {-100.0f, 3.0f, 1e9f}) {
    // The check id has no entry here, which does not matter because the id has one of its own.
    EXPECT_FALSE(CheckAnalogChange(settings, "ID6000101", "ID0000001", v, kT, SendInto(sent)));
  }
  EXPECT_EQ(settings.at("ID0000001").last_value, 3);
  EXPECT_TRUE(sent.empty());
}

// A NaN reported by the period trigger silences the change triggers until
// the next periodic report stores a number again.
TEST(CheckAnalogChange, NanIsReportedOnlyByThePeriod) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  tarsel::AnalogSettings settings;
  // All three triggers are on, with a period of one minute, so each step below shows which of them
  // can still act.
  settings["ID0000001"] = AoSetting(true, 1, true, 1, true, 1, static_cast<std::uint32_t>(kT), 0);
  Sent sent;
  // Comparisons with NaN are false, so neither change trigger fires, and 10 seconds are too few
  // for the period.
  EXPECT_FALSE(CheckAnalogChange(settings, "", "ID0000001", nan, kT + 10, SendInto(sent)));
  EXPECT_TRUE(CheckAnalogChange(settings, "", "ID0000001", nan, kT + 61, SendInto(sent)));
  // The stored last value is now NaN, so even a jump to 500 cannot be seen as a change. Only the
  // period, counted from kT + 61, can report again.
  EXPECT_FALSE(CheckAnalogChange(settings, "", "ID0000001", 500, kT + 62, SendInto(sent)));
  EXPECT_TRUE(CheckAnalogChange(settings, "", "ID0000001", 500, kT + 122, SendInto(sent)));
  // 500 was stored one second ago; 600 is outside both its bands, so the change triggers work
  // again without waiting for the period.
  EXPECT_TRUE(CheckAnalogChange(settings, "", "ID0000001", 600, kT + 123, SendInto(sent)));
  EXPECT_EQ(sent.size(), 3u);
}

// A report that throws has already counted: the entry holds the value.
TEST(CheckAnalogChange, ThrowingReportLeavesTheEntryUpdated) {
  tarsel::AnalogSettings settings;
  settings["ID0000001"] = AoSetting(true, 1, false, 0, false, 0, 0, 0);
  auto refuse = [](const std::string&, float) { throw std::runtime_error("host refused"); };
  // The exception must reach the caller. Because the entry is updated before the callback runs, a
  // refused value is not sent again merely because the first attempt failed.
  EXPECT_THROW(CheckAnalogChange(settings, "", "ID0000001", 9, kT, refuse), std::runtime_error);
  EXPECT_EQ(settings.at("ID0000001").last_value, 9);
  EXPECT_EQ(settings.at("ID0000001").last_time, static_cast<std::uint32_t>(kT));
}

class DeviceAnalogReportTest : public ::testing::Test, protected tarsel_test::HostTest {};

// The device uses the current time: a report due 10 minutes after a report
// made 601 seconds ago fires, one made 500 seconds ago does not.
TEST_F(DeviceAnalogReportTest, UsesTheCurrentTimeAndTheHostsReport) {
  tarsel_q5 device;
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  device.ao_settings["ABC6DEFG1HIJ"] = AoSetting(false, 0, false, 0, true, 10, now - 500, 1);
  // This call also creates the copy under the AI id, with the last time taken over, and the next
  // step changes that copy. 500 seconds are less than the 600 of the period.
  EXPECT_FALSE(device.CheckAOReport("ABC6DEFG1HIJ", "ABC1DEFG2HIJ", 1));
  EXPECT_EQ(env.Count("CheckAOReport"), 0u);

  device.ao_settings["ABC1DEFG2HIJ"].last_time = now - 601;
  EXPECT_TRUE(device.CheckAOReport("ABC6DEFG1HIJ", "ABC1DEFG2HIJ", 2.5f));
  const auto calls = env.CallsNamed("CheckAOReport");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Str("id"), "ABC1DEFG2HIJ");
  EXPECT_EQ(calls[0].Real("value"), 2.5);
  const Setting& own = device.ao_settings.at("ABC1DEFG2HIJ");
  EXPECT_EQ(own.last_value, 2.5f);
  // The clock may move on between the two readings, so the stored time is checked against a range
  // and not one value.
  EXPECT_GE(own.last_time, now);
  EXPECT_LE(own.last_time, static_cast<std::uint32_t>(std::time(nullptr)));
}

}  // namespace
