// Opens the built plug-in as the host does: dlopen, then get_providers by
// name, then devices through the provider.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <memory>

#include "emu/env.h"
#include "host/host.h"
#include "plugin/entry.h"

namespace {

class PluginLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW binds the undefined functions here, so one that the test program cannot supply
    // fails the load instead of a later call. RTLD_LOCAL keeps the plug-in's symbols from serving
    // libraries loaded afterwards.
    handle_ = dlopen(TARSEL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    get_ = reinterpret_cast<GetProvidersFn>(dlsym(handle_, "get_providers"));
    ASSERT_NE(get_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, so the handle may still be
    // null.
    if (handle_ != nullptr) dlclose(handle_);
  }

  void* handle_ = nullptr;
  GetProvidersFn get_ = nullptr;
  emu::RecordingEnv env_;
  emu::ScopedEnv scoped_{&env_};
};

TEST_F(PluginLoadTest, EveryCallMakesANewProvider) {
  // The providers are local to the test body, so they are gone before TearDown unloads the code
  // they need.
  auto first = get_();
  auto second = get_();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0].get(), second[0].get());
  EXPECT_NE(std::dynamic_pointer_cast<KTRSPDeviceProvider>(first[0]), nullptr);
}

TEST_F(PluginLoadTest, CreatesConfiguresAndDeletesDevices) {
  auto providers = get_();
  auto provider = std::dynamic_pointer_cast<KTRSPDeviceProvider>(providers[0]);
  ASSERT_NE(provider, nullptr);
  KTRSPDevice* a = provider->create();
  KTRSPDevice* b = provider->create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, b);
  EXPECT_EQ(a->DeviceType(), "tarsel_q5");
  EXPECT_EQ(a->baud_rate, 9600);

  a->InitV(nullptr, 77, Json::Value());
  env_.SetResult("InitSetting", 5);
  EXPECT_EQ(a->InitSetting(Json::Value(Json::objectValue)), 5);
  ASSERT_EQ(env_.Count("InitSetting"), 1u);
  // The cast goes through the interface base because that subobject may lie at another address
  // than the device itself, and void pointers are compared unadjusted.
  EXPECT_EQ(env_.Calls().back().device, static_cast<const void*>(static_cast<VDeviceInterface*>(a)));

  // The record is handed over with the data id in its first bytes.
  unsigned char image[2801] = {};
  // One byte short of a record, so the restore is refused with 0.
  EXPECT_EQ(a->LoadFromCache(image, 2800), 0);
  delete a;
  delete b;
}

}  // namespace
