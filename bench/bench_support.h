// Shared set-up of the benchmarks: records, configured devices, a silenced
// standard output and the heap in use.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "alarms/cell_alarms.h"
#include "plugin/tarsel_q5.h"
#include "publish/signal_names.h"
#include "tests/support/discarding_buffer.h"

namespace tarsel_bench {

// A record with every word drawn from `seed`, as a unit under load gives.
inline tarsel_q5_Data_t RandomRecord(std::uint32_t seed) {
  std::mt19937 random(seed);
  tarsel_q5_Data_t record{};
  auto* words = reinterpret_cast<unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof(record); ++i) words[i] = static_cast<unsigned char>(random());
  return record;
}

inline std::vector<unsigned char> ImageOf(const tarsel_q5_Data_t& record) {
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(p, p + sizeof(record));
}

// Mode 1 with every cell alarm given an id and an AI entry for each of the
// 15 head values.
inline void ConfigureMode1(tarsel_q5& device) {
  device.b_mode = tarsel::BMODE_ORVANE;
  const std::vector<std::string>& alarms = tarsel::CellAlarmNames();
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    device.alarm_map[alarms[i]] = "0418" + std::to_string(100000 + i);
  }
  const tarsel::SignalNames& names = tarsel::PublishedSignalNames();
  for (int i = 0; i < tarsel::kHeadValueCount; ++i) {
    device.ai_map[names.head[i]] = ai_entry("0401" + std::to_string(10000 + i), names.head[i]);
  }
}

// Mode 5 with four limit rows in each table.
inline void ConfigureMode5(tarsel_q5& device) {
  device.b_mode = tarsel::BMODE_SETTING_THRESHOLDS;
  const tarsel::SignalNames& names = tarsel::PublishedSignalNames();
  SignalThresholdMap* tables[] = {&device.up_thresholds, &device.up2_thresholds,
                                  &device.low_thresholds, &device.low2_thresholds};
  for (SignalThresholdMap* table : tables) {
    for (int n = 0; n < 4; ++n) {
      (*table)[names.cells[n * 60].values[tarsel::kCellVoltage]] =
          signal_threshold("0418" + std::to_string(n), 3.5f, 3.4f, false, 2);
    }
  }
}

// Standard output thrown away while it lives: the round's progress lines
// would otherwise be timed as terminal output.
class QuietCout {
 public:
  QuietCout() : old_(std::cout.rdbuf(&sink_)) {}
  ~QuietCout() { std::cout.rdbuf(old_); }

 private:
  tarsel_support::DiscardingBuffer sink_;
  std::streambuf* old_;
};

// Bytes of heap in use (small chunks plus mmap'ed ones), from glibc's
// mallinfo2. Differences of two readings are the heap that the code between
// them kept.
inline long long HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

}  // namespace tarsel_bench
