// One run of tarsel_runner: load the plug-in, make and configure a device,
// poll it, act on it, report.
#pragma once

#include "options.h"

namespace runner {

// Runs the session that `options` describe and returns the exit status:
// 0 when every round succeeded, 1 when a round failed (a round whose history
// record or published text could not be stored included), 2 when the
// session could not start (another runner holding its output directory or
// history file included), 3 when the events log could not be written while
// running; one error line on standard error for 2 and 3. Installs the stop
// signals' handlers (InstallStopHandlers).
int RunSession(Options options);

}  // namespace runner
