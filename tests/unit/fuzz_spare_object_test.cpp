// The fuzz targets' one shortcut, the published object kept from one input
// to the next, gives what a device without it gives: the same object, the
// same 801 text and the same host calls, whatever record the kept object
// last held and whatever members were added to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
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

// Runs `step` with `record` on `device`, then request 801.
Outcome RunOn(tarsel_q5& device, int b_mode, Step step, const tarsel_q5_Data_t& record) {
  emu::RecordingEnv env;
  emu::ScopedEnv scoped(&env);
  tarsel_test::CoutCapture quiet;
  tarsel_fuzz::Configure(device, b_mode, true, tarsel_fuzz::kDataId);
  if (step == Step::kRound) tarsel_fuzz::RunRound(device, record);
  if (step == Step::kRestore) {
    EXPECT_EQ(device.LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof(record)),
              1);
  }
  Outcome o;
  o.text = Text(device);
  o.object = device.json_data;
  o.calls = env.Calls();
  o.round_time = device.last_round_time;
  return o;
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
  // and record; repeated when a clock second passed between the two.
  void ExpectSame(int b_mode, Step step, const tarsel_q5_Data_t& record) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      Outcome plain, spare;
      {
        tarsel_q5 device;
        plain = RunOn(device, b_mode, step, record);
      }
      {
        tarsel_fuzz::FuzzDevice device;
        spare = RunOn(device, b_mode, step, record);
      }
      if (plain.round_time != spare.round_time) continue;
      EXPECT_EQ(spare.object, plain.object);
      EXPECT_EQ(spare.text, plain.text);
      EXPECT_TRUE(SameCalls(spare.calls, plain.calls));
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
