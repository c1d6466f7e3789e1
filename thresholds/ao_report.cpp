#include "thresholds/ao_report.h"

#include <cstdint>

namespace tarsel {

namespace {

bool AbsoluteHolds(const KTRVDevice::BAOSetting& s, float value) {
  const float above = s.last_value + s.abs_delta;
  const float below = s.last_value - s.abs_delta;
  return value > above || value < below;
}

bool PercentHolds(const KTRVDevice::BAOSetting& s, float value) {
  // The product is formed before the division, all in single precision.
  const float grown = s.last_value * (s.pct_delta + 100.0f) / 100.0f;
  const float shrunk = s.last_value * (100.0f - s.pct_delta) / 100.0f;
  float upper = grown;
  float lower = shrunk;
  if (s.last_value < 0.0f) {
    // Below zero the grown bound lies under last_value and the shrunk one
    // above it; order them so the band lies around last_value.
    upper = grown < shrunk ? shrunk : grown;
    lower = grown < shrunk ? grown : shrunk;
  }
  return value > upper || value < lower;
}

bool PeriodHolds(const KTRVDevice::BAOSetting& s, std::time_t now) {
  const double due = static_cast<double>(s.last_time) + static_cast<double>(s.period_min) * 60.0;
  return static_cast<double>(now) > due;
}

}  // namespace

bool AnalogTriggerHolds(const KTRVDevice::BAOSetting& setting, float value, std::time_t now) {
  return (setting.abs_enabled && AbsoluteHolds(setting, value)) ||
         (setting.pct_enabled && PercentHolds(setting, value)) ||
         (setting.period_enabled && PeriodHolds(setting, now));
}

bool CheckAnalogChange(AnalogSettings& settings, const std::string& check_id, const std::string& id,
                       float value, std::time_t now, const AnalogReport& report) {
  auto entry = settings.find(id);
  if (entry == settings.end()) {
    const auto source = settings.find(check_id);
    if (source == settings.end()) return false;
    // All eight fields, last_time and last_value included: from now on the
    // id keeps its own report history.
    entry = settings.emplace(id, source->second).first;
  }
  KTRVDevice::BAOSetting& setting = entry->second;
  if (!AnalogTriggerHolds(setting, value, now)) return false;

  setting.last_value = value;
  setting.last_time = static_cast<std::uint32_t>(now);
  report(id, value);
  return true;
}

}  // namespace tarsel
