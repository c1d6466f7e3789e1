// The holding registers of a simulated battery monitoring unit: which of
// them the unit serves, and what they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr int kRegisterSpace = 65536;

// All 65,536 holding registers, indexed by register number.
using Registers = std::vector<std::uint16_t>;

// Every register zero.
Registers EmptyRegisters();

// True when registers [first, first + count) all lie in one range of the
// unit's register map (60; 125 to 248; 6604 to 7873) and count is at least 1.
bool InUnitMap(int first, int count);

// Sets every register of the map from a data record image of `size` bytes:
// each register takes the word at its record offset, in host byte order, the
// inverse of what a polling round copies into the record. Registers outside
// the map are left alone. Returns an empty text, or why the image cannot be
// used (any size other than 2801 bytes); then nothing is changed.
std::string LoadRecordImage(const std::uint8_t* image, std::size_t size, Registers* registers);

// Sets the map's registers to plausible readings of a healthy string in
// float charge: cell voltages near 3.3 V (words near 3300, in mV), cell
// temperatures near 25 °C (near 2500, in 0.01 °C), internal resistances
// near 0.5 (near 500, in 0.001), SOH near 98, and group values that agree
// with the cells. Four cells, chosen by `seed`, carry one alarm each: an
// offline fault, a voltage-high, a temperature-high and a resistance-high
// alarm, with readings to match. The same seed gives the same readings.
void GenerateReadings(std::uint32_t seed, Registers* registers);

}  // namespace sim
