// The parts of the configuration step that come before the threshold file:
// the mode number from the setting object, the carrier subdirectory it
// selects, and the search for the device's threshold file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <json/value.h>

namespace tarsel {

// The text of a setting value: what Json::Value::asString() gives (a
// string's bytes, a number in decimal, "true"/"false", "" for null).
// Throws Json::LogicError for an array or an object.
std::string SettingText(const Json::Value& value);

// atoi of `text`: leading white space skipped, the longest decimal prefix
// converted, 0 when there is none. A number beyond the range of int gives
// INT_MAX or INT_MIN instead of atoi's undefined result. Stops at an
// embedded NUL.
int TextToInt(const std::string& text);

// atof of `text`, rounded to the nearest float.
float TextToFloat(const std::string& text);

// Reads the mode number from "appSetting"/"b_mode" of `setting`. When
// "appSetting" is an object whose "b_mode" is not null, `b_mode` becomes
// TextToInt of its text and "InitSetting <data_id> b_mode_:<b_mode>" is
// written to `out`; otherwise `b_mode` and `out` are left as they are.
// Throws Json::LogicError when `setting` is neither an object nor null, or
// when "b_mode" is an array or an object (then `b_mode` is unchanged).
void ReadModeNumber(const Json::Value& setting, unsigned data_id, int& b_mode,
                    std::ostream& out);

// The subdirectory of "./ini/" that holds the threshold files of a mode:
// "kestrin" for 2, "pardew" for 3, "orvane" for every other value.
const char* CarrierOf(int b_mode);

// The eight candidate paths of a device's threshold file, in the order they
// are tried: data id before device type, "./ini/" before
// "./ini/<carrier>/", ".yaml" before ".ini" at each step.
std::vector<std::string> ThresholdFileCandidates(unsigned data_id, const std::string& device_type,
                                                 const std::string& carrier);

// Tries the candidates of ThresholdFileCandidates in order, writing
// "test ini/yaml:<path>" to `out` before each existence test, and returns
// the first path that exists (anything under that name, readable or not),
// or "" after the line "data_id:<id> model:<type> b ini not found" when
// none does. Last it writes "parse ini/yaml filename:<result>". Paths are
// relative to the working directory; nothing is opened.
std::string FindThresholdFile(unsigned data_id, const std::string& device_type,
                              const std::string& carrier, std::ostream& out);

}  // namespace tarsel
