// The fuzz targets' one shortcut, the published object kept from one input
// to the next, gives what a device without it gives: the same object, the
// same 801 text and the same host calls, whatever record the kept object
// last held and whatever members were added to it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/value.h>

#include "emu/env.h"
#include "fuzz/fuzz_support.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

tarsel_q5_Data_t RandomRecord(std::mt19937& rng) {
  tarsel_q5_Data_t record;
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof(record); ++i) bytes[i] = static_cast<unsigned char>(rng());
  return record;
}

// What a device gave: the published object, the 801 text and the calls it
// made into the host.
struct Outcome {
  Json::Value object;
  std::string text;
  std::vector<emu::HostCall> calls;
  boost::posix_time::ptime round_time;
};

std::string Text(tarsel_q5& device) {
  std::vector<char> out(1 << 20);
  int written = 0;
  EXPECT_EQ(
      device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), written),
      0);
  return std::string(out.data(), static_cast<std::size_t>(written));
}

enum class Step { kRound, kRestore, kNothing };

// One device's part of a comparison: each of its phases runs with the
// device's own recording Env installed and its output discarded, so that
// the phases of two devices can alternate.
class DeviceRun {
 public:
  explicit DeviceRun(tarsel_q5& device) : device_(device) {}

  void Configure(int b_mode) {
    Within([&] { tarsel_fuzz::Configure(device_, b_mode, true, tarsel_fuzz::kDataId); });
  }

  // Runs `step` with `record`; a round or a restore reads the clock.
  void Take(Step step, const tarsel_q5_Data_t& record) {
    Within([&] {
      if (step == Step::kRound) tarsel_fuzz::RunRound(device_, record);
      if (step == Step::kRestore) {
        EXPECT_EQ(device_.LoadFromCache(reinterpret_cast<const unsigned char*>(&record),
                                        sizeof(record)),
                  1);
      }
    });
  }

  // Request 801, then what the device gave.
  Outcome Finish() {
    Outcome o;
    Within([&] { o.text = Text(device_); });
    o.object = device_.json_data;
    o.calls = env_.Calls();
    o.round_time = device_.last_round_time;
    return o;
  }

 private:
  template <typename Phase>
  void Within(Phase phase) {
    emu::ScopedEnv scoped(&env_);
    tarsel_test::CoutCapture quiet;
    phase();
  }

  tarsel_q5& device_;
  emu::RecordingEnv env_;
};

// Returns once the local clock has moved on to its next second.
void AwaitNextSecond() {
  const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
  while (boost::posix_time::second_clock::local_time() == now) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool SameCalls(const std::vector<emu::HostCall>& a, const std::vector<emu::HostCall>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].args != b[i].args) return false;
  }
  return true;
}

class SpareObjectTest : public ::testing::Test, protected tarsel_test::ScratchDir {
 protected:
  void SetUp() override {
    EnterScratchDir();
    tarsel_fuzz::WriteConfigurationFiles();
  }
  void TearDown() override { LeaveScratchDir(); }

  // The plain device and the fuzz device, each fresh, with the same step
  // and record. Both are configured first and take their steps back to
  // back, so that their rounds fall in one clock second unless it ticks
  // between the two; then the comparison is repeated from the start of the
  // next second.
  void ExpectSame(int b_mode, Step step, const tarsel_q5_Data_t& record) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      tarsel_q5 plain_device;
      tarsel_fuzz::FuzzDevice spare_device;
      DeviceRun plain(plain_device), spare(spare_device);
      plain.Configure(b_mode);
      spare.Configure(b_mode);
      if (attempt > 0) AwaitNextSecond();
      plain.Take(step, record);
      spare.Take(step, record);
      const Outcome plain_outcome = plain.Finish();
      const Outcome spare_outcome = spare.Finish();
      if (plain_outcome.round_time != spare_outcome.round_time) continue;
      EXPECT_EQ(spare_outcome.object, plain_outcome.object);
      EXPECT_EQ(spare_outcome.text, plain_outcome.text);
      EXPECT_TRUE(SameCalls(spare_outcome.calls, plain_outcome.calls));
      return;
    }
    ADD_FAILURE() << "the clock moved on in every attempt";
  }
};

TEST_F(SpareObjectTest, FreshDeviceGivesWhatAPlainOneGives) {
  std::mt19937 rng(20261221);
  for (int b_mode : {1, 2, 3, 5}) {
    for (Step step : {Step::kRound, Step::kRestore, Step::kNothing}) {
      SCOPED_TRACE(testing::Message() << "mode " << b_mode << " step " << static_cast<int>(step));
      // Each comparison starts from the object that the one before left,
      // with the check passes' null members of its mode and another record.
      for (int i = 0; i < 3; ++i) ExpectSame(b_mode, step, RandomRecord(rng));
    }
  }
}

TEST_F(SpareObjectTest, MembersNoRebuildWritesAreRemovedBeforeTheObjectIsKept) {
  std::mt19937 rng(7);
  const tarsel_q5_Data_t record = RandomRecord(rng);
  {
    // Members before, among and after the published names, at the top and
    // nested, and a changed kind of a published member.
    tarsel_fuzz::FuzzDevice device;
    {
      tarsel_test::CoutCapture quiet;
      tarsel_fuzz::Configure(device, 1, true, tarsel_fuzz::kDataId);
      tarsel_fuzz::RunRound(device, RandomRecord(rng));
    }
    device.json_data[""] = 1;
    device.json_data["Q-ARC-6 1#电池"] = Json::Value();
    device.json_data["Q-ARC-6 1#电池电压x"] = "x";
    device.json_data["\xff"] = Json::Value(Json::arrayValue);
    device.json_data["环境温度"] = Json::Value(Json::objectValue);
  }
  ExpectSame(1, Step::kRound, record);
  ExpectSame(2, Step::kRestore, record);
  // A flag added or removed inside "AlertArray": that object is not kept.
  for (bool add : {true, false}) {
    {
      tarsel_fuzz::FuzzDevice device;
      tarsel_test::CoutCapture quiet;
      tarsel_fuzz::Configure(device, 3, true, tarsel_fuzz::kDataId);
      tarsel_fuzz::RunRound(device, RandomRecord(rng));
      Json::Value& alerts = device.json_data["AlertArray"];
      if (add) {
        alerts["extra"] = true;
      } else {
        alerts.removeMember("Q-ARC-6 9#电池-掉线故障");
      }
    }
    ExpectSame(5, Step::kRound, record);
  }
}

}  // namespace
