// Recorders for the callbacks that the end-of-round checks make, so the
// checks can be driven without a host.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "emu/env.h"
#include "host/vdevice.h"
#include "thresholds/check_sinks.h"

namespace tarsel_test {

// One alarm-state report, as the host's CheckThresholdBool receives it.
struct BoolReport {
  int level;
  std::string id;
  std::string check_id;
  std::string name;
  std::string detail;
  bool state;
  unsigned short sequence;

  bool operator==(const BoolReport& o) const {
    return std::tie(level, id, check_id, name, detail, state, sequence) ==
           std::tie(o.level, o.id, o.check_id, o.name, o.detail, o.state, o.sequence);
  }
};

inline std::ostream& operator<<(std::ostream& out, const BoolReport& r) {
  return out << "(" << r.level << ", \"" << r.id << "\", \"" << r.check_id << "\", \"" << r.name
             << "\", \"" << r.detail << "\", " << (r.state ? "true" : "false") << ", " << r.sequence
             << ")";
}

inline tarsel::AlarmStateReport RecordInto(std::vector<BoolReport>& out) {
  return
      [&out](int level, const std::string& id, const std::string& check_id, const std::string& name,
             const std::string& detail, bool state, unsigned short sequence) {
        out.push_back({level, id, check_id, name, detail, state, sequence});
      };
}

// The CheckThresholdBool calls that the emulated host recorded.
inline std::vector<BoolReport> BoolReportsOf(const emu::RecordingEnv& env) {
  std::vector<BoolReport> out;
  for (const auto& call : env.CallsNamed("CheckThresholdBool")) {
    out.push_back({static_cast<int>(call.Int("level")), call.Str("id"), call.Str("check_id"),
                   call.Str("name"), call.Str("detail"), call.Bool("state"),
                   static_cast<unsigned short>(call.Int("sequence"))});
  }
  return out;
}

// Change-report settings with every field given: the host's constructor sets
// only the three flags.
inline KTRVDevice::BAOSetting AoSetting(bool abs_on, float abs_delta, bool pct_on, float pct_delta,
                                        bool period_on, float period_min, std::uint32_t last_time,
                                        float last_value) {
  KTRVDevice::BAOSetting s;
  s.abs_enabled = abs_on;
  s.abs_delta = abs_delta;
  s.pct_enabled = pct_on;
  s.pct_delta = pct_delta;
  s.period_enabled = period_on;
  s.period_min = period_min;
  s.last_time = last_time;
  s.last_value = last_value;
  return s;
}

}  // namespace tarsel_test
