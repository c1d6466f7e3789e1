// The rebuild's ordered walk against the plain by-name writes, and the plan
// it walks by.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "object_disturbance.h"
#include "publish/ordered_write.h"
#include "publish/publish_plan.h"
#include "publish/published_object.h"
#include "publish/signal_names.h"

namespace {

using tarsel::WritePublishedValues;
using tarsel::WritePublishedValuesPlain;

// Gives WritePublishedValues and WritePublishedValuesPlain the same record and equal starting
// objects, then compares what they leave, by member and in places by the text made here. The first
// two tests check what the ordered walk rests on: the plan's order against an object built by the
// plain writes, and the comparison of names. The later tests start from null, disturbed, nearly
// empty, marked or wrongly shaped objects. Where the start is not null, plain is copied from
// walked before either write, so a difference can come just from the writes.
std::string Text(const Json::Value& value) { return Json::FastWriter().write(value); }

// The plan lists the members in the order jsoncpp keeps them.
TEST(PublishPlan, SlotsFollowTheObjectsOwnOrder) {
  std::mt19937 random(1);
  Json::Value object;
  WritePublishedValuesPlain(tarsel_test::RandomRecord(random), object);
  const tarsel::PublishPlan& plan = tarsel::ThePublishPlan();
  // The sizes are asserted because the loops below index the plan by the object's position; a
  // shorter plan would be read past its end.
  ASSERT_EQ(plan.members.size(), object.size());
  ASSERT_EQ(plan.alert_flags.size(), object["AlertArray"].size());
  std::size_t i = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++i) {
    EXPECT_EQ(it.name(), *plan.members[i].name) << i;
    EXPECT_EQ(plan.members[i].key, *plan.members[i].name) << i;
  }
  // The alert flags are a list of their own, counted from zero again.
  i = 0;
  const Json::Value& alerts = object["AlertArray"];
  for (auto it = alerts.begin(); it != alerts.end(); ++it, ++i) {
    EXPECT_EQ(it.name(), *plan.alert_flags[i].name) << i;
    EXPECT_EQ(plan.alert_flags[i].key, *plan.alert_flags[i].name) << i;
  }
}

// The \xff case needs bytes compared as unsigned, since a signed char would put it before \x01. A
// prefix sorts before the longer name, and '#' (0x23) before '0' (0x30).
TEST(PublishPlan, MemberNamesCompareAsJsoncppKeys) {
  const struct {
    std::string a, b;
    int sign;
  } cases[] = {
      {"", "", 0},       {"", "a", -1},         {"a", "", 1},        {"ab", "abc", -1},
      {"abc", "ab", 1},  {"\xff", "\x01", 1},   {"Q-ARC-6 1#", "Q-ARC-6 10", -1},
      {"环境温度", "更新时间", 1},
  };
  for (const auto& c : cases) {
    const int order = tarsel::CompareMemberNames(c.a.data(), c.a.size(), c.b);
    // Reduces the result to -1, 0 or 1, so the size of a nonzero result does not matter.
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// Fresh objects, then rounds of random records on objects that other code
// changed in between: both paths leave equal objects with equal texts.
TEST(WritePublishedValues, EqualsThePlainWritesOnDisturbedObjects) {
  std::mt19937 random(2);
  Json::Value walked;
  Json::Value plain;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const tarsel_q5_Data_t record = tarsel_test::RandomRecord(random);
    WritePublishedValues(record, walked);
    WritePublishedValuesPlain(record, plain);
    ASSERT_TRUE(tarsel_test::Identical(walked, plain));
    ASSERT_EQ(Text(walked), Text(plain));
    // Just one object is disturbed and then copied. Disturbing both would draw different changes,
    // because the engine moves on between the calls.
    tarsel_test::Disturb(walked, random);
    plain = walked;
    // After rounds 19 and 39 both go back to null, so rounds 20 and 40 build fresh objects as
    // round 0 does.
    if (round % 20 == 19) {
      walked = Json::Value();
      plain = Json::Value();
    }
  }
}

TEST(WritePublishedValues, EqualsThePlainWritesOnAnEmptyObjectAndAnEmptyAlertArray) {
  std::mt19937 random(3);
  const tarsel_q5_Data_t record = tarsel_test::RandomRecord(random);
  for (const char* start : {"empty object", "null AlertArray", "empty AlertArray"}) {
    SCOPED_TRACE(start);
    Json::Value walked(Json::objectValue);
    // Looking up a missing name is enough to add it as a null member.
    if (std::string(start) == "null AlertArray") walked["AlertArray"];
    if (std::string(start) == "empty AlertArray") walked["AlertArray"] = Json::objectValue;
    Json::Value plain = walked;
    WritePublishedValues(record, walked);
    WritePublishedValuesPlain(record, plain);
    EXPECT_TRUE(tarsel_test::Identical(walked, plain));
  }
}

// An alarm text that already holds the new text is left as it is only when
// a plain write would leave nothing else changed: comments and parse
// offsets go as with the plain write.
TEST(WritePublishedValues, AnUnchangedAlarmTextLosesCommentsAndOffsetsAsWithThePlainWrites) {
  std::mt19937 random(9);
  const tarsel_q5_Data_t record = tarsel_test::RandomRecord(random);
  Json::Value published;
  WritePublishedValuesPlain(record, published);
  // The same record is written again below, so this alarm already holds the text it is about to
  // get.
  const std::string name = tarsel::PublishedSignalNames().cells[4].alarms[2];
  for (int mark = 0; mark < 4; ++mark) {
    SCOPED_TRACE(mark);
    Json::Value walked = published;
    Json::Value& member = walked[name];
    // Each pass sets one mark. The comment texts start with a slash because jsoncpp refuses
    // others.
    if (mark == 0) member.setComment(std::string("// before"), Json::commentBefore);
    if (mark == 1) member.setComment(std::string("// after"), Json::commentAfterOnSameLine);
    if (mark == 2) member.setComment(std::string("// after"), Json::commentAfter);
    if (mark == 3) member.setOffsetLimit(9);
    // Copied after marking, since a jsoncpp copy takes comments and offsets along and both writes
    // must meet the mark.
    Json::Value plain = walked;
    WritePublishedValues(record, walked);
    WritePublishedValuesPlain(record, plain);
    EXPECT_EQ(walked[name].toStyledString(), plain[name].toStyledString());
    // Equal texts alone would also pass if both writes kept the comment, so its absence is checked
    // separately.
    EXPECT_FALSE(walked[name].hasComment(Json::commentBefore));
    EXPECT_FALSE(walked[name].hasComment(Json::commentAfterOnSameLine));
    EXPECT_FALSE(walked[name].hasComment(Json::commentAfter));
    EXPECT_EQ(walked[name].getOffsetLimit(), plain[name].getOffsetLimit());
  }
}

// Shapes the writes cannot handle fail as the plain writes fail, leaving
// the same members written.
TEST(WritePublishedValues, WrongShapesThrowAsThePlainWritesDo) {
  std::mt19937 random(4);
  Json::Value published;
  WritePublishedValuesPlain(tarsel_test::RandomRecord(random), published);
  // A second record differs from the one already published, so members written before the throw
  // can show, and the comparison after it tells whether both writes stopped at the same point.
  const tarsel_q5_Data_t record = tarsel_test::RandomRecord(random);
  // Null is not in this list because jsoncpp turns a null into an object on lookup by name, where
  // these kinds throw.
  Json::Value wrong_alerts[] = {Json::Value("not an object"), Json::Value(7),
                                Json::Value(Json::arrayValue), Json::Value(true)};
  for (Json::Value& alerts : wrong_alerts) {
    SCOPED_TRACE(Text(alerts));
    Json::Value walked = published;
    walked["AlertArray"] = alerts;
    Json::Value plain = walked;
    EXPECT_THROW(WritePublishedValues(record, walked), Json::LogicError);
    EXPECT_THROW(WritePublishedValuesPlain(record, plain), Json::LogicError);
    EXPECT_TRUE(tarsel_test::Identical(walked, plain));
  }
  // Here the outer value itself has the wrong kind, and both writes must leave it as equal values
  // after throwing.
  Json::Value wrong_objects[] = {Json::Value("text"), Json::Value(1.5),
                                 Json::Value(Json::arrayValue)};
  for (Json::Value& walked : wrong_objects) {
    SCOPED_TRACE(Text(walked));
    Json::Value plain = walked;
    EXPECT_THROW(WritePublishedValues(record, walked), Json::LogicError);
    EXPECT_THROW(WritePublishedValuesPlain(record, plain), Json::LogicError);
    EXPECT_TRUE(tarsel_test::Identical(walked, plain));
  }
}

}  // namespace
