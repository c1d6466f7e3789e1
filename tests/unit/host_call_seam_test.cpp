// The Env seam: an Env that needs no arguments sees every call by name and
// device and still chooses the results; one that needs them (RecordingEnv,
// the events log) gets every argument as before.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "emu/env.h"
#include "emu/json_events.h"
#include "host/host.h"

namespace {

class QuietDevice : public SPModbus {
 public:
  int LoadFromCache(const unsigned char*, int) override { return 0; }
  void RoundDone() override {}
  int process_payload(tab_type, unsigned) override { return 1; }
};

// Makes every host call that carries arguments, and some that carry none;
// returns their results in order.
std::vector<long long> MakeEveryCall(QuietDevice& d) {
  const unsigned char record[4] = {0x07, 0x00, 0xFF, 0x10};
  const unsigned short words[2] = {500, 65535};
  const float value = 3.3f;
  Json::Value setting;
  setting["appSetting"]["b_mode"] = 1;
  int written = 0;
  return {d.DeviceIoControl(801, record, 4, nullptr, 16, written),
          d.SendSP(5156, record, 4, false),
          d.SaveDeviceHistory(record, 4),
          d.CheckThreshold("ABC6DEFG1HIJ", "SOC", value, 1),
          d.CheckThresholdBool(2, "ALM1", "ALM1", "Q-ARC-6 1#电池-掉线故障", "detail", true, 7),
          d.CheckAOReport("ABC1DEFG2HIJ", value),
          d.DoBatchCheckThreshold({}),
          d.Reset(),
          d.RefreshStatus(),
          d.OpenPort(),
          d.SPModbus::InitSetting(setting),
          d.modbus_read_registers(60, 1),
          d.modbus_write_register(40, 9),
          d.modbus_write_registers(41, 2, words)};
}

const std::vector<std::string> kNames = {
    "DeviceIoControl", "SendSP", "SaveDeviceHistory", "CheckThreshold", "CheckThresholdBool",
    "CheckAOReport", "DoBatchCheckThreshold", "Reset", "RefreshStatus", "OpenPort", "InitSetting",
    "modbus_read_registers", "modbus_write_register", "modbus_write_registers"};

// Sees every call, keeps names only, and answers 1 to the calls it names.
class NamesEnv : public emu::Env {
 public:
  std::optional<long long> OnCall(const emu::HostCall& call) override {
    names.push_back(call.name);
    devices.push_back(call.device);
    args_seen += call.args.size();
    if (call.name == "SendSP" || call.name == "modbus_read_registers") return 1;
    return std::nullopt;
  }
  bool NeedsArgs(std::string_view) const override { return false; }

  std::vector<std::string> names;
  std::vector<const void*> devices;
  std::size_t args_seen = 0;
};

TEST(HostCallSeamTest, AnEnvThatNeedsNoArgumentsSeesEveryCallAndChoosesResults) {
  NamesEnv names;
  emu::ScopedEnv scoped(&names);
  QuietDevice device;
  const std::vector<long long> results = MakeEveryCall(device);
  EXPECT_EQ(names.names, kNames);
  EXPECT_EQ(names.args_seen, 0u);
  for (const void* d : names.devices) EXPECT_EQ(d, static_cast<const VDeviceInterface*>(&device));
  std::vector<long long> expected(kNames.size(), 0);
  expected[1] = 1;   // SendSP
  expected[11] = 1;  // modbus_read_registers
  EXPECT_EQ(results, expected);
}

TEST(HostCallSeamTest, TheDefaultEnvGivesDefaultResults) {
  QuietDevice device;
  EXPECT_EQ(MakeEveryCall(device), std::vector<long long>(kNames.size(), 0));
}

TEST(HostCallSeamTest, ARecordingEnvGetsEveryArgumentInParameterOrder) {
  emu::RecordingEnv env;
  emu::ScopedEnv scoped(&env);
  QuietDevice device;
  MakeEveryCall(device);
  const std::vector<emu::HostCall> calls = env.Calls();
  ASSERT_EQ(env.Names(), kNames);

  // Every call as the events log shows it: every argument, in order.
  const std::vector<std::string> lines = {
      R"({"code":801,"in":{"length":4,"hex":"0700ff10"},"in_len":4,"out_len":16})",
      R"({"type":5156,"data":{"length":4,"hex":"0700ff10"},"length":4,"delayed":false})",
      R"({"data":{"length":4,"hex":"0700ff10"},"length":4})",
      R"({"id":"ABC6DEFG1HIJ","name":"SOC","value":3.2999999523162842,"kind":1})",
      R"({"level":2,"id":"ALM1","check_id":"ALM1","name":"Q-ARC-6 1#电池-掉线故障","detail":"detail","state":true,"sequence":7})",
      R"({"id":"ABC1DEFG2HIJ","value":3.2999999523162842})",
      R"({"size":0})",
      R"({})",
      R"({})",
      R"({})",
      R"({"setting":"{\"appSetting\":{\"b_mode\":1}}"})",
      R"({"start":60,"count":1})",
      R"({"address":40,"value":9})",
      R"({"address":41,"count":2,"values":[500,65535]})"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].device, static_cast<const VDeviceInterface*>(&device));
    EXPECT_EQ(emu::HostCallJson(calls[i], "1"),
              "{\"call\":\"" + kNames[i] + "\",\"device\":\"1\",\"args\":" + lines[i] + "}");
  }
}

// The events log passes each call on whole, so an Env behind it that needs
// no arguments of its own still gets them, as before.
TEST(HostCallSeamTest, TheEventsLogNeedsEveryArgument) {
  std::ostringstream out;
  NamesEnv names;
  emu::JsonEventsEnv events(out, &names);
  emu::ScopedEnv scoped(&events);
  QuietDevice device;
  MakeEveryCall(device);
  EXPECT_EQ(names.names, kNames);
  EXPECT_EQ(names.args_seen, 4u + 4 + 2 + 4 + 7 + 2 + 1 + 1 + 2 + 2 + 3);
  events.Flush();
  EXPECT_NE(out.str().find("\"values\":[500,65535]"), std::string::npos);
}

}  // namespace
