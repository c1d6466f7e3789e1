// The events line of a host call built with jsoncpp's writer, one value at a
// time: how the log was first written, kept for the tests and benchmarks as
// the reference for the writer of host/emu/json_events.cpp.
#pragma once

#include <string>

#include "emu/env.h"

namespace emu {

// The line of HostCallJson (emu/json_events.h) built value by value with
// jsoncpp's writer: the slow reference that HostCallJson is checked and
// measured against.
std::string JsoncppHostCallJson(const HostCall& call, const std::string& device);

}  // namespace emu
