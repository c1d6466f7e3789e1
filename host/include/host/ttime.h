// The host's packed 7-byte time stamp and the function that makes one.
#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#pragma pack(push, 1)
// Year, then month, day, hour, minute and second, packed without gaps.
// The layout is part of every record image that holds one.
struct ttime {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};
#pragma pack(pop)

static_assert(sizeof(ttime) == 7, "ttime is 7 packed bytes");

// Host function. Returns the calendar fields of `t` as given (no time-zone
// conversion). A special value (not-a-date-time, infinities) gives all zeros.
ttime get_ttime(boost::posix_time::ptime t);
