// The answer of a value query, which never carries a value.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace tarsel {

// The failure text of a value query: "数据未就绪" before the first round,
// "数据已超时" when the last round ended 61 seconds or more before `now`,
// else "不支持变量" (also when the clock was set back before the round).
inline const char* ValueQueryFailure(bool data_ready, boost::posix_time::ptime last_round,
                                     boost::posix_time::ptime now) {
  if (!data_ready) return "数据未就绪";
  const long long age = (now - last_round).total_seconds();
  return age >= 61 ? "数据已超时" : "不支持变量";
}

}  // namespace tarsel
