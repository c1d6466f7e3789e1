#include "publish/published_object.h"

#include <cstddef>
#include <cstring>

#include "publish/signal_names.h"

namespace tarsel {

namespace {

constexpr const char* kAlarmSetText = "告警";
constexpr const char* kAlarmClearText = "正常";

// Cells are read in the blocks of the polling round: ten runs of 25, then 4.
constexpr int kCellsPerBlock = 25;

const unsigned char* RecordBytes(const tarsel_q5_Data_t& record) {
  return reinterpret_cast<const unsigned char*>(&record);
}

void WriteHeadValues(const tarsel_q5_Data_t& record, const SignalNames& names,
                     Json::Value& object) {
  object[names.head[0]] = UnscaledReal(record.ambient_temperature);

  std::uint16_t group[kGroupWords];
  std::memcpy(group, RecordBytes(record) + offsetof(tarsel_q5_Data_t, group_regs), sizeof(group));

  object[names.head[1]] = Json::Value(static_cast<Json::Int>(
      BusVoltage(group[kBusVoltageHigh], group[kBusVoltageLow])));
  object[names.head[2]] = ScaledReal(group[kBusCurrent], 100.0f);
  object[names.head[3]] = UnscaledReal(group[kSoc]);
  object[names.head[4]] = ScaledReal(group[kRemainingTime], 10.0f);
  object[names.head[5]] = UnscaledReal(group[kFaultCount]);
  object[names.head[6]] = UnscaledReal(group[kAlarmCount]);
  object[names.head[7]] = UnscaledReal(group[kRatedCapacity]);
  object[names.head[8]] = UnscaledReal(group[kTestedCapacity]);
  object[names.head[9]] = UnscaledReal(group[kRemainingCapacity]);
  object[names.head[10]] = UnscaledReal(group[kHallSensor]);
  object[names.head[11]] = UnscaledReal(group[kCurrentMode]);
  object[names.head[12]] = UnscaledReal(group[kCellCountWord]);
  object[names.head[13]] = UnscaledReal(group[kOfflineCellCount]);
  object[names.head[14]] = UnscaledReal(group[kOnlineCellCount]);
}

// `alerts` is the "AlertArray" member, looked up by the first flag written.
void WriteCell(const tarsel_q5_Cell_t& cell, const CellSignalNames& cell_names,
               const SignalNames& names, Json::Value& object, Json::Value*& alerts) {
  const std::uint16_t status = cell.cell_status;
  object[cell_names.values[kCellResistance]] = ScaledReal(cell.cell_resistance, 1000.0f);
  object[cell_names.values[kCellTemperature]] = ScaledReal(cell.cell_temperature, 100.0f);
  object[cell_names.values[kCellVoltage]] = ScaledReal(cell.cell_voltage, 1000.0f);
  object[cell_names.values[kCellSoh]] = UnscaledReal(cell.cell_soh);
  object[cell_names.values[kCellStatusWord]] = UnscaledReal(status);
  object[cell_names.values[kCellChargeState]] =
      Json::Value(static_cast<Json::Int>(status & kChargeStateBit));
  for (int a = 0; a < kAlarmKindCount; ++a) {
    const bool set = CellAlarmBit(status, cell_alarm_kinds[a].bit);
    object[cell_names.alarms[a]] = set ? kAlarmSetText : kAlarmClearText;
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

bool SameRoundTime(boost::posix_time::ptime last_round, boost::posix_time::ptime published) {
  if (last_round.is_not_a_date_time() || published.is_not_a_date_time()) {
    return last_round.is_not_a_date_time() && published.is_not_a_date_time();
  }
  return last_round == published;
}

void WritePublishedValues(const tarsel_q5_Data_t& record, Json::Value& object) {
  const SignalNames& names = PublishedSignalNames();
  WriteHeadValues(record, names, object);

  Json::Value* alerts = nullptr;
  tarsel_q5_Cell_t block[kCellsPerBlock];
  for (int first = 0; first < kCellCount; first += kCellsPerBlock) {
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
