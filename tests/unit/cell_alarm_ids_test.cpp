// The ordered walk that finds the configured cell alarms against a lookup
// of every name.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "alarms/cell_alarms.h"
#include "object_disturbance.h"

namespace {

// Random maps: some alarm names (some with an empty id) among keys that
// name no alarm and sort right beside those that do.
TEST(ConfiguredAlarmIds, EqualsAFindOfEveryName) {
  std::mt19937 random(8);
  const std::vector<std::string>& names = tarsel::CellAlarmNames();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::map<std::string, std::string> alarm_map;
    const unsigned share = random() % 101;  // percent of the names configured
    for (const std::string& name : names) {
      if (random() % 100 < share) alarm_map[name] = random() % 10 == 0 ? "" : std::to_string(random());
    }
    const int foreign = static_cast<int>(random() % 200);
    for (int i = 0; i < foreign; ++i) alarm_map[tarsel_test::RandomForeignName(random)] = "F";

    const std::vector<const std::string*> ids = tarsel::ConfiguredAlarmIds(alarm_map);
    ASSERT_EQ(ids.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto found = alarm_map.find(names[i]);
      ASSERT_EQ(ids[i], found == alarm_map.end() ? nullptr : &found->second) << names[i];
    }
  }
}

}  // namespace
