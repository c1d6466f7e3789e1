// Cell alarm evaluation: the state of every configured alarm bit of the 254
// cells, reported to the host after every polling round.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device/record.h"
#include "thresholds/check_sinks.h"

namespace tarsel {

constexpr int kCellAlarmCount = kCellCount * kAlarmKindCount;  // 2,794

// The alarm names "Q-ARC-6 " n "#电池-" suffix, cell by cell (n = 1 to 254)
// and within a cell in the order of cell_alarm_kinds: the name of cell n and
// kind index k (0 to 10) is at 11 (n - 1) + k. Built once per process.
const std::vector<std::string>& CellAlarmNames();

// For every alarm name of CellAlarmNames(), at its position, the id that
// `alarm_map` maps it to, or null when the map lacks the name: the result
// of alarm_map.find for each name, found in one ordered walk over the map
// beside the names sorted as the map keeps its keys. The pointers are into
// `alarm_map` and valid while it is not changed.
std::vector<const std::string*> ConfiguredAlarmIds(
    const std::map<std::string, std::string>& alarm_map);

// Reports, cell by cell and kind by kind, every alarm whose name `alarm_map`
// maps to a non-empty alarm id, with the state of the kind's bit in the
// cell's cell_status:
//   report(2, id, id, name, name, state, s)
// where s is the value of `check_seq` before the report; s + 1 is stored
// first, so a report that throws has used its number. `alarm_map` is only
// read (lookups insert nothing); names without an id use no number.
void EvaluateCellAlarms(const tarsel_q5_Data_t& record,
                        const std::map<std::string, std::string>& alarm_map,
                        std::uint16_t& check_seq, const AlarmStateReport& report);

}  // namespace tarsel
