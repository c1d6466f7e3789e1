/*
 * Turns the raw words of a data record into the JSON values of the published object and writes
 * them there by member name. The conversion functions hold no changing state and are shared with
 * the ordered walk, so both ways of writing give a member the same value and type. The plain
 * writer sets the head values first, then the cells block by block, and the update time last. Each
 * write replaces what the member held or creates the member, and other members stay as they are.
 */
#include "publish/published_object.h"

#include <cstddef>
#include <cstring>

#include "publish/signal_names.h"

namespace tarsel {

namespace {


// The group values after the bus voltage, in publication order: the word
// of group_regs and its scale (0: published unscaled).
struct GroupValue {
  int word;
  float scale;
};
// Entry i belongs to head index i + 2, because indexes 0 and 1 are handled apart, so the order
// here must follow that of the head names.
constexpr GroupValue kGroupValues[kHeadValueCount - 2] = {
    {kBusCurrent, 100.0f},  {kSoc, 0.0f},          {kRemainingTime, 10.0f},
    {kFaultCount, 0.0f},    {kAlarmCount, 0.0f},   {kRatedCapacity, 0.0f},
    {kTestedCapacity, 0.0f}, {kRemainingCapacity, 0.0f}, {kHallSensor, 0.0f},
    {kCurrentMode, 0.0f},   {kCellCountWord, 0.0f}, {kOfflineCellCount, 0.0f},
    {kOnlineCellCount, 0.0f},
};

// Cells are read in the blocks of the polling round: ten runs of 25, then 4.
constexpr int kCellsPerBlock = 25;

const unsigned char* RecordBytes(const tarsel_q5_Data_t& record) {
  return reinterpret_cast<const unsigned char*>(&record);
}

void WriteHeadValues(const tarsel_q5_Data_t& record, const SignalNames& names,
                     Json::Value& object) {
  const std::uint16_t ambient = record.ambient_temperature;
  // One copy serves all the group values, so the two halves of the bus voltage come from the same
  // reading.
  std::uint16_t group[kGroupWords];
  std::memcpy(group, RecordBytes(record) + offsetof(tarsel_q5_Data_t, group_regs), sizeof(group));
  for (int i = 0; i < kHeadValueCount; ++i) object[names.head[i]] = HeadValue(i, ambient, group);
}

// `alerts` is the "AlertArray" member, looked up by the first flag written.
void WriteCell(const tarsel_q5_Cell_t& cell, const CellSignalNames& cell_names,
               const SignalNames& names, Json::Value& object, Json::Value*& alerts) {
  for (int v = 0; v < kCellValueCount; ++v) {
    object[cell_names.values[v]] = CellMemberValue(v, cell);
  }
  for (int a = 0; a < kAlarmKindCount; ++a) {
    // Text and flag are both taken from this one bit, so they cannot disagree within a cell.
    const bool set = CellAlarmBit(cell.cell_status, cell_alarm_kinds[a].bit);
    object[cell_names.alarms[a]] = AlarmStateText(set);
    // Looked up once and kept for all later cells: jsoncpp's members sit in a std::map, so adding
    // members to the object does not move this one.
    if (alerts == nullptr) alerts = &object[names.alert_array];
    (*alerts)[cell_names.alarms[a]] = set;
  }
}

}  // namespace

double UnscaledReal(std::uint16_t word) { return static_cast<double>(static_cast<float>(word)); }

double ScaledReal(std::uint16_t word, float scale) {
  const float quotient = static_cast<float>(word) / scale;
  return static_cast<double>(quotient);
}

std::int32_t BusVoltage(std::uint16_t high, std::uint16_t low) {
  // Widened before the shift, since a 16-bit word would promote to signed int and overflow from
  // 0x8000 up. High 0xFFFF with low 0xFFF1 gives 0xFFFFFFF1, read as -15.
  const std::uint32_t bits = (static_cast<std::uint32_t>(high) << 16) | low;
  std::int32_t value;
  std::memcpy(&value, &bits, sizeof(value));  // two's complement, without overflow
  return value / 10;
}

std::string UpdateTimeText(const ttime& stamp) {
  const ttime t = stamp;  // the fields are packed: read them by value
  std::string text = std::to_string(static_cast<unsigned>(t.year));
  text += '-';
  text += std::to_string(static_cast<unsigned>(t.month));
  text += '-';
  text += std::to_string(static_cast<unsigned>(t.day));
  text += ' ';
  text += std::to_string(static_cast<unsigned>(t.hour));
  text += ':';
  text += std::to_string(static_cast<unsigned>(t.minute));
  text += ':';
  text += std::to_string(static_cast<unsigned>(t.second));
  return text;
}

Json::Value HeadValue(int index, std::uint16_t ambient, const std::uint16_t* group) {
  if (index == 0) return UnscaledReal(ambient);
  if (index == 1) {
    return Json::Value(
        static_cast<Json::Int>(BusVoltage(group[kBusVoltageHigh], group[kBusVoltageLow])));
  }
  // The index must be 2 to 14 here, as nothing checks it. Index 2 takes entry 0, so a current word
  // of 1250 is divided by 100 and gives 12.5.
  const GroupValue& value = kGroupValues[index - 2];
  return value.scale == 0.0f ? UnscaledReal(group[value.word])
                             : ScaledReal(group[value.word], value.scale);
}

Json::Value CellMemberValue(int value, const tarsel_q5_Cell_t& cell) {
  switch (value) {
    case kCellResistance:
      return ScaledReal(cell.cell_resistance, 1000.0f);
    case kCellTemperature:
      return ScaledReal(cell.cell_temperature, 100.0f);
    case kCellVoltage:
      return ScaledReal(cell.cell_voltage, 1000.0f);
    case kCellSoh:
      return UnscaledReal(cell.cell_soh);
    case kCellStatusWord:
      return UnscaledReal(cell.cell_status);
    default:
      // The masked bits stay in their place, unshifted, and are published as an integer where the
      // other cell values are reals.
      return Json::Value(static_cast<Json::Int>(cell.cell_status & kChargeStateBit));
  }
}

const std::string& AlarmStateText(bool set) {
  // Static, so the returned reference stays valid for callers that keep or compare it.
  static const std::string set_text = "告警";
  static const std::string clear_text = "正常";
  return set ? set_text : clear_text;
}

bool SameRoundTime(boost::posix_time::ptime last_round, boost::posix_time::ptime published) {
  // Settled before the comparison: if just one time is unset the answer is false, so the first
  // finished round counts as new.
  if (last_round.is_not_a_date_time() || published.is_not_a_date_time()) {
    return last_round.is_not_a_date_time() && published.is_not_a_date_time();
  }
  return last_round == published;
}

void WritePublishedValuesPlain(const tarsel_q5_Data_t& record, Json::Value& object) {
  const SignalNames& names = PublishedSignalNames();
  WriteHeadValues(record, names, object);

  Json::Value* alerts = nullptr;
  tarsel_q5_Cell_t block[kCellsPerBlock];
  for (int first = 0; first < kCellCount; first += kCellsPerBlock) {
    // The last block starts at 250 and takes 254 - 250 = 4 cells; a full 25 would read past the
    // array.
    const int count = kCellCount - first < kCellsPerBlock ? kCellCount - first : kCellsPerBlock;
    std::memcpy(block,
                RecordBytes(record) + offsetof(tarsel_q5_Data_t, cells) +
                    sizeof(tarsel_q5_Cell_t) * static_cast<std::size_t>(first),
                sizeof(tarsel_q5_Cell_t) * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      WriteCell(block[i], names.cells[first + i], names, object, alerts);
    }
  }

  const ttime stamp = record.update_time;
  object[names.update_time] = UpdateTimeText(stamp);
}

}  // namespace tarsel
