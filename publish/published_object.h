// The published object: every value of the data record under its signal
// name, scaled, with the cells' alarm states as texts and, inside
// "AlertArray", as flags.
#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "device/record.h"
#include "host/ttime.h"

namespace tarsel {

// A word published without a scale: its value as a real (98 gives 98.0).
double UnscaledReal(std::uint16_t word);
// A word divided by `scale` in single precision and widened to double, so
// the member holds the single-precision quotient (3312 / 1000 gives
// 3.312000036239624).
double ScaledReal(std::uint16_t word, float scale);
// The 32-bit two's-complement value of `high` << 16 | `low`, divided by 10
// truncating toward zero (5352 gives 535; -15 gives -1).
std::int32_t BusVoltage(std::uint16_t high, std::uint16_t low);
// "year-month-day hour:minute:second", every field an unsigned decimal
// number without leading zeros ("2024-3-5 9:7:2").
std::string UpdateTimeText(const ttime& stamp);

// True when the object holding the values of round `published` is current
// for the round that ended at `last_round`: the two times are the same
// instant, or both are not-a-date-time.
bool SameRoundTime(boost::posix_time::ptime last_round, boost::posix_time::ptime published);

// The value of head member `index` in publication order (0 "环境温度", 1
// "6组设备-母线电压" ... 14 "6组设备-在线电池节数"), from the ambient word and
// the 124 group words.
Json::Value HeadValue(int index, std::uint16_t ambient, const std::uint16_t* group);
// The value of member `value` (a CellValue) of a cell with the words `cell`.
Json::Value CellMemberValue(int value, const tarsel_q5_Cell_t& cell);
// The text of an alarm member: "告警" when its bit is set, else "正常".
const std::string& AlarmStateText(bool set);

// The plain form of WritePublishedValues (ordered_write.h), its reference:
// 7,128 writes by name in publication order. `object` must be null or an
// object, and its "AlertArray" member, if any, null or an object; otherwise
// jsoncpp throws at the first write into the wrong type. The group block and
// the cell blocks are each copied before their first value is written, so
// all values of one cell describe one reading of its five words.
void WritePublishedValuesPlain(const tarsel_q5_Data_t& record, Json::Value& object);

}  // namespace tarsel
