// Requests 801 and 803 on the published object of a mode-1 device.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/writer.h>

#include "bench/bench_support.h"
#include "device/control_requests.h"

namespace {

using tarsel_bench::QuietCout;

// A device whose object holds a rebuilt random record, with the null
// member a check pass adds for an AI key the object lacks.
struct RequestFixture {
  RequestFixture() {
    device.data_rec = tarsel_bench::RandomRecord(11);
    round = boost::posix_time::time_from_string("2024-03-05 09:07:02");
    NewRound();
    device.json_data["未知信号"];
  }
  // A round has ended: the next request finds the object rebuilt.
  void NewRound() {
    round += boost::posix_time::seconds(1);
    device.last_round_time = round;
    device.GenJsonData();
  }
  int Request(int code) {
    return device.DeviceIoControl(code, nullptr, 0, out.data(), static_cast<int>(out.size()),
                                  written);
  }

  QuietCout quiet;
  tarsel_q5 device;
  boost::posix_time::ptime round;
  std::vector<char> out = std::vector<char>(1 << 20);
  int written = 0;
};

// The first 801 after a round: the object is current, its text is not.
void BM_Request801First(benchmark::State& state) {
  RequestFixture f;
  for (auto _ : state) {
    state.PauseTiming();
    f.NewRound();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.Request(tarsel::IOC_GET_JSON));
  }
  state.counters["text_bytes"] = f.written;
}
BENCHMARK(BM_Request801First)->Unit(benchmark::kMicrosecond);

// 801 again on an object that has not changed since the last 801.
void BM_Request801Repeated(benchmark::State& state) {
  RequestFixture f;
  f.Request(tarsel::IOC_GET_JSON);
  for (auto _ : state) benchmark::DoNotOptimize(f.Request(tarsel::IOC_GET_JSON));
  state.counters["text_bytes"] = f.written;
}
BENCHMARK(BM_Request801Repeated)->Unit(benchmark::kMicrosecond);

// The plain text of the same object: jsoncpp's FastWriter.
void BM_FastWriterText(benchmark::State& state) {
  RequestFixture f;
  for (auto _ : state) benchmark::DoNotOptimize(Json::FastWriter().write(f.device.json_data));
}
BENCHMARK(BM_FastWriterText)->Unit(benchmark::kMicrosecond);

// 803 on a current object.
void BM_Request803(benchmark::State& state) {
  RequestFixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.Request(tarsel::IOC_GET_JSON_REF));
}
BENCHMARK(BM_Request803);

// 801 after the address was handed out: nothing kept can be trusted, the
// text is written anew from the live object every time.
void BM_Request801AfterAddress(benchmark::State& state) {
  RequestFixture f;
  f.Request(tarsel::IOC_GET_JSON_REF);
  for (auto _ : state) benchmark::DoNotOptimize(f.Request(tarsel::IOC_GET_JSON));
}
BENCHMARK(BM_Request801AfterAddress)->Unit(benchmark::kMicrosecond);

}  // namespace
