/*
 * Builds and checks the contents of a flat register vector indexed by register number. One table
 * of ranges decides both which requests are accepted and which registers a record image fills,
 * while the generator addresses the same areas through the cell and group helpers. The functions
 * keep no state between calls. Callers pass a vector that already covers the whole map, as the one
 * from EmptyRegisters does, because nothing here resizes it.
 */
#include "unit_registers.h"

#include <cstring>
#include <random>

#include "device/record.h"

namespace sim {

namespace {

struct Range {
  int first;
  int count;
};

constexpr Range kMap[] = {
    {tarsel::kAmbientRegister, 1},
    {tarsel::kGroupFirstRegister, tarsel::kGroupWords},
    {tarsel::kCellFirstRegister, tarsel::kCellRegisterCount},
};

// Cell words, in the order the unit lays them out.
enum CellWord { kResistance = 0, kTemperature = 1, kVoltage = 2, kSoh = 3, kStatus = 4 };

// Cells count from 1, so cell 1 with word 0 gives the first cell register. Neither argument is
// range-checked.
int CellRegister(int cell, int word) {
  return tarsel::kCellFirstRegister + tarsel::kWordsPerCell * (cell - 1) + word;
}

int GroupRegister(int word) { return tarsel::kGroupFirstRegister + word; }

constexpr std::uint16_t Bit(int bit) { return static_cast<std::uint16_t>(1u << bit); }

}  // namespace

Registers EmptyRegisters() { return Registers(kRegisterSpace, 0); }

// A block that starts in one range and runs past its end is refused, even if it reaches another
// range.
bool InUnitMap(int first, int count) {
  if (count < 1) return false;
  for (const Range& r : kMap) {
    // Subtracting `first` instead of adding `count` to it avoids overflow for huge counts. In the
    // range 125 to 248, first = 247 leaves 2, so count 2 passes and 3 fails.
    if (first >= r.first && count <= r.first + r.count - first) return true;
  }
  return false;
}

std::string LoadRecordImage(const std::uint8_t* image, std::size_t size, Registers* registers) {
  if (size != tarsel::kRecordSize) {
    return "a record image is " + std::to_string(tarsel::kRecordSize) + " bytes, not " +
           std::to_string(size);
  }
  for (const Range& r : kMap) {
    for (int reg = r.first; reg < r.first + r.count; ++reg) {
      std::uint16_t word;
      // Copying bytes works at any offset, including odd ones, where a cast pointer could be
      // misaligned.
      std::memcpy(&word, image + tarsel::RecordOffsetOfRegister(reg), sizeof(word));
      (*registers)[static_cast<std::size_t>(reg)] = word;
    }
  }
  return "";
}

void GenerateReadings(std::uint32_t seed, Registers* registers) {
  Registers& regs = *registers;
  // All values come from this one sequence, so adding, removing or reordering a draw changes every
  // later reading for a given seed.
  std::mt19937 rng(seed);
  // A value in [base - spread, base + spread].
  auto near = [&rng](int base, int spread) {
    // For near(25, 2) the remainder is 0 to 4, giving 23 to 27.
    return static_cast<std::uint16_t>(base - spread +
                                      static_cast<int>(rng() % (2u * spread + 1)));
  };

  regs[tarsel::kAmbientRegister] = near(25, 2);
  for (int word = 0; word < tarsel::kGroupWords; ++word) regs[GroupRegister(word)] = 0;

  for (int cell = 1; cell <= tarsel::kCellCount; ++cell) {
    regs[CellRegister(cell, kResistance)] = near(500, 40);
    regs[CellRegister(cell, kTemperature)] = near(2500, 150);
    regs[CellRegister(cell, kVoltage)] = near(3300, 25);
    regs[CellRegister(cell, kSoh)] = near(98, 2);
    regs[CellRegister(cell, kStatus)] = tarsel::kChargeStateBit;  // charging
  }

  // Four different cells, each with one alarm and the reading behind it.
  int chosen[4];
  for (int i = 0; i < 4; ++i) {
    bool taken;
    // Redraws until the cell differs from those already chosen; this ends only if there are at
    // least four cells.
    do {
      chosen[i] = 1 + static_cast<int>(rng() % tarsel::kCellCount);
      taken = false;
      for (int j = 0; j < i; ++j) taken = taken || chosen[j] == chosen[i];
    } while (taken);
  }
  const int offline = chosen[0];
  for (int word = kResistance; word <= kSoh; ++word) regs[CellRegister(offline, word)] = 0;
  // Assigned, not OR-ed, so the charge bit goes too; the three alarms below keep it.
  regs[CellRegister(offline, kStatus)] = Bit(1);                                // offline fault
  regs[CellRegister(chosen[1], kVoltage)] = near(3650, 20);
  regs[CellRegister(chosen[1], kStatus)] |= Bit(8);                              // voltage high
  regs[CellRegister(chosen[2], kTemperature)] = near(4200, 100);
  regs[CellRegister(chosen[2], kStatus)] |= Bit(6);                              // temperature high
  regs[CellRegister(chosen[3], kResistance)] = near(900, 30);
  regs[CellRegister(chosen[3], kStatus)] |= Bit(10);                             // resistance high

  // Group values that agree with the cells.
  long millivolts = 0;
  int online = 0;
  // Runs after the alarms are set, so the sum includes the offline cell's 0 and the raised
  // voltage.
  for (int cell = 1; cell <= tarsel::kCellCount; ++cell) {
    millivolts += regs[CellRegister(cell, kVoltage)];
    online += (regs[CellRegister(cell, kStatus)] & Bit(1)) == 0 ? 1 : 0;
  }
  // For example, 7,000,000 mV gives 70000, stored as high word 1 and low word 4464.
  const long decivolts = millivolts / 100;  // bus voltage in 0.1 V, two words, high first
  regs[GroupRegister(tarsel::kBusVoltageHigh)] = static_cast<std::uint16_t>(decivolts >> 16);
  regs[GroupRegister(tarsel::kBusVoltageLow)] = static_cast<std::uint16_t>(decivolts & 0xFFFF);
  regs[GroupRegister(tarsel::kBusCurrent)] = near(150, 20);  // 0.01 A
  regs[GroupRegister(tarsel::kSoc)] = near(97, 2);
  regs[GroupRegister(tarsel::kRemainingTime)] = near(4800, 100);  // 0.1 min
  // This count and the next are fixed to match the one fault and three alarms set above.
  regs[GroupRegister(tarsel::kFaultCount)] = 1;
  regs[GroupRegister(tarsel::kAlarmCount)] = 3;
  regs[GroupRegister(tarsel::kRatedCapacity)] = 200;
  regs[GroupRegister(tarsel::kTestedCapacity)] = near(196, 2);
  regs[GroupRegister(tarsel::kRemainingCapacity)] = near(190, 3);
  regs[GroupRegister(tarsel::kHallSensor)] = 1;
  regs[GroupRegister(tarsel::kCurrentMode)] = 1;
  regs[GroupRegister(tarsel::kCellCountWord)] = tarsel::kCellCount;
  regs[GroupRegister(tarsel::kOfflineCellCount)] = static_cast<std::uint16_t>(tarsel::kCellCount - online);
  regs[GroupRegister(tarsel::kOnlineCellCount)] = static_cast<std::uint16_t>(online);
}

}  // namespace sim
