#include "stop.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace runner {

namespace {

volatile std::sig_atomic_t g_stop = 0;
// A pipe that a stop signal writes a byte to, so that a wait ends at once,
// whichever thread the signal interrupted (-1: none).
int g_wake_read = -1;
int g_wake_write = -1;

// The temporary files to remove on a second signal: a path is written
// before its slot is marked used, and the mark is dropped before the path
// changes, so that the handler never reads half a path.
char g_temporary[TemporaryFile::kSlots][PATH_MAX];
volatile std::sig_atomic_t g_temporary_used[TemporaryFile::kSlots];

// A signal this soon after the first is the same stop: timeout(1), for one,
// sends its signal both to its command and to the command's process group.
constexpr unsigned kSameStopMs = 100;
// When the first stop signal came, in milliseconds of CLOCK_MONOTONIC (never
// 0), 0 before. Atomic, because any thread may run the handler while another
// runs it too.
std::atomic<unsigned> g_first_stop_ms{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "used in a signal handler");

unsigned MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const unsigned ms = static_cast<unsigned>(now.tv_sec) * 1000u +
                      static_cast<unsigned>(now.tv_nsec / 1000000);
  return ms != 0 ? ms : 1;
}

void OnStopSignal(int signal_number) {
  const int saved = errno;
  const unsigned now = MonotonicMs();
  unsigned first = 0;
  if (g_first_stop_ms.compare_exchange_strong(first, now)) {
    g_stop = 1;
    if (g_wake_write >= 0) {
      [[maybe_unused]] const ssize_t ignored = write(g_wake_write, "", 1);
    }
  } else if (now - first >= kSameStopMs) {  // unsigned: right across a wrap too
    for (int i = 0; i < TemporaryFile::kSlots; ++i) {
      if (g_temporary_used[i]) unlink(g_temporary[i]);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
    // The signal is blocked in its own handler: it ends the process on return.
  }
  errno = saved;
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
  // A stop signal of another kind waits for the handler to return.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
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

void TemporaryFile::set(const std::string& path) {
  clear();
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    if (g_temporary_used[i]) continue;
    std::memcpy(g_temporary[i], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the path is whole before it is used
    g_temporary_used[i] = 1;
    slot_ = i;
    return;
  }
}

void TemporaryFile::clear() {
  if (slot_ >= 0) g_temporary_used[slot_] = 0;
  slot_ = -1;
}

}  // namespace runner
