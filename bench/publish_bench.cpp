// The cost of the published object: one rebuild after a round beside the
// plain by-name writes and the floor (the same values written into members
// already found), and a request that finds the object current.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "bench/bench_support.h"
#include "plugin/tarsel_q5.h"
#include "publish/ordered_write.h"
#include "publish/published_object.h"
#include "publish/signal_names.h"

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

// Rebuilds of an object, first made by `make` from one of two random
// records, from the two records in turn: every value may change, as
// between rounds. How the object was first made decides where its members
// lie in memory, and so how fast a walk over them is.
template <class Make, class Write>
void RebuildInTurn(benchmark::State& state, Make make, Write write) {
  const tarsel_q5_Data_t records[2] = {tarsel_bench::RandomRecord(3),
                                       tarsel_bench::RandomRecord(4)};
  Json::Value object;
  make(records[1], object);
  unsigned turn = 0;
  for (auto _ : state) {
    write(records[turn++ & 1], object);
    benchmark::DoNotOptimize(object);
  }
}

// The plain rebuild: 7,128 writes, each looking its member up by name, into
// an object that the plain writes made.
void BM_RebuildPlain(benchmark::State& state) {
  RebuildInTurn(state, tarsel::WritePublishedValuesPlain, tarsel::WritePublishedValuesPlain);
}
BENCHMARK(BM_RebuildPlain);

// The rebuild of the device: one ordered walk over the object's members,
// into an object that the walk made.
void BM_RebuildOrdered(benchmark::State& state) {
  RebuildInTurn(state, tarsel::WritePublishedValues, tarsel::WritePublishedValues);
}
BENCHMARK(BM_RebuildOrdered);

// The floor of a rebuild: the same 7,128 values, computed the same way,
// written in publication order into the members of an object that the walk
// made, whose addresses were found before the first write.
void BM_RebuildFloor(benchmark::State& state) {
  const tarsel::SignalNames& names = tarsel::PublishedSignalNames();
  std::vector<Json::Value*> head;
  std::vector<Json::Value*> cells;  // per cell: 6 values, then 11 texts and 11 flags
  Json::Value* update_time = nullptr;
  // Finds the members once, on the first call (the object is already built).
  auto find_members = [&](Json::Value& object) {
    for (const std::string& name : names.head) head.push_back(&object[name]);
    Json::Value& alerts = object[names.alert_array];
    for (const tarsel::CellSignalNames& cell : names.cells) {
      for (const std::string& name : cell.values) cells.push_back(&object[name]);
      for (const std::string& name : cell.alarms) {
        cells.push_back(&object[name]);
        cells.push_back(&alerts[name]);
      }
    }
    update_time = &object[names.update_time];
  };
  RebuildInTurn(state, tarsel::WritePublishedValues, [&](const tarsel_q5_Data_t& r, Json::Value& object) {
    if (update_time == nullptr) find_members(object);
    for (int i = 0; i < tarsel::kHeadValueCount; ++i) {
      *head[i] = tarsel::HeadValue(i, r.ambient_temperature, r.group_regs);
    }
    Json::Value** member = cells.data();
    for (int c = 0; c < tarsel::kCellCount; ++c) {
      const tarsel_q5_Cell_t cell = r.cells[c];
      for (int v = 0; v < tarsel::kCellValueCount; ++v) {
        **member++ = tarsel::CellMemberValue(v, cell);
      }
      for (int a = 0; a < tarsel::kAlarmKindCount; ++a) {
        const bool set = tarsel::CellAlarmBit(cell.cell_status, tarsel::cell_alarm_kinds[a].bit);
        **member++ = tarsel::AlarmStateText(set);
        **member++ = set;
      }
    }
    const ttime stamp = r.update_time;
    *update_time = tarsel::UpdateTimeText(stamp);
  });
}
BENCHMARK(BM_RebuildFloor);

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
