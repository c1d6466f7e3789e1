// How a run is asked to stop: a stop signal sets a flag and wakes every
// wait of the runner at once.
#pragma once

#include <chrono>

namespace runner {

using Clock = std::chrono::system_clock;

// Makes the wake pipe and installs the handler of SIGINT and SIGTERM: it
// sets the stop flag and writes one byte to the wake pipe. Call once, before
// the first wait; without a pipe (it could not be made) waits poll the flag.
void InstallStopHandlers();

// True once a stop signal has arrived.
bool StopRequested();

// The read end of the wake pipe: readable once a stop signal has arrived
// (it is never drained), so that a poll() on it ends a wait at once; -1
// when there is none. Close-on-exec and non-blocking.
int StopFd();

// Sleeps until `t` or a stop signal, whichever comes first: one wake-up,
// not one every few milliseconds, for a wait of a second.
void WaitUntil(Clock::time_point t);

}  // namespace runner
