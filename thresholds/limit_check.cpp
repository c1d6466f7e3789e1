#include "thresholds/limit_check.h"

#include <tuple>

#include <boost/lexical_cast.hpp>

namespace tarsel {

std::string LimitValueText(float value) { return boost::lexical_cast<std::string>(value); }

namespace {

// The row's new state. Only the test of the current state is made, so a row
// changes at most once per check; every comparison with NaN is false.
bool NextState(bool active, bool upper, float value, float limit, float recover) {
  if (!active) return upper ? limit <= value : value <= limit;
  const bool recovered = upper ? value <= recover : value >= recover;
  return !recovered;
}

}  // namespace

void CheckLimitTable(const Json::Value& published, SignalThresholdMap& table, bool upper,
                     const AlarmStateReport& report) {
  for (auto& [name, row] : table) {
    if (!published.isMember(name)) continue;
    const Json::Value& member = published[name];
    if (!member.isNumeric()) continue;
    const float value = member.asFloat();

    bool& active = std::get<kActive>(row);
    const float limit = std::get<kLimit>(row);
    active = NextState(active, upper, value, limit, std::get<kRecover>(row));

    const std::string value_text = LimitValueText(value);
    std::string detail;
    if (active) {
      detail = "当前值" + value_text + (upper ? "高于阈值:" : "低于阈值:") + LimitValueText(limit);
    }
    report(std::get<kLevel>(row), name, std::get<kAlarmId>(row), value_text, detail, active, 1);
  }
}

}  // namespace tarsel
