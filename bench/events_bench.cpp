// The cost of a host call to the emulated host: written to the events log
// (the jsoncpp writer with a flush per line, as the log was first written,
// beside the reused writer with a flush per round), and with an Env that
// records nothing. Every figure is per host call ("per_call"), over the
// calls of one mode-1 round with every cell alarm and 15 analog values
// configured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/env.h"
#include "emu/json_events.h"
#include "emu/link.h"
#include "host/host.h"
#include "tests/support/json_events_reference.h"

namespace {

// A device that makes the host calls of one round in their order.
class RoundDevice : public SPModbus {
 public:
  RoundDevice() {
    static const char* const kKinds[11] = {"掉线故障",   "温度高故障", "温度低故障", "电压高故障",
                                           "电压低故障", "温度高告警", "温度低告警", "电压高告警",
                                           "电压低告警", "内阻高告警", "内阻低告警"};
    for (int cell = 1; cell <= 254; ++cell) {
      for (int k = 0; k < 11; ++k) {
        alarm_names.push_back("Q-ARC-6 " + std::to_string(cell) + "#电池-" + kKinds[k]);
        alarm_ids.push_back("ALM" + std::to_string(cell * 100 + k));
      }
    }
    for (int i = 0; i < 15; ++i) {
      analog_ids.push_back("AIV6ALUE1" + std::to_string(100 + i));
      analog_names.push_back("analog " + std::to_string(i));
    }
    for (std::size_t i = 0; i < sizeof(record); ++i) record[i] = static_cast<unsigned char>(i * 7);
  }
  int LoadFromCache(const unsigned char*, int) override { return 0; }
  void RoundDone() override {}
  int process_payload(tab_type, unsigned) override { return 1; }

  // Returns the number of host calls made.
  std::size_t Round() {
    RefreshStatus();
    for (int i = 0; i < 13; ++i) modbus_read_registers(6604 + 125 * i, 125);
    SendSP(5156, record, sizeof(record), false);
    Reset();
    for (std::size_t i = 0; i < alarm_names.size(); ++i) {
      CheckThresholdBool(2, alarm_ids[i], alarm_ids[i], alarm_names[i], alarm_names[i], (i % 3) == 0,
                         static_cast<unsigned short>(i + 1));
    }
    for (std::size_t i = 0; i < analog_ids.size(); ++i) {
      const float value = 3.2f + static_cast<float>(i) / 7.0f;
      CheckThreshold(analog_ids[i], analog_names[i], value, 1);
    }
    DoBatchCheckThreshold({});
    SaveDeviceHistory(record, sizeof(record));
    int written = 0;
    DeviceIoControl(801, nullptr, 0, nullptr, 0, written);
    emu::ClearPending(*this);
    return 1 + 13 + 2 + alarm_names.size() + analog_ids.size() + 3;
  }

  std::vector<std::string> alarm_names, alarm_ids, analog_ids, analog_names;
  unsigned char record[2801];
};

void SetPerCall(benchmark::State& state, std::size_t calls_per_round) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * calls_per_round));
  state.counters["per_call"] = benchmark::Counter(
      static_cast<double>(calls_per_round),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The file the log benchmarks write, cut back when it grows large so that a
// run does not fill the disk.
class LogFile {
  std::vector<char> buffer_ = std::vector<char>(256 * 1024);  // as the runner's, outlives `out`
  std::string path_;

 public:
  LogFile() : path_((std::filesystem::temp_directory_path() / "tarsel_events_bench.jsonl").string()) {
    out.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    out.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
  }
  ~LogFile() {
    out.close();
    std::remove(path_.c_str());
  }
  void CutWhenLarge(benchmark::State& state) {
    if (out.tellp() < (64 << 20)) return;
    state.PauseTiming();
    out.close();
    out.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    out.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
    state.ResumeTiming();
  }

  std::ofstream out;
};

// The events log as it was first written: each line built by jsoncpp's
// writer value by value and flushed on its own.
class JsoncppEventsEnv : public emu::Env {
 public:
  explicit JsoncppEventsEnv(std::ostream& out) : out_(out) {}
  std::optional<long long> OnCall(const emu::HostCall& call) override {
    out_ << emu::JsoncppHostCallJson(call, "1") << '\n';
    out_.flush();
    return std::nullopt;
  }

 private:
  std::ostream& out_;
};

void BM_EventsLog_JsoncppFlushEachLine(benchmark::State& state) {
  RoundDevice device;
  LogFile file;
  JsoncppEventsEnv env(file.out);
  emu::ScopedEnv scoped(&env);
  std::size_t calls = 0;
  for (auto _ : state) {
    calls = device.Round();
    file.CutWhenLarge(state);
  }
  SetPerCall(state, calls);
}
BENCHMARK(BM_EventsLog_JsoncppFlushEachLine)->Unit(benchmark::kMillisecond);

// The runner's log: one reused writer, lines flushed at the end of a round.
void BM_EventsLog_FlushEachRound(benchmark::State& state) {
  RoundDevice device;
  LogFile file;
  emu::JsonEventsEnv env(file.out);
  env.NameDevice(static_cast<const VDeviceInterface*>(&device), "1");
  emu::ScopedEnv scoped(&env);
  std::size_t calls = 0;
  for (auto _ : state) {
    calls = device.Round();
    env.Flush();
    file.CutWhenLarge(state);
  }
  SetPerCall(state, calls);
}
BENCHMARK(BM_EventsLog_FlushEachRound)->Unit(benchmark::kMillisecond);

// Envs that record nothing: the default one, and one that keeps only the
// names of the calls, as the runner's round watch does without a log.
// Beside them one that asks for every argument and drops it: what every host
// call cost before an Env could decline the arguments.
class NamesOnlyEnv : public emu::Env {
 public:
  std::optional<long long> OnCall(const emu::HostCall& call) override {
    saves += call.name == "SaveDeviceHistory" ? 1 : 0;
    return std::nullopt;
  }
  bool NeedsArgs(std::string_view) const override { return false; }
  std::size_t saves = 0;
};

class DropArgsEnv : public emu::Env {
 public:
  std::optional<long long> OnCall(const emu::HostCall& call) override {
    benchmark::DoNotOptimize(call.args.data());
    return std::nullopt;
  }
};

template <class SilentEnv>
void BM_HostCall(benchmark::State& state) {
  RoundDevice device;
  SilentEnv env;
  emu::ScopedEnv scoped(&env);
  std::size_t calls = 0;
  for (auto _ : state) calls = device.Round();
  SetPerCall(state, calls);
}

void BM_HostCall_DefaultEnv(benchmark::State& state) {
  RoundDevice device;
  std::size_t calls = 0;
  for (auto _ : state) calls = device.Round();
  SetPerCall(state, calls);
}
BENCHMARK(BM_HostCall_DefaultEnv)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_HostCall, NamesOnlyEnv)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_HostCall, DropArgsEnv)->Unit(benchmark::kMicrosecond);

}  // namespace
