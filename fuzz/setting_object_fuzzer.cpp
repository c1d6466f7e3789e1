// Setting objects: the input parsed as JSON and handed to InitSetting of a
// fresh device whose ./ini/ holds the threshold files of the full
// configuration, then one polling round. The JSON library's errors for a
// value of the wrong kind are expected (the documented Json::LogicError);
// any other exception is a fault.
#include <cstdint>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarsel_fuzz::SetUpProcess("tarsel_fuzz_setting", true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  Json::Value setting;
  try {
    Json::Reader reader;
    if (!reader.parse(begin, begin + size, setting, false)) return 0;
  } catch (const Json::Exception&) {
    return 0;  // nested past the reader's limit
  }

  tarsel_fuzz::FreshDevice fresh(1, false);
  tarsel_q5& device = fresh.device;
  try {
    device.InitSetting(setting);
  } catch (const Json::LogicError&) {
  }
  tarsel_fuzz::RunRound(device, tarsel_fuzz::SampleRecord());
  return 0;
}
