// Random records, and the changes that other code makes to a published
// object between rounds: null members added by the lookups of the check
// passes, values changed or members removed by the holder of its address.
#pragma once

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <json/value.h>

#include "device/record.h"
#include "publish/signal_names.h"

namespace tarsel_test {

inline tarsel_q5_Data_t RandomRecord(std::mt19937& random) {
  tarsel_q5_Data_t record{};
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof(record); ++i) bytes[i] = static_cast<unsigned char>(random());
  return record;
}

// A published name drawn from all 7,128 (cell alarm names also name flags).
inline const std::string& RandomPublishedName(std::mt19937& random) {
  const tarsel::SignalNames& names = tarsel::PublishedSignalNames();
  const unsigned pick = random() % 20;
  if (pick == 0) return names.head[random() % tarsel::kHeadValueCount];
  if (pick == 1) return names.update_time;
  const tarsel::CellSignalNames& cell = names.cells[random() % tarsel::kCellCount];
  if (pick < 8) return cell.values[random() % tarsel::kCellValueCount];
  return cell.alarms[random() % tarsel::kAlarmKindCount];
}

// A name that is not published, often sorting right beside one that is:
// a prefix of it, it with a byte added, or unrelated bytes.
inline std::string RandomForeignName(std::mt19937& random) {
  const std::string& near = RandomPublishedName(random);
  switch (random() % 6) {
    case 0:
      return near.substr(0, near.size() - 1 - random() % 5);
    case 1:
      return near + static_cast<char>(random() % 256);
    case 2:
      return near + "x";
    case 3:
      return std::string("\x01\"\\ \x7f\xff", 1 + random() % 6);
    case 4:
      return "未知信号" + std::to_string(random() % 100);
    default:
      return std::string("Q-ARC-6 ") + std::to_string(255 + random() % 10) + "#电池电压";
  }
}

// Any kind of JSON value, also the kinds a rebuild never writes.
inline Json::Value RandomValue(std::mt19937& random) {
  switch (random() % 12) {
    case 0:
      return Json::Value();
    case 1:
      return Json::Value(static_cast<Json::Int>(random()));
    case 2:
      return Json::Value(std::numeric_limits<Json::LargestUInt>::max());
    case 3:
      return Json::Value(std::numeric_limits<Json::LargestInt>::min());
    case 4: {
      double d;
      const std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) | random();
      std::memcpy(&d, &bits, sizeof(d));
      return Json::Value(d);  // NaN and infinities included
    }
    case 5:
      return Json::Value(random() % 2 == 0 ? "告警" : "正常");
    case 6:
      return Json::Value("t\"e\\x\n\x01t\xe7\x94\xb5");
    case 7:
      return Json::Value(random() % 2 == 0);
    case 8: {
      Json::Value array(Json::arrayValue);
      array.append(1.5);
      array.append("a");
      return array;
    }
    case 9: {
      Json::Value object(Json::objectValue);
      object["内"] = -0.0;
      return object;
    }
    case 10:
      return Json::Value(-0.0);
    default:
      return Json::Value(std::ldexp(1.0, static_cast<int>(random() % 200) - 100));
  }
}

// Some tens of changes to `object`, which a rebuild has made.
inline void Disturb(Json::Value& object, std::mt19937& random) {
  const std::string& alert_array = tarsel::PublishedSignalNames().alert_array;
  const int changes = 1 + static_cast<int>(random() % 40);
  for (int i = 0; i < changes; ++i) {
    Json::Value& alerts = object[alert_array];
    const bool nested = alerts.isObject() && random() % 3 == 0;
    Json::Value& target = nested ? alerts : object;
    switch (random() % 5) {
      case 0:
        target[RandomForeignName(random)];  // a null member, as a lookup adds
        break;
      case 1:
        target[RandomForeignName(random)] = RandomValue(random);
        break;
      case 2:
        target.removeMember(RandomPublishedName(random));
        break;
      case 3: {
        Json::Value& member = target[RandomPublishedName(random)];
        member = RandomValue(random);
        break;
      }
      default:
        if (random() % 4 == 0) object.removeMember(alert_array);
        break;
    }
  }
}

// True when `a` and `b` hold the same members in the same order with the
// same types and values; reals compare by their bits, so NaN equals NaN
// and -0.0 differs from 0.0.
inline bool Identical(const Json::Value& a, const Json::Value& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  switch (a.type()) {
    case Json::realValue: {
      const double x = a.asDouble();
      const double y = b.asDouble();
      return std::memcmp(&x, &y, sizeof(x)) == 0;
    }
    case Json::arrayValue:
    case Json::objectValue: {
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i.name() != j.name() || !Identical(*i, *j)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace tarsel_test
