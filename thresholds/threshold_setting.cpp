/*
 * Converts the members of "thresholdSetting" into alarm identities or into limit rows.
 * ReadAlarmIdentities keys its maps by member name, whereas ReadLimitTables keys its rows by the
 * text of "SignalName" and leaves each group of a member to parse_threshold_group. Every value is
 * taken as text through SettingText before it is stored or converted to a number. The identity
 * maps are added to, but the limit tables are rebuilt on each call.
 */
#include "thresholds/threshold_setting.h"

#include "thresholds/setting.h"

namespace tarsel {

void ReadAlarmIdentities(const Json::Value& setting, unsigned data_id,
                         std::map<std::string, std::string>& signal_names,
                         std::map<std::string, std::string>& nm_alarm_ids,
                         std::map<std::string, int>& alarm_levels,
                         std::map<std::string, float>& alarm_values, std::ostream& out) {
  // The order of this table fixes both the order of the parts in the joined id and the order of
  // the missing-part messages.
  static const struct {
    const char* key;
    const char* missing;
  } kIdentityParts[] = {
      {"NMAlarmID", " NMAlarmID is missing"},
      {"ID", " ID is missing"},
      {"SignalNumber", " SignalNumber is missing"},
  };

  out << "here 1" << std::endl;
  const Json::Value& thresholds = setting["thresholdSetting"];
  if (thresholds.isNull()) return;
  out << "here 2" << std::endl;

  // A value that is neither an object nor an array has no members. The
  // members of an array are named by their index, and looking one up by
  // that name throws.
  for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
    const std::string key = SettingText(it.key());
    out << "here " << key << std::endl;
    const Json::Value& member = thresholds[key];
    if (member.type() != Json::objectValue) continue;

    const Json::Value& signal_name = member["SignalName"];
    if (!signal_name.isNull()) {
      // The slot exists before the conversion, so a "SignalName" that makes SettingText throw
      // still leaves an entry behind, empty if the key is new.
      std::string& slot = signal_names[key];
      slot = SettingText(signal_name);
    }

    std::string ids;
    for (const auto& part : kIdentityParts) {
      const Json::Value& value = member[part.key];
      if (!value.isNull()) {
        ids += SettingText(value);
      } else {
        out << data_id << part.missing << std::endl;
      }
      // The separator follows a missing part too, which keeps each part at its position: "N1",
      // "A2" and no signal number give "N1;A2;;".
      ids += ";";
    }
    // This output statement also changes state: operator[] adds a zero level and value for an
    // unknown key, so removing the line would change the maps.
    out << "pardew:" << key << ":" << ids << " level:" << alarm_levels[key]
        << " value:" << alarm_values[key] << std::endl;
    nm_alarm_ids[key] = ids;
  }
}

void ReadLimitTables(const Json::Value& setting, SignalThresholdMap& up, SignalThresholdMap& up2,
                     SignalThresholdMap& low, SignalThresholdMap& low2) {
  // Clearing comes before any lookup that can return early or throw, so rows of an earlier setting
  // do not survive. The active flags held in those rows go with them.
  up.clear();
  up2.clear();
  low.clear();
  low2.clear();

  const Json::Value& thresholds = setting["thresholdSetting"];
  if (thresholds.isNull() || thresholds.type() != Json::objectValue) return;

  for (const Json::Value& member : thresholds) {
    if (member.type() != Json::objectValue) continue;
    const Json::Value& id_value = member["ID"];
    if (id_value.isNull()) continue;
    const std::string id = SettingText(id_value);
    if (id.empty()) continue;
    const Json::Value& name_value = member["SignalName"];
    if (name_value.isNull()) continue;
    const std::string name = SettingText(name_value);
    if (name.empty()) continue;

    // The four groups are independent: one that is incomplete leaves its own table alone and the
    // rest are still tried. With ID "T7", a complete Up group gets the alarm id "T7001" and a
    // complete Low group "T7003".
    parse_threshold_group(member, name, id, "UpValue", "UpReconverValue", "UpAlarmLevel", "001",
                          up);
    parse_threshold_group(member, name, id, "Up2Value", "Up2ReconverValue", "Up2AlarmLevel",
                          "002", up2);
    parse_threshold_group(member, name, id, "LowValue", "LowReconverValue", "LowAlarmLevel",
                          "003", low);
    parse_threshold_group(member, name, id, "Low2Value", "Low2ReconverValue", "Low2AlarmLevel",
                          "004", low2);
  }
}

void parse_threshold_group(const Json::Value& member, const std::string& name,
                           const std::string& id, const char* value_key, const char* recover_key,
                           const char* level_key, const char* suffix, SignalThresholdMap& table) {
  // All three values are tested for null before any is converted, so a missing level makes the
  // group a quiet skip even when the limit is an array that SettingText would throw on.
  const Json::Value& value = member[value_key];
  if (value.isNull()) return;
  const Json::Value& recover = member[recover_key];
  if (recover.isNull()) return;
  const Json::Value& level = member[level_key];
  if (level.isNull()) return;

  const std::string value_text = SettingText(value);
  const std::string recover_text = SettingText(recover);
  const std::string level_text = SettingText(level);
  if (value_text.empty() || recover_text.empty() || level_text.empty()) return;

  // The texts are already taken here, so a failing conversion cannot leave a half-filled row. Two
  // members with the same "SignalName" share one slot, and the later one replaces the earlier. The
  // row starts inactive, and a text without a number, such as "high", gives a limit of 0.
  signal_threshold& slot = table[name];
  slot = signal_threshold(id + suffix, TextToFloat(value_text), TextToFloat(recover_text), false,
                          TextToInt(level_text));
}

}  // namespace tarsel
