// Hysteresis check of one limit table against the published object.
#pragma once

#include <string>

#include <json/value.h>

#include "thresholds/check_sinks.h"
#include "thresholds/tables.h"

namespace tarsel {

// A single-precision value as the limit reports quote it: nine significant
// digits ("95", "3.31200004", "1.23456794e+09", "nan", "-inf", "-0").
std::string LimitValueText(float value);

// Checks every row of `table`, in name order, whose signal `published` holds
// as a JSON number; rows of other or missing members are skipped and keep
// their state. `published` is only read: a null object has no members, and
// one that is neither null nor an object makes jsoncpp throw.
//
// For a row not skipped, v is the member as a float. An inactive row becomes
// active when limit <= v (upper table) or v <= limit (lower table); an active
// row becomes inactive when v <= recover (upper) or v >= recover (lower).
// NaN never changes the state. The row is then reported, active or not, as
// report(level, name, alarm_id, text(v), detail, active, 1), where detail is
// "当前值" text(v) "高于阈值:" / "低于阈值:" text(limit) while active and
// empty otherwise. The new state is stored before the report, so a throwing
// report leaves it stored and ends the table there.
void CheckLimitTable(const Json::Value& published, SignalThresholdMap& table, bool upper,
                     const AlarmStateReport& report);

}  // namespace tarsel
