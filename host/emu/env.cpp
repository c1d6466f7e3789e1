/*
 * Keeps one process-wide pointer to the Env that host calls consult, and implements the Env that
 * records calls and answers them. The pointer starts at a built-in Env and is swapped atomically,
 * so reading it takes no lock. RecordingEnv guards its calls, results and handler with a single
 * mutex, which each of its methods takes for itself.
 */
#include "env.h"

#include <atomic>
#include <stdexcept>

namespace emu {

namespace {

class DefaultEnv : public Env {
 public:
  std::optional<long long> OnCall(const HostCall&) override { return std::nullopt; }
  bool NeedsArgs(std::string_view) const override { return false; }
};

DefaultEnv default_env;
std::atomic<Env*> current_env{&default_env};

}  // namespace

// Scans in parameter order and returns the first match. The reference points into `args`, so it
// lasts only as long as the call and its list stay unchanged.
const Value& HostCall::Arg(const std::string& key) const {
  for (const auto& arg : args) {
    if (arg.first == key) return arg.second;
  }
  throw std::out_of_range("host call " + name + " has no argument " + key);
}

Env* CurrentEnv() { return current_env.load(); }

bool IsDefaultEnv(const Env* env) { return env == &default_env; }

Env* SetEnv(Env* env) {
  // Null stands for the default Env both going in and coming out, so a caller can hand the
  // returned pointer straight back to restore it. The Env is not owned and must outlive its
  // installation.
  Env* previous = current_env.exchange(env != nullptr ? env : &default_env);
  return previous == &default_env ? nullptr : previous;
}

std::optional<long long> RecordingEnv::OnCall(const HostCall& call) {
  Handler handler;
  std::optional<long long> result;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
    // Copied under the lock but run after its release, so a handler may call Count or SetResult on
    // this same object without deadlocking.
    handler = handler_;
    auto it = results_.find(call.name);
    if (it != results_.end()) result = it->second;
  }
  if (handler) {
    std::optional<long long> chosen = handler(call);
    // The handler outranks the stored result: with 1 stored, a handler returning 0 gives 0, and
    // one returning nullopt gives 1.
    if (chosen) result = chosen;
  }
  return result;
}

void RecordingEnv::SetResult(const std::string& name, long long result) {
  std::lock_guard<std::mutex> lock(mu_);
  results_[name] = result;
}

void RecordingEnv::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

std::vector<HostCall> RecordingEnv::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<HostCall> RecordingEnv::CallsNamed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<HostCall> out;
  for (const auto& call : calls_) {
    if (call.name == name) out.push_back(call);
  }
  return out;
}

std::vector<std::string> RecordingEnv::Names() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  out.reserve(calls_.size());
  for (const auto& call : calls_) out.push_back(call.name);
  return out;
}

std::size_t RecordingEnv::Count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t n = 0;
  for (const auto& call : calls_) n += call.name == name ? 1 : 0;
  return n;
}

void RecordingEnv::Clear() {
  // Only the recorded calls go; the chosen results and the handler stay in force.
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

}  // namespace emu
