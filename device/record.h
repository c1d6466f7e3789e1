// The data record of one battery string (group 6, 254 cells) and the
// register map of its monitoring unit.
//
// The record's byte image is handed to the host, stored as history and
// accepted back from cache, so its layout is an external format: packed,
// 2801 bytes, every multi-byte field in host byte order exactly as the host
// delivers register words. Nothing here swaps bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/ttime.h"

namespace tarsel {

constexpr int kCellCount = 254;
constexpr int kWordsPerCell = 5;
constexpr int kGroupWords = 124;
constexpr std::size_t kRecordSize = 2801;

// Register map (holding registers, start addresses as sent).
constexpr int kAmbientRegister = 60;
constexpr int kGroupFirstRegister = 125;    // to 248
constexpr int kCellFirstRegister = 6604;    // to 7873
constexpr int kCellRegisterCount = kCellCount * kWordsPerCell;  // 1270

// Words of the group block that carry a named value (index into group_regs).
enum GroupWord : int {
  kBusVoltageHigh = 94,  // register 219
  kBusVoltageLow = 95,   // register 220
  kBusCurrent = 96,
  kSoc = 97,
  kRemainingTime = 98,
  kFaultCount = 99,
  kAlarmCount = 100,
  kRatedCapacity = 109,  // register 234
  kTestedCapacity = 110,
  kRemainingCapacity = 111,
  kHallSensor = 112,
  kCurrentMode = 113,
  kCellCountWord = 114,
  kOfflineCellCount = 115,
  kOnlineCellCount = 116,  // register 241
};

// Bit 0 of cell_status is the charge/discharge state; bits 1 to 11 are the
// eleven alarm flags of cell_alarm_kinds; bits 12 to 15 mean nothing here.
constexpr std::uint16_t kChargeStateBit = 0x0001;

struct CellAlarmKind {
  const char* suffix;  // UTF-8 signal-name suffix
  int bit;             // bit of cell_status
};

// The eleven cell alarm kinds, in the order in which every walk over them runs.
constexpr CellAlarmKind cell_alarm_kinds[11] = {
    {"掉线故障", 1},   {"温度高故障", 2}, {"温度低故障", 3}, {"电压高故障", 4},
    {"电压低故障", 5}, {"温度高告警", 6}, {"温度低告警", 7}, {"电压高告警", 8},
    {"电压低告警", 9}, {"内阻高告警", 10}, {"内阻低告警", 11},
};
constexpr int kAlarmKindCount = 11;

constexpr bool CellAlarmBit(std::uint16_t cell_status, int bit) {
  return ((cell_status >> bit) & 1u) != 0;
}

}  // namespace tarsel

#pragma pack(push, 1)

struct tarsel_q5_Cell_t {
  std::uint16_t cell_resistance;
  std::uint16_t cell_temperature;
  std::uint16_t cell_voltage;
  std::uint16_t cell_soh;
  std::uint16_t cell_status;
};

struct tarsel_q5_Data_t {
  std::uint32_t data_id;                          // offset 0
  std::uint16_t ambient_temperature;              // 4, register 60
  std::uint16_t group_regs[tarsel::kGroupWords];  // 6, registers 125 to 248
  tarsel_q5_Cell_t cells[tarsel::kCellCount];     // 254, registers 6604 to 7873
  ttime update_time;                              // 2794
};

#pragma pack(pop)

static_assert(sizeof(tarsel_q5_Cell_t) == 10, "a cell is five packed words");
static_assert(sizeof(tarsel_q5_Data_t) == tarsel::kRecordSize, "the record is 2801 bytes");
static_assert(offsetof(tarsel_q5_Data_t, data_id) == 0, "data_id at 0");
static_assert(offsetof(tarsel_q5_Data_t, ambient_temperature) == 4, "ambient at 4");
static_assert(offsetof(tarsel_q5_Data_t, group_regs) == 6, "group block at 6");
static_assert(offsetof(tarsel_q5_Data_t, cells) == 254, "cells at 254");
static_assert(offsetof(tarsel_q5_Data_t, update_time) == 2794, "update time at 2794");
static_assert(offsetof(tarsel_q5_Data_t, group_regs) + 2 * tarsel::kBusVoltageHigh == 194,
              "bus voltage high word at 194");
static_assert(offsetof(tarsel_q5_Data_t, group_regs) + 2 * tarsel::kOnlineCellCount == 238,
              "online cell count at 238");
static_assert(offsetof(tarsel_q5_Data_t, cells) + sizeof(tarsel_q5_Cell_t) * 253 +
                      offsetof(tarsel_q5_Cell_t, cell_status) ==
                  2792,
              "status of cell 254 at 2792");

namespace tarsel {

// Record offset of the word that holds holding register `reg`, or -1 when
// the register map does not read it.
constexpr long RecordOffsetOfRegister(int reg) {
  if (reg == kAmbientRegister) return static_cast<long>(offsetof(tarsel_q5_Data_t, ambient_temperature));
  if (reg >= kGroupFirstRegister && reg < kGroupFirstRegister + kGroupWords) {
    return static_cast<long>(offsetof(tarsel_q5_Data_t, group_regs)) + 2L * (reg - kGroupFirstRegister);
  }
  if (reg >= kCellFirstRegister && reg < kCellFirstRegister + kCellRegisterCount) {
    return static_cast<long>(offsetof(tarsel_q5_Data_t, cells)) + 2L * (reg - kCellFirstRegister);
  }
  return -1;
}

static_assert(RecordOffsetOfRegister(6604) == 254, "register 6604 lands at 254");
static_assert(RecordOffsetOfRegister(7873) == 2792, "register 7873 lands at 2792");
static_assert(RecordOffsetOfRegister(219) == 194, "register 219 lands at 194");

}  // namespace tarsel
