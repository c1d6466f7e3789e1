// The compact text of the published object, written as jsoncpp's
// FastWriter writes it, without FastWriter's lookup of every member by name.
#pragma once

#include <string>

#include <json/value.h>

namespace tarsel {

// Replaces `text` with exactly what Json::FastWriter().write(value) gives:
// one line, object members in key order, a newline at the end. The
// members of the object that ThePublishPlan() names, and the flags of its
// "AlertArray", get their keys from a table of FastWriter's own key texts;
// reals, integers, booleans, null and the two alarm texts are formatted
// here the way FastWriter formats them; every other key and value (another
// text, an array, an object other than "AlertArray", a non-finite real) is
// written by FastWriter itself. `text`'s buffer is reused.
void WriteCompactText(const Json::Value& value, std::string& text);

// Appends a finite real as FastWriter writes it: exactly printf's "%.17g"
// (not the shortest text that reads back as the same double, which would
// differ from FastWriter's), with ".0" added when that has neither '.' nor
// 'e'.
void AppendFiniteReal(double value, std::string& text);

// FastWriter's text of `value` without the newline at its end.
std::string FastWriterText(const Json::Value& value);

}  // namespace tarsel
