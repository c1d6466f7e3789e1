// The threshold settings of the setting object's "thresholdSetting": the
// alarm identities of mode 3 and the limit rows of mode 5. The setting
// object is only read; nothing is caught, and what was stored before an
// error stays stored.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include <json/value.h>

#include "thresholds/tables.h"

namespace tarsel {

// Mode 3. Writes "here 1"; when "thresholdSetting" is not null, writes
// "here 2" and, for each of its members in member order (ascending name),
// "here <alarm id>". A member that is an object gives:
//   signal_names[alarm id] := text of "SignalName", when present (the slot
//     is created before the text is taken);
//   nm_alarm_ids[alarm id] := texts of "NMAlarmID", "ID" and "SignalNumber",
//     each followed by ";" (a missing part is empty and writes
//     "<data_id> NMAlarmID is missing", " ID is missing" or
//     " SignalNumber is missing");
// and, before nm_alarm_ids is set, the line "pardew:<alarm id>:<ids>
// level:<alarm_levels[alarm id]> value:<alarm_values[alarm id]>", which adds
// an id that the host maps lack with 0. Other members change nothing.
// Throws Json::LogicError when one of the four values is an array or an
// object, when "thresholdSetting" is a non-empty array, and when `setting`
// is neither an object nor null.
void ReadAlarmIdentities(const Json::Value& setting, unsigned data_id,
                         std::map<std::string, std::string>& signal_names,
                         std::map<std::string, std::string>& nm_alarm_ids,
                         std::map<std::string, int>& alarm_levels,
                         std::map<std::string, float>& alarm_values, std::ostream& out);

// Mode 5. Empties the four tables, then, when "thresholdSetting" is an
// object, fills them from its members in member order. A member counts when
// it is an object with non-empty texts of "ID" and "SignalName" (tested in
// that order); each of its groups Up, Up2, Low and Low2 then goes through
// parse_threshold_group into up, up2, low and low2 with the suffixes
// "001" to "004". Writes nothing. Throws Json::LogicError when a value it
// takes as text is an array or an object, or when `setting` is neither an
// object nor null; the tables then hold the rows stored before.
void ReadLimitTables(const Json::Value& setting, SignalThresholdMap& up, SignalThresholdMap& up2,
                     SignalThresholdMap& low, SignalThresholdMap& low2);

// One limit group of one "thresholdSetting" member. When `value_key`,
// `recover_key` and `level_key` are all present in `member` and their texts
// (taken in that order) are all non-empty, table[name] becomes
// (id + suffix, atof of the value as float, atof of the recovery as float,
// false, atoi of the level). Otherwise the table is unchanged. Throws
// Json::LogicError when one of the three, all present, is an array or an
// object.
void parse_threshold_group(const Json::Value& member, const std::string& name,
                           const std::string& id, const char* value_key, const char* recover_key,
                           const char* level_key, const char* suffix, SignalThresholdMap& table);

}  // namespace tarsel
