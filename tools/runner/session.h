// One run of tarsel_runner: load the plug-in, make and configure a device,
// poll it, act on it, report.
#pragma once

#include "options.h"

namespace runner {

// Runs the session that `options` describe and returns the exit status:
// 0 when every round succeeded, 1 when a round failed, 2 when the session
// could not start or its output could not be written (one error line on
// standard error).
int RunSession(Options options);

}  // namespace runner
