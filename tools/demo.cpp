// Loads the plug-in as the host does, creates one device, configures it and
// runs one polling round against an in-memory unit, printing what the
// plug-in asked of the host.
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "emu/env.h"
#include "emu/link.h"
#include "emu/register_bank.h"
#include "host/host.h"
#include "plugin/entry.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : TARSEL_PLUGIN_PATH;
  // RTLD_NOW resolves the library's function symbols here, so a library with a missing one fails
  // at this check and not in the middle of the round.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::cerr << "tarsel_demo: cannot load " << path << ": " << dlerror() << "\n";
    return 1;
  }
  auto get = reinterpret_cast<GetProvidersFn>(dlsym(handle, "get_providers"));
  if (get == nullptr) {
    std::cerr << "tarsel_demo: " << path << " has no get_providers\n";
    return 1;
  }

  emu::RecordingEnv env;
  emu::ScopedEnv scoped(&env);
  emu::RegisterBank unit;
  for (int reg = 0; reg < emu::RegisterBank::kRegisters; ++reg) {
    // Each register holds its own number, so a value the device reads shows which register it came
    // from.
    unit.Set(reg, static_cast<std::uint16_t>(reg));
  }

  {
    // The providers, the provider and the device run code that lives in the loaded library, so
    // this block ends their lives before dlclose below.
    auto providers = get();
    auto provider = std::dynamic_pointer_cast<KTRSPDeviceProvider>(providers.at(0));
    std::unique_ptr<KTRSPDevice> device(provider->create());
    device->InitV(nullptr, 1234, Json::Value());
    std::cout << "device type: " << device->DeviceType() << ", data id: " << device->DataId()
              << "\n";
    std::cout << "InitSetting: " << device->InitSetting(Json::Value(Json::objectValue)) << "\n";
    // The unit is attached before RefreshStatus, the polling round that reads it; InitSetting has
    // already run by then.
    emu::AttachTransport(static_cast<SPModbus&>(*device), &unit);
    std::cout << "RefreshStatus: " << device->RefreshStatus() << "\n";
  }

  std::cout << "host calls:";
  for (const auto& name : env.Names()) std::cout << " " << name;
  std::cout << "\n";
  dlclose(handle);
  return 0;
}
