// The two readers of a device's threshold file. A YAML or INI file names,
// in its section "AI", the published values checked as analog inputs and,
// in its section "ALARM", either the cell alarms reported under an alarm id
// (mode 1) or the alarm rules of mode 3. Both readers add to the tables and
// remove nothing; neither catches anything, and whatever was stored before
// an error stays stored.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "thresholds/tables.h"

namespace tarsel {

using AiMap = std::map<std::string, ai_entry>;
using AlarmMap = std::map<std::string, std::string>;

// The alarm id of a mode-1 "ALARM" value: its text before the first ','
// (the whole value when it has none).
std::string AlarmIdOf(const std::string& value);

// Reads the YAML file at `path` (yaml-cpp), writing "before load", "after
// load", "before parse alarm" and "after parse alarm" to `out`.
//   mode 1: root "AI" into `ai_map` by the comma rule, root "ALARM" into
//           `alarm_map` as alarm ids, with "parse alarm:<key> >> <id>" per
//           entry;
//   mode 3: root "ALARM" into `alarm_map`, values whole;
//   other:  nothing is taken, but the file is loaded and "ALARM" looked up.
// A missing section, or one that is a scalar, null or an empty sequence,
// gives no entries. Each entry's slot is created before its value is
// converted, so a failing value leaves its key with an empty value.
// Throws yaml-cpp's errors: the load and parse errors of YAML::LoadFile,
// YAML::BadSubscript for a scalar root, YAML::InvalidNode for a read
// section that is a non-empty sequence, YAML::TypedBadConversion<std::string>
// for a key or value that is a sequence or a mapping.
void ReadYamlThresholdFile(const std::string& path, int b_mode, AiMap& ai_map,
                           AlarmMap& alarm_map, std::ostream& out);

// Reads the INI file at `path` (Boost.PropertyTree, default locale); writes
// nothing.
//   mode 1: section [AI] into `ai_map` by the comma rule, then [ALARM] into
//           `alarm_map` as alarm ids; both sections are required;
//   mode 3: [ALARM] into `alarm_map`, values whole; the section is required;
//   other:  the file is parsed and nothing is taken.
// Throws ini_parser_error for a file that cannot be opened or read or has a
// malformed line, a repeated section or a repeated key (nothing of it is
// stored), and ptree_bad_path "No such node" for a required section that is
// absent or has no keys (the entries of an earlier section stay stored).
void ReadIniThresholdFile(const std::string& path, int b_mode, AiMap& ai_map,
                          AlarmMap& alarm_map);

// Reads `path` with the YAML reader when it ends with ".yaml", with the INI
// reader when it ends with ".ini"; any other name is not read.
void ReadThresholdFile(const std::string& path, int b_mode, AiMap& ai_map, AlarmMap& alarm_map,
                       std::ostream& out);

// The "AI " dump: "AI <data_id>", then "first:<key> second:<id> name:<name>"
// for every entry of `ai_map` in key order.
void PrintAiMap(unsigned data_id, const AiMap& ai_map, std::ostream& out);

}  // namespace tarsel
