// The cost of the published object: one rebuild after a round, and a request
// that finds the object current.
#include <benchmark/benchmark.h>

#include <cstdint>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "plugin/tarsel_q5.h"

namespace {

void FillRecord(tarsel_q5& device) {
  auto& r = device.data_rec;
  r.ambient_temperature = 25;
  for (int i = 0; i < 124; ++i) r.group_regs[i] = static_cast<std::uint16_t>(100 + i);
  for (int n = 0; n < 254; ++n) {
    r.cells[n] = tarsel_q5_Cell_t{static_cast<std::uint16_t>(350 + n),
                                  static_cast<std::uint16_t>(2500 + n),
                                  static_cast<std::uint16_t>(3300 + n), 98,
                                  static_cast<std::uint16_t>(n * 37)};
  }
  r.update_time = ttime{2024, 3, 5, 9, 7, 2};
}

// A rebuild of an object that already holds every member, as after every
// round but the first.
void BM_Rebuild(benchmark::State& state) {
  tarsel_q5 device;
  FillRecord(device);
  boost::posix_time::ptime round = boost::posix_time::time_from_string("2024-03-05 09:07:02");
  device.last_round_time = round;
  device.GenJsonData();
  for (auto _ : state) {
    round += boost::posix_time::seconds(1);
    device.last_round_time = round;
    device.GenJsonData();
    benchmark::DoNotOptimize(device.json_data);
  }
}
BENCHMARK(BM_Rebuild);

// The first rebuild of a device, which creates all 7,128 members.
void BM_FirstRebuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* device = new tarsel_q5;
    FillRecord(*device);
    device->last_round_time = boost::posix_time::time_from_string("2024-03-05 09:07:02");
    state.ResumeTiming();
    device->GenJsonData();
    state.PauseTiming();
    delete device;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstRebuild);

// A request between two rounds: one comparison of two times under the lock.
void BM_CurrentObject(benchmark::State& state) {
  tarsel_q5 device;
  FillRecord(device);
  device.last_round_time = boost::posix_time::time_from_string("2024-03-05 09:07:02");
  device.GenJsonData();
  for (auto _ : state) device.GenJsonData();
}
BENCHMARK(BM_CurrentObject);

}  // namespace
