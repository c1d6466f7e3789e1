// The check passes that the end of a polling round runs over the published
// object in modes 1 and 3. The caller holds the lock of the published object.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include <json/value.h>

#include "thresholds/check_sinks.h"
#include "thresholds/tables.h"

namespace tarsel {

// Shortest AI id from which a check id can be formed.
constexpr std::size_t kMinAiIdLength = 9;

// The check id of an AI id of at least kMinAiIdLength characters: a copy with
// its 4th character set to '6' and its 9th to '1' ("ABC1DEFG2HIJ" gives
// "ABC6DEFG1HIJ"). The caller checks the length.
std::string CheckIdOf(const std::string& ai_id);

// The analog pass of mode 1. For each entry (key, (AI id, AI name)) of
// `ai_map` in key order:
//  - an AI id shorter than kMinAiIdLength is skipped: it has no check id;
//  - published[key] is looked up with the inserting access, so a key the
//    object lacks is added as a null member;
//  - a member that is not a JSON number (null, a text, an object ...) is
//    skipped;
//  - otherwise check(check id, AI name, value) is called, then
//    change(check id, AI id, value), value being the member as a float.
void RunAnalogPass(const std::map<std::string, ai_entry>& ai_map, Json::Value& published,
                   const AnalogCheck& check, const AnalogChangeCheck& change);

// The tables that the rule pass of mode 3 reads. Lookups in all of them
// insert what is missing (0, 0.0 or the empty text).
struct AlarmRuleTables {
  std::map<std::string, int>& alarm_levels;
  std::map<std::string, float>& alarm_values;
  std::map<std::string, std::string>& signal_names;
  std::map<std::string, std::string>& nm_alarm_ids;
};

// The rule pass of mode 3. For each (rule key, rule value) of `alarm_map` in
// key order: dataName is the rule key before its first '_', alarmId and
// alarmComp the rule value before and after its first ',' (the whole value
// for both when it has none). It writes the line
//   "dataName:" dataName " alarmId:" alarmId " alarmComp:" alarmComp
//   " level:" level " realvalue:" published[dataName] " vs " threshold
// to `log` (flushed), the published member added as null when missing. When
// the level is not 0, the comparison word is "upper", "lower", "equal" or
// "notequal" and the published member is a JSON number, the member compared
// as a double with the threshold widened to double is reported as
//   report(level, alarmId, alarmId, signal_names[alarmId],
//          nm_alarm_ids[alarmId] + published[dataName], outcome, 1).
// Any other word, or a member that is not a number, makes no report.
void RunAlarmRulePass(const std::map<std::string, std::string>& alarm_map, Json::Value& published,
                      AlarmRuleTables tables, std::ostream& log, const AlarmStateReport& report);

}  // namespace tarsel
