#include "thresholds/check_passes.h"

#include <sstream>

#include <json/writer.h>

namespace tarsel {

std::string CheckIdOf(const std::string& ai_id) {
  std::string check_id = ai_id;
  check_id[3] = '6';
  check_id[8] = '1';
  return check_id;
}

void RunAnalogPass(const std::map<std::string, ai_entry>& ai_map, Json::Value& published,
                   const AnalogCheck& check, const AnalogChangeCheck& change) {
  for (const auto& [key, entry] : ai_map) {
    const std::string& ai_id = entry.first;
    // Looked up first, as for every entry: a key the object lacks is added
    // to it as a null member.
    const Json::Value& member = published[key];
    // An id too short for a check id is skipped, so nothing is written
    // outside it.
    if (ai_id.size() < kMinAiIdLength) continue;
    // A text or an object cannot be read as a number; skipping it keeps the
    // rest of the round (batch submission, history) running.
    if (!member.isNumeric()) continue;
    const std::string check_id = CheckIdOf(ai_id);
    check(check_id, entry.second, member.asFloat());
    change(check_id, ai_id, member.asFloat());
  }
}

namespace {

enum class Comparison { kUpper, kLower, kEqual, kNotEqual, kUnknown };

Comparison ComparisonOf(const std::string& word) {
  if (word == "upper") return Comparison::kUpper;
  if (word == "lower") return Comparison::kLower;
  if (word == "equal") return Comparison::kEqual;
  if (word == "notequal") return Comparison::kNotEqual;
  return Comparison::kUnknown;
}

bool Compare(Comparison how, double value, double threshold) {
  switch (how) {
    case Comparison::kUpper:
      return value > threshold;
    case Comparison::kLower:
      return value < threshold;
    case Comparison::kEqual:
      return value == threshold;
    default:
      return value != threshold;
  }
}

// A published value as jsoncpp's stream output writes it.
std::string JsonText(const Json::Value& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

void RunAlarmRulePass(const std::map<std::string, std::string>& alarm_map, Json::Value& published,
                      AlarmRuleTables tables, std::ostream& log, const AlarmStateReport& report) {
  for (const auto& [rule_key, rule_value] : alarm_map) {
    const std::string data_name = rule_key.substr(0, rule_key.find('_'));
    const auto [alarm_id, alarm_comp] = SplitAtComma(rule_value);

    const int level = tables.alarm_levels[alarm_id];
    const Json::Value& member = published[data_name];
    const float threshold = tables.alarm_values[alarm_id];
    log << "dataName:" << data_name << " alarmId:" << alarm_id << " alarmComp:" << alarm_comp
        << " level:" << level << " realvalue:" << member << " vs " << threshold << std::endl;

    if (level == 0) continue;
    const std::string detail = tables.nm_alarm_ids[alarm_id] + JsonText(member);
    const Comparison how = ComparisonOf(alarm_comp);
    if (how == Comparison::kUnknown) continue;
    // Only numbers are compared: a missing value or a text says nothing
    // about a limit.
    if (!member.isNumeric()) continue;
    const bool state = Compare(how, member.asDouble(), static_cast<double>(threshold));
    report(level, alarm_id, alarm_id, tables.signal_names[alarm_id], detail, state, 1);
  }
}

}  // namespace tarsel
