// Change-driven analog reports: whether a value has moved far enough from the
// last reported one, or enough time has passed, to be reported again.
#pragma once

#include <ctime>
#include <map>
#include <string>

#include "host/vdevice.h"
#include "thresholds/check_sinks.h"

namespace tarsel {

using AnalogSettings = std::map<std::string, KTRVDevice::BAOSetting>;

// True when one of the enabled triggers of `setting` holds for `value` at
// `now` (seconds since the epoch):
//  - absolute: value > last_value + abs_delta or value < last_value - abs_delta;
//  - percent: value leaves the band between last_value * (100 - pct_delta) / 100
//    and last_value * (pct_delta + 100) / 100. For a last_value of zero or
//    more the first bound is the lower one; for a negative last_value the
//    bounds swap sides, and the smaller one is taken as the lower bound so
//    that only values outside the band fire;
//  - period: now > last_time + period_min * 60, in double precision.
// The absolute and percent triggers work in single precision with strict
// comparisons; a NaN value holds neither.
bool AnalogTriggerHolds(const KTRVDevice::BAOSetting& setting, float value, std::time_t now);

// Decides and sends the change-driven report of `value` under `id`.
// The settings are those under `id`; when there are none, a copy of the entry
// under `check_id` (all eight fields) is added under `id` first, and when
// that is missing too the result is false and nothing changes. When a trigger
// holds, last_value := value and last_time := now are stored, then
// report(id, value) is made and the result is true; otherwise the entry is
// left as it is and the result is false. The entry under check_id is never
// updated unless it is the entry under id.
bool CheckAnalogChange(AnalogSettings& settings, const std::string& check_id, const std::string& id,
                       float value, std::time_t now, const AnalogReport& report);

}  // namespace tarsel
