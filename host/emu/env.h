// The seam between the emulated host and whoever drives it.
//
// Every call that a plug-in makes into the host passes through the current
// Env once, with all the arguments the Env asks for, before the host acts on
// it; when no Env is installed, the call is not built at all. The host's
// own repetition of a failed Modbus exchange passes through it the same way,
// as the call modbus_retry (see link.h). Tests install a RecordingEnv to
// assert on the calls and to choose what they return or throw; tools install
// one that prints or stores them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace emu {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;
// An argument of a host call. Integers of every width are widened to long
// long, floats to double (exactly), texts and buffers are copied.
using Value = std::variant<std::monostate, bool, long long, double, std::string, Bytes, Words>;

// One call of the plug-in into the host.
struct HostCall {
  const void* device = nullptr;  // the device the call was made on
  std::string name;              // the host operation, e.g. "SendSP"
  std::vector<std::pair<std::string, Value>> args;  // in parameter order

  // Typed access to an argument by name; throws std::out_of_range when the
  // call has no such argument, std::bad_variant_access on a type mismatch.
  const Value& Arg(const std::string& key) const;
  long long Int(const std::string& key) const { return std::get<long long>(Arg(key)); }
  bool Bool(const std::string& key) const { return std::get<bool>(Arg(key)); }
  double Real(const std::string& key) const { return std::get<double>(Arg(key)); }
  const std::string& Str(const std::string& key) const { return std::get<std::string>(Arg(key)); }
  const Bytes& Data(const std::string& key) const { return std::get<Bytes>(Arg(key)); }
  const Words& WordList(const std::string& key) const { return std::get<Words>(Arg(key)); }
};

class Env {
 public:
  virtual ~Env() = default;
  // Called for every host call, before the host acts on it. Returns the
  // call's result, or nullopt to leave the host's default result (0 or
  // false). An exception thrown here leaves the host call unchanged.
  virtual std::optional<long long> OnCall(const HostCall& call) = 0;

  // Asked before every host call is built: true when OnCall needs the
  // arguments of the call named `call_name`. When false, OnCall still sees
  // the call, with its device and name, but with no arguments, and the host
  // copies none of them (no byte buffers, texts or word lists): a call costs
  // next to nothing when nobody records it. Every Env that keeps or shows
  // arguments, or passes calls on to one that does, answers true (the
  // default).
  virtual bool NeedsArgs(std::string_view call_name) const {
    (void)call_name;
    return true;
  }
};

// The Env in force. Never null: by default an Env that keeps nothing and
// gives every call its default result.
Env* CurrentEnv();
// True when `env` is that default Env. It looks at no call and leaves every
// result at its default, so the host builds no call for it at all.
bool IsDefaultEnv(const Env* env);
// Installs `env` (nullptr restores the default) and returns the one before.
Env* SetEnv(Env* env);

// Installs an Env for the lifetime of a scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env) : previous_(SetEnv(env)) {}
  ~ScopedEnv() { SetEnv(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// Keeps every call in order and answers with results chosen per call name.
// Safe to use from several threads.
class RecordingEnv : public Env {
 public:
  // Decides the result of one call, or throws; nullopt leaves the result
  // that SetResult chose (or the host's default).
  using Handler = std::function<std::optional<long long>(const HostCall&)>;

  std::optional<long long> OnCall(const HostCall& call) override;

  // Every later call named `name` returns `result`.
  void SetResult(const std::string& name, long long result);
  // Every later call first goes through `handler` (after being recorded).
  void SetHandler(Handler handler);

  std::vector<HostCall> Calls() const;
  std::vector<HostCall> CallsNamed(const std::string& name) const;
  // The names of all calls, in order.
  std::vector<std::string> Names() const;
  std::size_t Count(const std::string& name) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<HostCall> calls_;
  std::map<std::string, long long> results_;
  Handler handler_;
};

}  // namespace emu
