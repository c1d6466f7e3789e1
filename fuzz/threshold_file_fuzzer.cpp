// Threshold files: the input written as ./ini/1.yaml and as ./ini/2.ini,
// read by InitSetting of a fresh device in mode 1, 3 or 5 (byte 0 picks the
// mode and the reader: data id 1 finds the YAML file, 2 the INI file), then
// one polling round, so that the checks of the end of the round run on what
// was read. The readers' own exceptions are expected; any other is a fault.
#include <cstdint>
#include <string>

#include <boost/property_tree/exceptions.hpp>
#include <yaml-cpp/exceptions.h>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarsel_fuzz::SetUpProcess("tarsel_fuzz_thresholds", false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr int kFileModes[] = {1, 3, 5};
  const int b_mode = kFileModes[data[0] % 3];
  const unsigned data_id = (data[0] / 3) % 2 == 0 ? 1 : 2;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  tarsel_fuzz::WriteFile("ini/1.yaml", text);
  tarsel_fuzz::WriteFile("ini/2.ini", text);

  tarsel_fuzz::FreshDevice fresh(b_mode, false, data_id);
  tarsel_q5& device = fresh.device;
  // The mode's full setting object: in mode 3 its alarm identities give the
  // rules of the file their names.
  try {
    device.InitSetting(tarsel_fuzz::ConfigurationSetting(b_mode));
  } catch (const YAML::Exception&) {
  } catch (const boost::property_tree::ptree_error&) {
  }
  TARSEL_FUZZ_CHECK(device.b_mode == b_mode, "the mode of the setting object was not taken");
  tarsel_fuzz::RunRound(device, tarsel_fuzz::SampleRecord());
  return 0;
}
