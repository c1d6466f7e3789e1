/*
 * Supplies what must be known before a threshold file can be read: a mode number, a carrier
 * directory name and a file path. The mode passes from the JSON setting through SettingText and
 * TextToInt into the caller's b_mode, CarrierOf turns a mode into a directory name, and
 * FindThresholdFile probes the paths built from such a name. Nothing is kept between calls, and
 * progress lines go to the caller's stream.
 */
#include "thresholds/setting.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <boost/lexical_cast.hpp>

namespace tarsel {

std::string SettingText(const Json::Value& value) { return value.asString(); }

int TextToInt(const std::string& text) {
  // strtoll parses exactly what atoi does, but saturates on overflow
  // instead of leaving the result undefined.
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  // Clamping comes before the narrowing cast: "3000000000" fits long long but not int, and gives
  // 2147483647.
  if (parsed > INT_MAX) return INT_MAX;
  if (parsed < INT_MIN) return INT_MIN;
  return static_cast<int>(parsed);
}

float TextToFloat(const std::string& text) {
  return static_cast<float>(std::atof(text.c_str()));
}

void ReadModeNumber(const Json::Value& setting, unsigned data_id, int& b_mode,
                    std::ostream& out) {
  const Json::Value& app = setting["appSetting"];
  // The type test must precede the "b_mode" lookup, because jsoncpp throws when a member is looked
  // up in a text or a number.
  if (app.isNull() || app.type() != Json::objectValue) return;
  const Json::Value& mode = app["b_mode"];
  if (mode.isNull()) return;
  // A text without leading digits, such as "auto", still counts as present and stores 0.
  b_mode = TextToInt(SettingText(mode));
  out << "InitSetting " << data_id << " b_mode_:" << b_mode << std::endl;
}

const char* CarrierOf(int b_mode) {
  switch (b_mode) {
    case 2:
      return "kestrin";
    case 3:
      return "pardew";
    default:
      return "orvane";
  }
}

std::vector<std::string> ThresholdFileCandidates(unsigned data_id, const std::string& device_type,
                                                 const std::string& carrier) {
  const std::string id = boost::lexical_cast<std::string>(data_id);
  const std::string top = "./ini/";
  const std::string sub = top + carrier + "/";
  return {top + id + ".yaml",          top + id + ".ini",
          top + device_type + ".yaml", top + device_type + ".ini",
          sub + id + ".yaml",          sub + id + ".ini",
          sub + device_type + ".yaml", sub + device_type + ".ini"};
}

std::string FindThresholdFile(unsigned data_id, const std::string& device_type,
                              const std::string& carrier, std::ostream& out) {
  std::string found;
  for (const std::string& candidate : ThresholdFileCandidates(data_id, device_type, carrier)) {
    out << "test ini/yaml:" << candidate << std::endl;
    if (access(candidate.c_str(), F_OK) == 0) {
      found = candidate;
      // The earliest hit wins: for data id 7 and device type "m", "./ini/7.ini" hides
      // "./ini/m.yaml".
      break;
    }
  }
  if (found.empty()) {
    out << "data_id:" << boost::lexical_cast<std::string>(data_id) << " model:" << device_type << " b ini not found" << std::endl;
  }
  out << "parse ini/yaml filename:" << found << std::endl;
  return found;
}

}  // namespace tarsel
