// The host calls that the checks of the end of a round make, as callbacks.
// The device passes the host's own functions; tests pass recorders. Each
// callback may throw: the checks catch nothing and stop at the first throw.
#pragma once

#include <functional>
#include <string>

namespace tarsel {

// One alarm-state report, in the argument order of the host's
// KTRVDevice::CheckThresholdBool(level, id, check_id, name, detail, state,
// sequence).
using AlarmStateReport = std::function<void(
    int level, const std::string& id, const std::string& check_id, const std::string& name,
    const std::string& detail, bool state, unsigned short sequence)>;

// The host's analog check of one published value (KTRVDevice::CheckThreshold
// with kind 1).
using AnalogCheck =
    std::function<void(const std::string& id, const std::string& name, float value)>;

// One change-driven analog report sent to the host (KTRVDevice::CheckAOReport).
using AnalogReport = std::function<void(const std::string& id, float value)>;

// The device's change-driven report decision for one value
// (UniDataDevice::CheckAOReport); its result is not used by the caller.
using AnalogChangeCheck =
    std::function<void(const std::string& check_id, const std::string& id, float value)>;

}  // namespace tarsel
