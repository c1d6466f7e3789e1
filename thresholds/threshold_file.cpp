/*
 * Loads the sections "AI" and "ALARM" of a threshold file into two maps owned by the caller.
 * ReadThresholdFile picks the YAML or INI reader by file name; each reader parses the whole file
 * first and then copies the entries that the mode asks for. Both store by key into maps that are
 * not cleared, so an entry read later replaces one with the same key. The YAML reader also logs
 * its progress, and PrintAiMap writes out the AI map.
 */
#include "thresholds/threshold_file.h"

#include <filesystem>
#include <system_error>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <yaml-cpp/yaml.h>

namespace tarsel {

namespace {

// The size test comes first because the unsigned subtraction would wrap around for a text shorter
// than the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Without a comma, find gives npos, and substr then takes the whole value.
std::string AlarmIdOf(const std::string& value) { return value.substr(0, value.find(',')); }

void ReadYamlThresholdFile(const std::string& path, int b_mode, AiMap& ai_map,
                           AlarmMap& alarm_map, std::ostream& out) {
  out << "before load" << std::endl;
  // A directory opens like a file but fails on the first read, and yaml-cpp
  // loses its read buffer when that happens. Refuse it up front with the
  // error of a file that cannot be opened.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) throw YAML::BadFile(path);
  // A path that the directory test could not examine arrives here too, and LoadFile then throws
  // its own BadFile.
  YAML::Node root = YAML::LoadFile(path);
  out << "after load" << std::endl;

  // The root lookups are non-const: on a null or sequence root they give an
  // undefined node, on a scalar root they throw BadSubscript.
  if (b_mode == BMODE_ORVANE) {
    YAML::Node ai = root["AI"];
    if (ai) {
      for (const auto& entry : ai) {
        const std::string key = entry.first.as<std::string>();
        ai_entry& slot = ai_map[key];
        slot = SplitAtComma(entry.second.as<std::string>());
      }
    }
  }
  out << "before parse alarm" << std::endl;

  YAML::Node alarm = root["ALARM"];
  // A section that is present but null passes this test; iterating over it yields no entries.
  if (alarm && (b_mode == BMODE_ORVANE || b_mode == BMODE_PARDEW)) {
    for (const auto& entry : alarm) {
      const std::string key = entry.first.as<std::string>();
      std::string& slot = alarm_map[key];
      // For the value "A12,upper", mode 1 stores "A12", while mode 3 keeps the whole text because
      // the rule pass still needs the word after the comma.
      if (b_mode == BMODE_ORVANE) {
        slot = AlarmIdOf(entry.second.as<std::string>());
        out << "parse alarm:" << key << " >> " << slot << std::endl;
      } else {
        slot = entry.second.as<std::string>();
      }
    }
  }
  out << "after parse alarm" << std::endl;
}

void ReadIniThresholdFile(const std::string& path, int b_mode, AiMap& ai_map,
                          AlarmMap& alarm_map) {
  boost::property_tree::ptree tree;
  boost::property_tree::ini_parser::read_ini(path, tree, std::locale());

  if (b_mode == BMODE_ORVANE) {
    // Walking the children takes each key as it stands, so a dot in a key is not read as a path
    // separator, as it would be in a lookup by path.
    for (const auto& child : tree.get_child("AI")) {
      ai_entry& slot = ai_map[child.first];
      slot = SplitAtComma(child.second.data());
    }
    for (const auto& child : tree.get_child("ALARM")) {
      std::string& slot = alarm_map[child.first];
      slot = AlarmIdOf(child.second.data());
    }
  } else if (b_mode == BMODE_PARDEW) {
    for (const auto& child : tree.get_child("ALARM")) {
      std::string& slot = alarm_map[child.first];
      slot = child.second.data();
    }
  }
}

void ReadThresholdFile(const std::string& path, int b_mode, AiMap& ai_map, AlarmMap& alarm_map,
                       std::ostream& out) {
  // The match is case-sensitive. The empty path that FindThresholdFile returns when nothing exists
  // matches neither ending, so the maps stay as they were.
  if (EndsWith(path, ".yaml")) {
    ReadYamlThresholdFile(path, b_mode, ai_map, alarm_map, out);
  } else if (EndsWith(path, ".ini")) {
    ReadIniThresholdFile(path, b_mode, ai_map, alarm_map);
  }
}

void PrintAiMap(unsigned data_id, const AiMap& ai_map, std::ostream& out) {
  out << "AI " << data_id << std::endl;
  for (const auto& entry : ai_map) {
    out << "first:" << entry.first << " second:" << entry.second.first
        << " name:" << entry.second.second << std::endl;
  }
}

}  // namespace tarsel
