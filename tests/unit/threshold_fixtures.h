// Threshold files and names shared by the tests of the threshold readers and
// of the device's configuration step.
#pragma once

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

namespace tarsel_test {

inline constexpr char kSoc[] = "6组设备-SOC";
inline constexpr char kOffline1[] = "Q-ARC-6 1#电池-掉线故障";
inline constexpr char kHot1[] = "Q-ARC-6 1#电池-温度高故障";

// The mode-1 example file: one analog value and two cell alarms.
inline constexpr char kExampleYaml[] =
    "AI:\n"
    "  6组设备-SOC: ABC1DEFG2HIJ,SOC\n"
    "ALARM:\n"
    "  Q-ARC-6 1#电池-掉线故障: ALM000000001\n"
    "  Q-ARC-6 1#电池-温度高故障: ALM000000002,x\n";

// Its INI twin.
inline constexpr char kExampleIni[] =
    "[AI]\n"
    "6组设备-SOC=ABC1DEFG2HIJ,SOC\n"
    "[ALARM]\n"
    "Q-ARC-6 1#电池-掉线故障=ALM000000001\n"
    "Q-ARC-6 1#电池-温度高故障=ALM000000002,x\n";

// A setting object from its JSON text; the test fails when it does not parse.
inline Json::Value ParseSetting(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << text;
  return value;
}

}  // namespace tarsel_test
