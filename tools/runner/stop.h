// How a run is asked to stop: a stop signal sets a flag and wakes every
// wait of the runner at once; a second one ends the process at once.
#pragma once

#include <chrono>
#include <string>

namespace runner {

using Clock = std::chrono::system_clock;

// Makes the wake pipe and installs the handler of the stop signals SIGINT,
// SIGTERM and SIGHUP, and ignores SIGPIPE, so that a closed standard output
// makes its writes fail instead of ending the process. The first stop signal
// sets the stop flag and writes one byte to the wake pipe. A second one, 0.1 s
// or more after the first (timeout(1) sends its one signal twice at once),
// removes the temporary files that are not in place yet (see TemporaryFile)
// and ends the process at once, killed by that signal: every file left holds
// what it held after its last whole write. Call once, before the first wait;
// without a pipe (it could not be made) waits poll the flag.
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

// A file the runner made under a temporary name, to be removed when a
// second stop signal ends the process before the file is in place: noted
// from construction (or set()) until clear() or destruction. A few at a
// time (kSlots); past that, a file is simply not noted. Not safe for use
// from several threads.
class TemporaryFile {
 public:
  static constexpr int kSlots = 4;

  TemporaryFile() = default;
  explicit TemporaryFile(const std::string& path) { set(path); }
  ~TemporaryFile() { clear(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void set(const std::string& path);
  // The file is in place (or gone): no longer removed on a second signal.
  void clear();

 private:
  int slot_ = -1;
};

}  // namespace runner
