#include "stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

namespace runner {

namespace {

volatile std::sig_atomic_t g_stop = 0;
// A pipe that a stop signal writes a byte to, so that a wait ends at once,
// whichever thread the signal interrupted (-1: none).
int g_wake_read = -1;
int g_wake_write = -1;

void OnStopSignal(int) {
  g_stop = 1;
  if (g_wake_write >= 0) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t ignored = write(g_wake_write, "", 1);
    errno = saved;
  }
}

}  // namespace

void InstallStopHandlers() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_wake_read = wake[0];
    g_wake_write = wake[1];
  }
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
}

bool StopRequested() { return g_stop != 0; }

int StopFd() { return g_wake_read; }

void WaitUntil(Clock::time_point t) {
  while (!g_stop) {
    const Clock::time_point now = Clock::now();
    if (now >= t) return;
    // Whole milliseconds, rounded up so that the wait never ends early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    if (g_wake_read < 0) {
      std::this_thread::sleep_for(std::min<Clock::duration>(t - now, std::chrono::milliseconds(50)));
      continue;
    }
    pollfd wake{g_wake_read, POLLIN, 0};
    poll(&wake, 1, static_cast<int>(std::min<long long>(ms, 60 * 60 * 1000)));
  }
}

}  // namespace runner
