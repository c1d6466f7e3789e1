// The writer of the published object's text against jsoncpp's FastWriter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "object_disturbance.h"
#include "publish/compact_text.h"
#include "publish/published_object.h"

namespace {

std::string FastWriterText(const Json::Value& value) { return Json::FastWriter().write(value); }

std::string CompactText(const Json::Value& value) {
  std::string text = "left over from an earlier text";
  tarsel::WriteCompactText(value, text);
  return text;
}

std::string RealText(double value) {
  std::string text;
  tarsel::AppendFiniteReal(value, text);
  return text + "\n";
}

// Every value a rebuild can publish as a real: each 16-bit word unscaled
// and divided by each scale.
TEST(AppendFiniteReal, EveryPublishedRealAsFastWriterWritesIt) {
  for (std::uint32_t w = 0; w <= 0xFFFF; ++w) {
    const auto word = static_cast<std::uint16_t>(w);
    const double values[] = {tarsel::UnscaledReal(word), tarsel::ScaledReal(word, 10.0f),
                             tarsel::ScaledReal(word, 100.0f), tarsel::ScaledReal(word, 1000.0f)};
    for (double value : values) {
      ASSERT_EQ(RealText(value), FastWriterText(Json::Value(value))) << w;
    }
  }
}

// Any finite double, as the holder of the object's address may store.
TEST(AppendFiniteReal, RandomDoublesAndEdgesAsFastWriterWritesThem) {
  std::mt19937_64 random(5);
  const double edges[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          0.1,
                          1e16,
                          1e17,
                          123456789012345678.0,
                          1e-5,
                          1e-4,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::lowest(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::denorm_min()};
  for (double value : edges) EXPECT_EQ(RealText(value), FastWriterText(Json::Value(value)));
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    if (!std::isfinite(value)) continue;
    ASSERT_EQ(RealText(value), FastWriterText(Json::Value(value))) << bits;
  }
}

TEST(WriteCompactText, ValuesOtherThanObjectsAsFastWriterWritesThem) {
  Json::Value array(Json::arrayValue);
  array.append(Json::Value());
  array.append("告警");
  Json::Value cases[] = {Json::Value(),
                         Json::Value(Json::objectValue),
                         Json::Value(Json::arrayValue),
                         array,
                         Json::Value(3),
                         Json::Value("正常"),
                         Json::Value(std::nan("")),
                         Json::Value(-std::numeric_limits<double>::infinity())};
  for (const Json::Value& value : cases) EXPECT_EQ(CompactText(value), FastWriterText(value));
}

// Published objects of random records, and the same objects after other
// code changed them: foreign keys with quotes, controls and non-ASCII,
// every kind of value, removed members and a missing or odd "AlertArray".
TEST(WriteCompactText, PublishedObjectsAsFastWriterWritesThem) {
  std::mt19937 random(6);
  Json::Value object;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    tarsel::WritePublishedValuesPlain(tarsel_test::RandomRecord(random), object);
    ASSERT_EQ(CompactText(object), FastWriterText(object));
    tarsel_test::Disturb(object, random);
    ASSERT_EQ(CompactText(object), FastWriterText(object));
  }
  Json::Value odd = object;
  for (const Json::Value& alerts : {Json::Value("text"), Json::Value(Json::arrayValue),
                                    Json::Value(), Json::Value(Json::objectValue)}) {
    odd["AlertArray"] = alerts;
    EXPECT_EQ(CompactText(odd), FastWriterText(odd));
  }
  odd["AlertArray"] = object["AlertArray"];
  odd["AlertArray"]["\x01嵌"] = object;  // an object inside "AlertArray"
  EXPECT_EQ(CompactText(odd), FastWriterText(odd));
}

}  // namespace
