// "thresholdSetting" of the setting object: the alarm identities of mode 3
// and the limit rows of mode 5.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "threshold_fixtures.h"
#include "thresholds/threshold_setting.h"

namespace {

using StringMap = std::map<std::string, std::string>;

// Runs the alarm-identity reader on a setting given as JSON text. The maps and the log stream
// outlive a single Read, so a test can seed levels and values beforehand and see what a second
// call adds or replaces. GoogleTest builds a new fixture object for every test, so nothing carries
// over between tests. A test that compares the log of one call among several must clear the stream
// before that call.
class AlarmIdentitiesTest : public ::testing::Test {
 protected:
  void Read(const std::string& setting) {
    // The number 1234 has no meaning for the result; it comes back as the prefix of the "is
    // missing" lines.
    tarsel::ReadAlarmIdentities(tarsel_test::ParseSetting(setting), 1234, signal_names, nm_alarm_ids, alarm_levels,
                                alarm_values, out);
  }

  // All four maps are keyed by the member name inside "thresholdSetting", such as ALM000000003.
  StringMap signal_names;
  StringMap nm_alarm_ids;
  std::map<std::string, int> alarm_levels;
  std::map<std::string, float> alarm_values;
  std::ostringstream out;
};

TEST_F(AlarmIdentitiesTest, Example) {
  // Level and value must be in place before Read, because the "pardew" line prints what the maps
  // hold at that moment.
  alarm_levels["ALM000000003"] = 2;
  alarm_values["ALM000000003"] = 3.5f;
  Read(R"({"thresholdSetting": {"ALM000000003": {"SignalName": "SOC high",
          "NMAlarmID": "0601", "ID": "3", "SignalNumber": 1}}})");
  EXPECT_EQ(out.str(),
            "here 1\nhere 2\nhere ALM000000003\n"
            "pardew:ALM000000003:0601;3;1; level:2 value:3.5\n");
  EXPECT_EQ(signal_names, (StringMap{{"ALM000000003", "SOC high"}}));
  EXPECT_EQ(nm_alarm_ids, (StringMap{{"ALM000000003", "0601;3;1;"}}));
}

TEST_F(AlarmIdentitiesTest, MissingPartsAndUnknownIds) {
  // The log uses the stream's default six significant digits, so 1e6f appears as 1e+06 and 0.1f as
  // 0.1.
  alarm_values["B"] = 1e6f;
  alarm_values["C"] = 0.1f;
  alarm_levels["C"] = -1;
  // A null part counts as missing, while a boolean or a number is turned into text. Each part
  // keeps its semicolon even when empty, so C gives "true;;2.5;" and the positions stay fixed.
  Read(R"({"thresholdSetting": {
            "C": {"ID": null, "NMAlarmID": true, "SignalNumber": 2.5},
            "A": {"SignalName": "only a name"},
            "B": {"ID": 7}}})");
  // Members in ascending name order; an id the host lacks reads and adds 0.
  EXPECT_EQ(out.str(),
            "here 1\nhere 2\n"
            "here A\n"
            "1234 NMAlarmID is missing\n1234 ID is missing\n1234 SignalNumber is missing\n"
            "pardew:A:;;; level:0 value:0\n"
            "here B\n"
            "1234 NMAlarmID is missing\n1234 SignalNumber is missing\n"
            "pardew:B:;7;; level:0 value:1e+06\n"
            "here C\n"
            "1234 ID is missing\n"
            "pardew:C:true;;2.5; level:-1 value:0.1\n");
  // Only A has a "SignalName"; B and C get no entry at all, and its absence is not logged.
  EXPECT_EQ(signal_names, (StringMap{{"A", "only a name"}}));
  EXPECT_EQ(nm_alarm_ids, (StringMap{{"A", ";;;"}, {"B", ";7;;"}, {"C", "true;;2.5;"}}));
  EXPECT_EQ(alarm_levels, (std::map<std::string, int>{{"A", 0}, {"B", 0}, {"C", -1}}));
  EXPECT_EQ(alarm_values.at("A"), 0.0f);
}

TEST_F(AlarmIdentitiesTest, ShapesOfThresholdSetting) {
  struct Case {
    const char* setting;
    const char* lines;
  };
  // "here 2" appears once the setting is present and not null, even if it is a text or a number
  // without members. A member that is not an object gets its "here" line and nothing more.
  const Case cases[] = {
      {R"({})", "here 1\n"},
      {R"({"thresholdSetting": null})", "here 1\n"},
      {R"({"thresholdSetting": {}})", "here 1\nhere 2\n"},
      {R"({"thresholdSetting": "text"})", "here 1\nhere 2\n"},
      {R"({"thresholdSetting": 12})", "here 1\nhere 2\n"},
      {R"({"thresholdSetting": []})", "here 1\nhere 2\n"},
      {R"({"thresholdSetting": {"X": "a string", "Y": [1], "Z": 3}})",
       "here 1\nhere 2\nhere X\nhere Y\nhere Z\n"},
      {"null", "here 1\n"},
  };
  for (const Case& c : cases) {
    out.str("");
    Read(c.setting);
    EXPECT_EQ(out.str(), c.lines) << c.setting;
  }
  // The maps are not cleared between the cases, so these checks cover the whole loop. Level and
  // value must stay empty too, although looking up an id would add it.
  EXPECT_TRUE(signal_names.empty());
  EXPECT_TRUE(nm_alarm_ids.empty());
  EXPECT_TRUE(alarm_levels.empty());
  EXPECT_TRUE(alarm_values.empty());
}

TEST_F(AlarmIdentitiesTest, LaterCallsAddAndOverwrite) {
  Read(R"({"thresholdSetting": {"A": {"SignalName": "first", "ID": "1"}, "B": {"ID": "2"}}})");
  Read(R"({"thresholdSetting": {"A": {"ID": "9"}}})");
  // Without "SignalName" the older name stays; the identity is always new.
  EXPECT_EQ(signal_names, (StringMap{{"A", "first"}}));
  // The second call does not clear the table: B keeps ";2;;" from the first, while A goes from
  // ";1;;" to ";9;;".
  EXPECT_EQ(nm_alarm_ids, (StringMap{{"A", ";9;;"}, {"B", ";2;;"}}));
}

TEST_F(AlarmIdentitiesTest, ArraysAndObjectsWhereATextIsExpected) {
  Read(R"({"thresholdSetting": {"A": {"SignalName": "kept", "ID": "1"}}})");
  out.str("");

  // "SignalName" fails after its slot exists.
  EXPECT_THROW(Read(R"({"thresholdSetting": {"B": {"SignalName": ["x"]}}})"), Json::LogicError);
  // The entry for B is created before the conversion throws, so it stays behind with an empty
  // text.
  EXPECT_EQ(signal_names, (StringMap{{"A", "kept"}, {"B", ""}}));
  EXPECT_EQ(out.str(), "here 1\nhere 2\nhere B\n");

  // Each part in turn holds an array or object, so the order in which the parts are converted
  // cannot hide one that is accepted.
  for (const char* bad : {R"({"NMAlarmID": {}})", R"({"ID": [1]})", R"({"SignalNumber": {"a": 1}})"}) {
    try {
      Read(std::string(R"({"thresholdSetting": {"C": )") + bad + "}}");
      ADD_FAILURE() << bad;
    } catch (const Json::LogicError& e) {
      EXPECT_STREQ(e.what(), "Type is not convertible to string");
    }
  }
  // The identity is stored only after all three parts have been converted, so neither B nor C
  // leaves one.
  EXPECT_EQ(nm_alarm_ids, (StringMap{{"A", ";1;;"}}));
  // The level lookup, which would add C with 0, comes after the failing conversion.
  EXPECT_TRUE(alarm_levels.count("C") == 0);

  // The members of an array are named by index; looking one up fails.
  out.str("");
  try {
    Read(R"({"thresholdSetting": [{"ID": "1"}]})");
    ADD_FAILURE();
  } catch (const Json::LogicError& e) {
    // Only the stable part of the jsoncpp message is compared, since the library may put other
    // text around it.
    EXPECT_NE(std::string(e.what()).find("requires objectValue or nullValue"), std::string::npos);
  }
  EXPECT_EQ(out.str(), "here 1\nhere 2\nhere 0\n");
  // So does a setting object that is not an object.
  EXPECT_THROW(Read(R"(["x"])"), Json::LogicError);
}

// Runs the limit-table reader on JSON text. The four tables stay in the fixture between calls, so
// a test can plant old rows and check that a call removes them.
class LimitTablesTest : public ::testing::Test {
 protected:
  void Read(const std::string& setting) {
    tarsel::ReadLimitTables(tarsel_test::ParseSetting(setting), up, up2, low, low2);
  }
  bool AllEmpty() const { return up.empty() && up2.empty() && low.empty() && low2.empty(); }

  // Rows are keyed by signal name and hold alarm id, limit, recovery value, a flag and level, in
  // that order.
  SignalThresholdMap up, up2, low, low2;
};

TEST_F(LimitTablesTest, Example) {
  Read(R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {"row1": {
          "ID": "ALM77", "SignalName": "6组设备-SOC",
          "UpValue": "90", "UpReconverValue": "85", "UpAlarmLevel": "2",
          "LowValue": 10, "LowReconverValue": 15, "LowAlarmLevel": 3}}})");
  // The alarm id is the "ID" text plus a suffix for the table: ALM77 becomes ALM77001 in up and
  // ALM77003 in low. The member name "row1" appears nowhere in the result.
  EXPECT_EQ(up, (SignalThresholdMap{{"6组设备-SOC", signal_threshold("ALM77001", 90, 85, false, 2)}}));
  EXPECT_EQ(low, (SignalThresholdMap{{"6组设备-SOC", signal_threshold("ALM77003", 10, 15, false, 3)}}));
  EXPECT_TRUE(up2.empty());
  EXPECT_TRUE(low2.empty());
}

TEST_F(LimitTablesTest, AllFourGroups) {
  Read(R"({"thresholdSetting": {"m": {"ID": 77, "SignalName": "S",
          "UpValue": 4, "UpReconverValue": 3, "UpAlarmLevel": 1,
          "Up2Value": 6, "Up2ReconverValue": 5, "Up2AlarmLevel": 2,
          "LowValue": -1, "LowReconverValue": 0, "LowAlarmLevel": 3,
          "Low2Value": -3, "Low2ReconverValue": -2, "Low2AlarmLevel": 4}}})");
  // A numeric ID is turned into text before the suffix is added, so 77 gives 77001 to 77004.
  EXPECT_EQ(up.at("S"), signal_threshold("77001", 4, 3, false, 1));
  EXPECT_EQ(up2.at("S"), signal_threshold("77002", 6, 5, false, 2));
  EXPECT_EQ(low.at("S"), signal_threshold("77003", -1, 0, false, 3));
  EXPECT_EQ(low2.at("S"), signal_threshold("77004", -3, -2, false, 4));
}

TEST_F(LimitTablesTest, MembersThatDoNotCount) {
  const char* members[] = {
      R"("text")",
      R"([1, 2])",
      R"({"SignalName": "S"})",
      R"({"ID": "", "SignalName": "S"})",
      R"({"ID": null, "SignalName": "S"})",
      R"({"ID": "A"})",
      R"({"ID": "A", "SignalName": null})",
      R"({"ID": "A", "SignalName": ""})",
  };
  // This group is complete, so an empty result can only be due to the member's own shape, ID or
  // SignalName.
  const std::string groups =
      R"("UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1)";
  for (const char* member : members) {
    std::string m = member;
    // Drops the closing brace and appends the group: {"ID": "A"} becomes {"ID": "A", "UpValue": 1,
    // ...}. The text and the array have no brace to open and are used as they are.
    if (m[0] == '{') m = m.substr(0, m.size() - 1) + ", " + groups + "}";
    Read(R"({"thresholdSetting": {"m": )" + m + "}}");
    EXPECT_TRUE(AllEmpty()) << m;
  }
}

TEST_F(LimitTablesTest, GroupsThatDoNotCount) {
  // Each Up variant is skipped; the member's Low group still counts.
  const char* ups[] = {
      R"("UpValue": "", "UpReconverValue": "1", "UpAlarmLevel": "1")",
      R"("UpValue": "1", "UpReconverValue": "", "UpAlarmLevel": "1")",
      R"("UpValue": "1", "UpReconverValue": "1", "UpAlarmLevel": "")",
      R"("UpValue": "1", "UpReconverValue": "1")",
      R"("UpValue": "1", "UpAlarmLevel": "1")",
      R"("UpReconverValue": "1", "UpAlarmLevel": "1")",
      R"("UpValue": null, "UpReconverValue": "1", "UpAlarmLevel": "1")",
      R"("UpValue": [], "UpReconverValue": "1")",
      R"("Upvalue": "1", "UpReconverValue": "1", "UpAlarmLevel": "1")",
  };
  // All three values of a group must be present and not empty, and names are case-sensitive, so
  // "Upvalue" does not count.
  for (const char* u : ups) {
    Read(std::string(R"({"thresholdSetting": {"m": {"ID": "A", "SignalName": "S", )") + u +
         R"(, "LowValue": 1, "LowReconverValue": 2, "LowAlarmLevel": 3}}})");
    EXPECT_TRUE(up.empty()) << u;
    // Shows that only the Up group was dropped and not the whole member.
    EXPECT_EQ(low.size(), 1u) << u;
  }
}

TEST_F(LimitTablesTest, NumbersAreTakenFromTheText) {
  struct Case {
    const char* value;
    const char* level;
    float limit;
    int expected_level;
  };
  // Leading blanks and trailing text are ignored, so " 12.5kV" gives 12.5, and text without a
  // number gives 0. A level of 2.9 is cut to 2, not rounded. Values out of range end at infinity
  // for a limit and at INT_MAX or INT_MIN for a level.
  const Case cases[] = {
      {R"("abc")", R"("2")", 0.0f, 2},
      {R"("1e3")", R"(2.9)", 1000.0f, 2},
      {R"(0.1)", R"(true)", 0.1f, 0},
      {R"(" 12.5kV")", R"(" -3x")", 12.5f, -3},
      {R"(-7)", R"(false)", -7.0f, 0},
      {R"("1e300")", R"("99999999999")", std::numeric_limits<float>::infinity(), INT_MAX},
      {R"(true)", R"("-99999999999")", 0.0f, INT_MIN},
  };
  for (const Case& c : cases) {
    Read(std::string(R"({"thresholdSetting": {"m": {"ID": "A", "SignalName": "S", "UpValue": )") +
         c.value + R"(, "UpReconverValue": "5", "UpAlarmLevel": )" + c.level + "}}}");
    // Ends the test here if the row is missing, because at("S") below would throw.
    ASSERT_EQ(up.size(), 1u) << c.value;
    EXPECT_EQ(std::get<tarsel::kLimit>(up.at("S")), c.limit) << c.value;
    EXPECT_EQ(std::get<tarsel::kRecover>(up.at("S")), 5.0f);
    EXPECT_EQ(std::get<tarsel::kLevel>(up.at("S")), c.expected_level) << c.level;
  }
}

TEST_F(LimitTablesTest, LaterMemberReplacesOnlyItsOwnGroups) {
  // jsoncpp walks members by ascending name, so "a" is read before "b" despite the order in the
  // text. B then replaces the up row, but has no Low group, so A's low row stays.
  Read(R"({"thresholdSetting": {
          "b": {"ID": "B", "SignalName": "S", "UpValue": 2, "UpReconverValue": 2, "UpAlarmLevel": 2},
          "a": {"ID": "A", "SignalName": "S", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1,
                "LowValue": 1, "LowReconverValue": 1, "LowAlarmLevel": 1}}})");
  EXPECT_EQ(std::get<tarsel::kAlarmId>(up.at("S")), "B001");
  EXPECT_EQ(std::get<tarsel::kAlarmId>(low.at("S")), "A003");
}

TEST_F(LimitTablesTest, EveryCallStartsFromEmptyTables) {
  up["old"] = signal_threshold("X001", 1, 1, true, 1);
  low2["old"] = signal_threshold("X004", 1, 1, true, 1);
  for (const char* setting : {R"({})", R"({"thresholdSetting": null})",
                              R"({"thresholdSetting": [{"ID": "A", "SignalName": "S"}]})",
                              R"({"thresholdSetting": "x"})", "null"}) {
    Read(setting);
    EXPECT_TRUE(AllEmpty()) << setting;
    // The call has just emptied up, so it is filled again to give the next setting something to
    // clear.
    up["old"] = signal_threshold("X001", 1, 1, true, 1);
  }
}

TEST_F(LimitTablesTest, FailureKeepsTheRowsStoredBefore) {
  // Groups are read in the order Up, Up2, Low. The object in b's "LowReconverValue" therefore
  // throws after b's first two rows are stored and before c is reached.
  const std::string setting = R"({"thresholdSetting": {
      "a": {"ID": "A", "SignalName": "S", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
      "b": {"ID": "B", "SignalName": "T", "UpValue": 2, "UpReconverValue": 2, "UpAlarmLevel": 2,
            "Up2Value": 3, "Up2ReconverValue": 3, "Up2AlarmLevel": 3,
            "LowValue": 4, "LowReconverValue": {"x": 1}, "LowAlarmLevel": 4},
      "c": {"ID": "C", "SignalName": "U", "UpValue": 5, "UpReconverValue": 5, "UpAlarmLevel": 5}}})";
  // No Low2 group is ever read here, so this row can only vanish through the clearing at the start
  // of the call.
  low2["old"] = signal_threshold("X004", 1, 1, true, 1);
  try {
    Read(setting);
    ADD_FAILURE();
  } catch (const Json::LogicError& e) {
    EXPECT_STREQ(e.what(), "Type is not convertible to string");
  }
  // The two rows are S and T; U from member c is missing.
  EXPECT_EQ(up.size(), 2u);
  EXPECT_EQ(std::get<tarsel::kAlarmId>(up.at("T")), "B001");
  EXPECT_EQ(std::get<tarsel::kAlarmId>(up2.at("T")), "B002");
  EXPECT_TRUE(low.empty());
  EXPECT_TRUE(low2.empty());

  for (const char* bad : {R"({"ID": ["A"], "SignalName": "S"})", R"({"ID": "A", "SignalName": {}})",
                          R"({"ID": {}})"}) {
    EXPECT_THROW(Read(std::string(R"({"thresholdSetting": {"m": )") + bad + "}}"),
                 Json::LogicError)
        << bad;
  }
  // Each of these calls cleared the tables before it threw, so the rows kept by the first failure
  // are gone as well.
  EXPECT_TRUE(AllEmpty());
}

}  // namespace
