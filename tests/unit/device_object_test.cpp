// The device object: its state after creation, its independence from other
// devices, its destruction, its setting entry and the inline host operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "plugin/provider.h"
#include "plugin/tarsel_q5.h"
#include "test_support.h"

namespace {

using tarsel_test::CoutCapture;

// Each test builds its devices either through tarsel_q5Provider or directly, then compares public
// fields, captured standard output and the host calls recorded in env with exact values.
// GoogleTest constructs a new fixture for each test, so no test relies on another having run
// first.
class DeviceObjectTest : public ::testing::Test, protected tarsel_test::HostTest {};

TEST_F(DeviceObjectTest, NewDeviceHoldsItsInitialState) {
  tarsel_q5Provider provider;
  std::unique_ptr<KTRSPDevice> base(provider.create());
  // create() is held through the base type, so the cast checks the concrete type; the ASSERT below
  // ends the test before a null result could be dereferenced.
  auto* device = dynamic_cast<tarsel_q5*>(base.get());
  ASSERT_NE(device, nullptr);

  // ASSERT stops at the first nonzero byte instead of reporting a failure for each one.
  for (std::uint8_t byte : tarsel_test::RecordBytes(*device)) ASSERT_EQ(byte, 0);
  EXPECT_EQ(device->DeviceType(), "tarsel_q5");
  EXPECT_EQ(device->baud_rate, 9600);
  EXPECT_TRUE(device->sp_flag);
  EXPECT_EQ(device->b_mode, 1);
  EXPECT_EQ(device->ctrl_result, -1);
  EXPECT_EQ(device->ctrl_expect, -1);
  EXPECT_TRUE(device->json_data.isNull());
  EXPECT_TRUE(device->json_time.is_not_a_date_time());
  EXPECT_TRUE(device->ai_map.empty());
  EXPECT_TRUE(device->alarm_map.empty());
  EXPECT_TRUE(device->signal_names.empty());
  EXPECT_TRUE(device->nm_alarm_ids.empty());
  EXPECT_TRUE(device->up_thresholds.empty());
  EXPECT_TRUE(device->up2_thresholds.empty());
  EXPECT_TRUE(device->low_thresholds.empty());
  EXPECT_TRUE(device->low2_thresholds.empty());
  // The lock must be given back before the device goes out of scope, because a mutex may not be
  // destroyed while held.
  EXPECT_TRUE(device->json_mutex.try_lock());
  device->json_mutex.unlock();
}

TEST_F(DeviceObjectTest, TwoProvidersAndTwoDevicesShareNothing) {
  tarsel_q5Provider first_provider;
  tarsel_q5Provider second_provider;
  std::unique_ptr<KTRSPDevice> a(first_provider.create());
  std::unique_ptr<KTRSPDevice> b(first_provider.create());
  std::unique_ptr<KTRSPDevice> c(second_provider.create());
  auto& da = dynamic_cast<tarsel_q5&>(*a);
  auto& db = dynamic_cast<tarsel_q5&>(*b);

  // One change of each kind is made to da (record, scalar, map, JSON, mutex), and db must still
  // show its initial values.
  da.data_rec.cells[10].cell_voltage = 3300;
  da.b_mode = 3;
  da.alarm_map["x"] = "y";
  da.json_data["k"] = 1;
  da.ctrl_result = 1;
  da.json_mutex.lock();
  EXPECT_EQ(db.data_rec.cells[10].cell_voltage, 0);
  EXPECT_EQ(db.b_mode, 1);
  EXPECT_TRUE(db.alarm_map.empty());
  EXPECT_TRUE(db.json_data.isNull());
  EXPECT_EQ(db.ctrl_result, -1);
  EXPECT_TRUE(db.json_mutex.try_lock());
  db.json_mutex.unlock();
  da.json_mutex.unlock();
  // Both objects are still alive here, so different addresses prove two distinct objects.
  EXPECT_NE(c.get(), a.get());
}

TEST_F(DeviceObjectTest, DeletingANewDeviceWritesNothingAndCallsNoHost) {
  // Capturing starts before create(), so output from construction counts as well as output from
  // deletion.
  CoutCapture out;
  tarsel_q5Provider provider;
  delete provider.create();
  EXPECT_EQ(out.Text(), "");
  EXPECT_TRUE(env.Calls().empty());
}

TEST_F(DeviceObjectTest, OnErrorWritesOneLineAndChangesNothing) {
  tarsel_q5 device;
  // Nonzero values are set first so that a reset to zero would show.
  device.poll_state = 15;
  device.data_rec.ambient_temperature = 21;
  CoutCapture out;
  EXPECT_EQ(device.on_error(), 0);
  EXPECT_EQ(device.on_error(), 0);
  EXPECT_EQ(out.Text(), "SPModbus get error\nSPModbus get error\n");
  EXPECT_EQ(device.poll_state, 15);
  EXPECT_EQ(device.data_rec.ambient_temperature, 21);
  EXPECT_TRUE(env.Calls().empty());
}

TEST_F(DeviceObjectTest, InitSettingReturnsTheHostsResultAndCopiesTheDataId) {
  for (long long host_result : {0LL, 1LL, -7LL, 42LL}) {
    tarsel_q5 device;
    // InitV supplies the id that InitSetting later copies, so it comes first. The value exceeds
    // 2147483647; held in a signed 32-bit integer it would turn negative.
    device.InitV(nullptr, 4023456789u, Json::Value());
    // Calls recorded up to here are dropped, so the single call expected below is the one from
    // InitSetting.
    env.Clear();
    env.SetResult("InitSetting", host_result);
    Json::Value setting(Json::objectValue);
    setting["port"] = "/dev/ttyS1";
    CoutCapture out;
    EXPECT_EQ(device.InitSetting(setting), host_result);
    EXPECT_EQ(device.data_rec.data_id, device.DataId());
    EXPECT_EQ(device.data_rec.data_id, 4023456789u);
    auto calls = env.CallsNamed("InitSetting");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Str("setting"), "{\"port\":\"/dev/ttyS1\"}");
    // Casting to VDeviceInterface first matters: a base subobject can lie at another address than
    // the whole object, and void pointers compare without adjustment.
    EXPECT_EQ(calls[0].device, static_cast<const void*>(static_cast<VDeviceInterface*>(&device)));
  }
}

TEST_F(DeviceObjectTest, InlineHostOperations) {
  tarsel_q5 device;
  EXPECT_EQ(device.GetChildVDevice(0), nullptr);
  EXPECT_EQ(device.GetChildVDevice(7), nullptr);
  EXPECT_TRUE(device.GetAllChildVDevices().empty());
  EXPECT_FALSE(device.UseControllerDb());
  // An entry that a subscript adds is zero in every field.
  const KTRVDevice::BAOSetting& added = device.ao_settings["new id"];
  EXPECT_FALSE(added.abs_enabled || added.pct_enabled || added.period_enabled);
  EXPECT_EQ(added.abs_delta, 0.0f);
  EXPECT_EQ(added.pct_delta, 0.0f);
  EXPECT_EQ(added.period_min, 0.0f);
  EXPECT_EQ(added.last_time, 0u);
  EXPECT_EQ(added.last_value, 0.0f);
  device.InitV(nullptr, 1234, Json::Value());
  EXPECT_EQ(device.DataId(), 1234u);
  try {
    // The qualified name bypasses virtual dispatch, so the base class body runs even where the
    // device overrides it.
    device.VDeviceInterface::Get_Value(3, "环境温度");
    FAIL() << "the host default of the value query returned";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "数据未就绪");
  }
}

}  // namespace
