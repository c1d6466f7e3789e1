// The whole end of a round, as a cache restore runs it, against the
// emulated host's default Env, which keeps nothing; and the heap one device
// keeps.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "bench/bench_support.h"
#include "device/control_requests.h"
#include "publish/compact_text.h"
#include "publish/ordered_write.h"
#include "publish/publish_plan.h"
#include "publish/published_object.h"
#include "thresholds/check_passes.h"

namespace {

using tarsel_bench::QuietCout;

// Ends one round per iteration with a restore. The clock counts whole
// seconds, so the object's round time is cleared before each restore to
// make every round rebuild, as rounds a second or more apart do.
void RunRounds(benchmark::State& state, tarsel_q5& device) {
  QuietCout quiet;
  const std::vector<unsigned char> image = tarsel_bench::ImageOf(tarsel_bench::RandomRecord(7));
  device.LoadFromCache(image.data(), static_cast<int>(image.size()));
  for (auto _ : state) {
    device.json_time = boost::posix_time::ptime();
    device.LoadFromCache(image.data(), static_cast<int>(image.size()));
  }
}

// Mode 1: 2,794 cell alarm reports, the rebuild and the AI pass over 15
// entries.
void BM_RoundMode1(benchmark::State& state) {
  tarsel_q5 device;
  tarsel_bench::ConfigureMode1(device);
  RunRounds(state, device);
}
BENCHMARK(BM_RoundMode1)->Unit(benchmark::kMicrosecond);

// Mode 5: the rebuild and four limit tables of four rows.
void BM_RoundMode5(benchmark::State& state) {
  tarsel_q5 device;
  tarsel_bench::ConfigureMode5(device);
  RunRounds(state, device);
}
BENCHMARK(BM_RoundMode5)->Unit(benchmark::kMicrosecond);

// The emulated host's share of a mode-1 round: the same host calls with the
// same arguments (hand-over, Reset, 2,794 alarm states, 15 analog checks,
// the batch and the history), made directly.
void BM_RoundMode1HostCallsOnly(benchmark::State& state) {
  tarsel_q5 device;
  tarsel_bench::ConfigureMode1(device);
  const tarsel_q5_Data_t record = tarsel_bench::RandomRecord(7);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  const std::vector<std::string>& names = tarsel::CellAlarmNames();
  std::vector<std::string> ids;
  for (const std::string& name : names) ids.push_back(device.alarm_map[name]);
  const std::vector<rule_value> batch;
  for (auto _ : state) {
    device.KTRVDevice::SendSP(5156, bytes, sizeof(record), false);
    device.Reset();
    for (std::size_t i = 0; i < names.size(); ++i) {
      device.KTRVDevice::CheckThresholdBool(2, ids[i], ids[i], names[i], names[i], (i & 1) != 0,
                                            static_cast<unsigned short>(i + 1));
    }
    for (const auto& [key, entry] : device.ai_map) {
      const float value = 1.5f;
      device.KTRVDevice::CheckThreshold(entry.first, entry.second, value, 1);
    }
    device.KTRVDevice::DoBatchCheckThreshold(batch);
    device.KTRVDevice::SaveDeviceHistory(bytes, sizeof(record));
  }
}
BENCHMARK(BM_RoundMode1HostCallsOnly)->Unit(benchmark::kMicrosecond);

// The plug-in's own share of a mode-1 round: the same cell alarm
// evaluation, rebuild and AI pass with sinks that do nothing in place of
// the host calls.
void BM_RoundMode1WithoutHost(benchmark::State& state) {
  tarsel_q5 device;
  tarsel_bench::ConfigureMode1(device);
  const tarsel_q5_Data_t record = tarsel_bench::RandomRecord(7);
  Json::Value object;
  tarsel::WritePublishedValues(record, object);
  std::uint16_t seq = 1;
  int reports = 0;
  for (auto _ : state) {
    seq = 1;
    tarsel::EvaluateCellAlarms(record, device.alarm_map, seq,
                               [&reports](int, const std::string&, const std::string&,
                                          const std::string&, const std::string&, bool,
                                          unsigned short) { ++reports; });
    tarsel::WritePublishedValues(record, object);
    tarsel::RunAnalogPass(
        device.ai_map, object, [&reports](const std::string&, const std::string&, float) { ++reports; },
        [&reports](const std::string&, const std::string&, float) { ++reports; });
  }
  benchmark::DoNotOptimize(reports);
}
BENCHMARK(BM_RoundMode1WithoutHost)->Unit(benchmark::kMicrosecond);

// Heap kept by one device in mode 1 with 2,794 alarms configured, after its
// first round (heap_after_round) and after a first request 801 that
// follows it (heap_after_801), in bytes; measured as differences of glibc's
// mallinfo2 (uordblks + hblkhd) from before the device was created. The
// process-wide name tables are built before the first reading;
// process_tables is the heap that the tables of the ordered walks (the
// plan, and the key texts of the 801 writer) take once per process.
void BM_HeapPerDevice(benchmark::State& state) {
  QuietCout quiet;
  tarsel::PublishedSignalNames();
  const long long before_tables = tarsel_bench::HeapInUse();
  tarsel::ThePublishPlan();
  std::string empty_text;
  tarsel::WriteCompactText(Json::Value(Json::objectValue), empty_text);
  const long long process_tables = tarsel_bench::HeapInUse() - before_tables;
  const std::vector<unsigned char> image = tarsel_bench::ImageOf(tarsel_bench::RandomRecord(7));
  std::vector<char> out(1 << 20);
  int written = 0;
  {
    tarsel_q5 warm;
    tarsel_bench::ConfigureMode1(warm);
    warm.LoadFromCache(image.data(), static_cast<int>(image.size()));
    warm.DeviceIoControl(tarsel::IOC_GET_JSON, nullptr, 0, out.data(),
                         static_cast<int>(out.size()), written);
  }
  long long after_round = 0;
  long long after_801 = 0;
  for (auto _ : state) {
    const long long before = tarsel_bench::HeapInUse();
    auto device = std::make_unique<tarsel_q5>();
    tarsel_bench::ConfigureMode1(*device);
    device->LoadFromCache(image.data(), static_cast<int>(image.size()));
    after_round = tarsel_bench::HeapInUse() - before;
    device->DeviceIoControl(tarsel::IOC_GET_JSON, nullptr, 0, out.data(),
                            static_cast<int>(out.size()), written);
    after_801 = tarsel_bench::HeapInUse() - before;
    benchmark::DoNotOptimize(device.get());
  }
  state.counters["heap_after_round"] = static_cast<double>(after_round);
  state.counters["heap_after_801"] = static_cast<double>(after_801);
  state.counters["text_bytes"] = static_cast<double>(written);
  state.counters["process_tables"] = static_cast<double>(process_tables);
}
BENCHMARK(BM_HeapPerDevice)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
