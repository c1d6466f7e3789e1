// The threshold tables of a device and the modes that choose how they are
// filled and checked.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <utility>

// The table types, outside the namespace as the device's members name them.

// (AI id, AI name) of one analog value.
using ai_entry = std::pair<std::string, std::string>;

// One limit row: alarm_id, limit, recover, active, level.
using signal_threshold = std::tuple<std::string, float, float, bool, int>;

// Limit rows by signal name (a key of the published object).
using SignalThresholdMap = std::map<std::string, signal_threshold>;

namespace tarsel {

// Values of b_mode that mean something; every other value behaves like
// BMODE_KESTRIN, with the orvane carrier.
enum EnumBMode : int {
  BMODE_ORVANE = 1,
  BMODE_KESTRIN = 2,
  BMODE_PARDEW = 3,
  BMODE_SETTING_THRESHOLDS = 5,
};

// Field indexes of signal_threshold, for std::get.
enum SignalThresholdField : std::size_t {
  kAlarmId = 0,
  kLimit = 1,
  kRecover = 2,
  kActive = 3,
  kLevel = 4,
};

// The comma rule of threshold values: (text before the first ',', text
// after it); both are the whole value when it has no comma. An AI value
// gives (AI id, AI name), a mode-3 rule value (alarm id, comparison word).
inline std::pair<std::string, std::string> SplitAtComma(const std::string& value) {
  const std::string::size_type comma = value.find(',');
  if (comma == std::string::npos) return {value, value};
  return {value.substr(0, comma), value.substr(comma + 1)};
}

}  // namespace tarsel
