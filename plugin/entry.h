// The plug-in's entry point, looked up by name when the host loads it.
#pragma once

#include <memory>
#include <vector>

#include "host/provider.h"

// Returns one new provider on every call. Host and plug-in must share the
// compiler and the standard library: the result is a standard-library type.
extern "C" std::vector<std::shared_ptr<Provider>> get_providers();

// The type of get_providers, for a host that finds it with dlsym.
using GetProvidersFn = std::vector<std::shared_ptr<Provider>> (*)();
