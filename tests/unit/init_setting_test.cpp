// The device's configuration step end to end: mode number, threshold file
// search and reading, "thresholdSetting", progress lines, and the host's own
// setting step last. Each test runs in a scratch working directory.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <json/reader.h>
#include <json/value.h>
#include <yaml-cpp/yaml.h>

#include "plugin/tarsel_q5.h"
#include "scratch_dir.h"
#include "threshold_fixtures.h"
#include "test_support.h"

namespace {

using tarsel_test::CoutCapture;
using tarsel_test::kExampleIni;
using tarsel_test::kExampleYaml;
using tarsel_test::kHot1;
using tarsel_test::kOffline1;
using tarsel_test::kSoc;
using AiMap = std::map<std::string, ai_entry>;
using StringMap = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// The "test ini/yaml:" lines of the first `count` candidates.
Lines SearchLines(const std::string& id, const std::string& carrier, int count) {
  // The shared directory comes first, then the carrier's own; within each, the device id goes
  // before the model name and YAML before INI. A count of 5 therefore ends at the carrier's
  // "<id>.yaml", the first candidate outside the shared directory.
  const std::string top = "test ini/yaml:./ini/";
  const std::string sub = top + carrier + "/";
  const Lines all = {top + id + ".yaml",        top + id + ".ini",
                     top + "tarsel_q5.yaml",    top + "tarsel_q5.ini",
                     sub + id + ".yaml",        sub + id + ".ini",
                     sub + "tarsel_q5.yaml",    sub + "tarsel_q5.ini"};
  // The count must lie between 0 and 8, since a larger one would move the iterator past the end of
  // the list.
  return Lines(all.begin(), all.begin() + count);
}

// Joins the parts in the order given, so an expected log can be written as fixed lines around a
// call to SearchLines.
Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each test gets its own device, host and directory, so tables and files left by one test cannot
// change the search or the counts of the next.
class InitSettingTest : public ::testing::Test,
                        protected tarsel_test::HostTest,
                        protected tarsel_test::ScratchDir {
 protected:
  void SetUp() override {
    EnterScratchDir();
    // The id 1234 given here is what later shows up in the candidate file names and in the log
    // lines, so this has to run before any InitSetting.
    device.InitV(nullptr, 1234, Json::Value());
  }
  void TearDown() override { LeaveScratchDir(); }

  // Runs InitSetting with std::cout captured into `lines`, also when it
  // throws; returns its result.
  int InitWith(const Json::Value& setting) {
    // The setting has been parsed by the time capturing starts, so the captured text comes from
    // InitSetting alone.
    CoutCapture capture;
    // The destructor does the copying, so it runs on a normal return and while an exception
    // unwinds. The guard is declared after the capture and is therefore destroyed before it, while
    // the captured text can still be read.
    struct Keep {
      CoutCapture& capture;
      Lines& lines;
      ~Keep() { lines = capture.Lines(); }
    } keep{capture, lines};
    return device.InitSetting(setting);
  }
  int Init(const std::string& setting) { return InitWith(tarsel_test::ParseSetting(setting)); }

  // Expects InitSetting to throw E with `part` in its message, and the
  // host's setting step not to have been called.
  template <class E>
  void ExpectInitThrows(const std::string& setting, const std::string& part) {
    // The count is taken first and compared afterwards, so calls made by earlier successful steps
    // of the same test do not matter.
    const std::size_t host_calls = env.Count("InitSetting");
    // A wrong type or a missing exception is a non-fatal failure, so the host call count is still
    // checked and the test goes on to its next case.
    try {
      Init(setting);
      ADD_FAILURE() << "no exception for " << setting;
    } catch (const E& e) {
      // A part of the message is enough, because library messages can also carry positions or file
      // names.
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    } catch (...) {
      ADD_FAILURE() << "wrong exception type for " << setting;
    }
    EXPECT_EQ(env.Count("InitSetting"), host_calls) << setting;
  }

  // The tests read the device's tables directly and also preset some of them. The log lines next
  // to it are replaced as a whole by each run, so they describe the latest call and not the sum of
  // them.
  tarsel_q5 device;
  Lines lines;
};

// Mode 1 selects the carrier "orvane". The file is the fifth candidate, so the search logs five
// lines and stops there.
TEST_F(InitSettingTest, YamlExample) {
  WriteFile("ini/orvane/1234.yaml", kExampleYaml);
  // 17 is a value the device would not come up with itself, so getting it back shows that the
  // host's result is returned unchanged.
  env.SetResult("InitSetting", 17);
  const std::string setting = R"({"appSetting": {"b_mode": 1}})";
  EXPECT_EQ(Init(setting), 17);

  // The order of the lines fixes the order of the work: mode, search, file, alarm rules, and last
  // a dump of the signal table.
  EXPECT_EQ(lines, Concat({{"InitSetting 1234 b_mode_:1"},
                           SearchLines("1234", "orvane", 5),
                           {"parse ini/yaml filename:./ini/orvane/1234.yaml", "before load",
                            "after load", "before parse alarm",
                            "parse alarm:Q-ARC-6 1#电池-掉线故障 >> ALM000000001",
                            "parse alarm:Q-ARC-6 1#电池-温度高故障 >> ALM000000002",
                            "after parse alarm", "AI 1234",
                            "first:6组设备-SOC second:ABC1DEFG2HIJ name:SOC"}}));
  EXPECT_EQ(device.b_mode, 1);
  EXPECT_EQ(device.data_rec.data_id, 1234u);
  // The text after the signal name is split at the comma: the first half becomes the id and the
  // second the short name.
  EXPECT_EQ(device.ai_map, (AiMap{{kSoc, {"ABC1DEFG2HIJ", "SOC"}}}));
  EXPECT_EQ(device.alarm_map, (StringMap{{kOffline1, "ALM000000001"}, {kHot1, "ALM000000002"}}));
  EXPECT_TRUE(device.signal_names.empty());
  EXPECT_TRUE(device.up_thresholds.empty());

  // The host's own step is the only host call, and the last thing done,
  // with the same setting object.
  ASSERT_EQ(env.Names(), (std::vector<std::string>{"InitSetting"}));
  EXPECT_EQ(env.Calls()[0].Str("setting"), R"({"appSetting":{"b_mode":1}})");
}

// With no mode in the setting there is no "InitSetting" line, and the carrier is still "orvane".
// The INI file comes right after its YAML twin, hence six search lines. Reading it fills the same
// tables but logs no load or alarm lines.
TEST_F(InitSettingTest, IniTwinAndIniWithoutAlarmSection) {
  WriteFile("ini/orvane/1234.ini", kExampleIni);
  EXPECT_EQ(Init("{}"), 0);
  EXPECT_EQ(lines, Concat({SearchLines("1234", "orvane", 6),
                           {"parse ini/yaml filename:./ini/orvane/1234.ini", "AI 1234",
                            "first:6组设备-SOC second:ABC1DEFG2HIJ name:SOC"}}));
  EXPECT_EQ(device.ai_map, (AiMap{{kSoc, {"ABC1DEFG2HIJ", "SOC"}}}));
  EXPECT_EQ(device.alarm_map, (StringMap{{kOffline1, "ALM000000001"}, {kHot1, "ALM000000002"}}));
  EXPECT_EQ(env.Count("InitSetting"), 1u);

  // A second device starts with empty tables, so whatever they hold after the failure was put
  // there by the failing call.
  tarsel_q5 other;
  other.InitV(nullptr, 1234, Json::Value());
  WriteFile("ini/orvane/1234.ini", "[AI]\n6组设备-SOC=ABC1DEFG2HIJ,SOC\n");
  // Drops the call recorded for the first device, so the zero checked at the end stands for the
  // second one alone.
  env.Clear();
  CoutCapture capture;
  try {
    other.InitSetting(Json::Value());
    ADD_FAILURE();
  } catch (const boost::property_tree::ptree_bad_path& e) {
    // A result of 0 from a search that may start only at 0 means the message begins with this
    // text.
    EXPECT_EQ(std::string(e.what()).rfind("No such node", 0), 0u) << e.what();
  }
  // The [AI] section is stored before [ALARM] is looked up, and nothing is rolled back when that
  // lookup throws.
  EXPECT_EQ(other.ai_map, (AiMap{{kSoc, {"ABC1DEFG2HIJ", "SOC"}}}));
  EXPECT_TRUE(other.alarm_map.empty());
  // The exception leaves before the dump, so "AI 1234" is missing although the table has an entry.
  EXPECT_EQ(capture.Lines().back(), "parse ini/yaml filename:./ini/orvane/1234.ini");
  EXPECT_EQ(env.Count("InitSetting"), 0u);
}

// A missing file is not an error: all eight candidates are tried, the file name stays empty, no
// dump is logged, and the host step still runs and supplies the result.
TEST_F(InitSettingTest, NoFileAnywhere) {
  env.SetResult("InitSetting", -5);
  EXPECT_EQ(Init(R"({"appSetting": {"b_mode": 2}})"), -5);
  EXPECT_EQ(lines, Concat({{"InitSetting 1234 b_mode_:2"},
                           SearchLines("1234", "kestrin", 8),
                           {"data_id:1234 model:tarsel_q5 b ini not found",
                            "parse ini/yaml filename:"}}));
  EXPECT_EQ(env.Names(), (std::vector<std::string>{"InitSetting"}));
}

// The first existing candidate wins, so the number of search lines is its place in the list. For
// "./ini/1234.ini" that is 2, even with a YAML file in the carrier's directory.
TEST_F(InitSettingTest, SearchOrder) {
  struct Case {
    std::vector<std::string> files;
    const char* chosen;  // "" when none
    int tests;           // "test ini/yaml:" lines
  };
  // The rows put a competing file later in the order than the chosen one. The last row holds near
  // misses: another extension, different letter case, no extension, a longer id, the right name
  // outside "ini", and a backup suffix. None of them may match.
  const Case cases[] = {
      {{"ini/1234.ini", "ini/kestrin/1234.yaml"}, "./ini/1234.ini", 2},
      {{"ini/1234.yaml", "ini/1234.ini", "ini/tarsel_q5.yaml", "ini/tarsel_q5.ini",
        "ini/kestrin/1234.yaml", "ini/kestrin/1234.ini", "ini/kestrin/tarsel_q5.yaml",
        "ini/kestrin/tarsel_q5.ini"},
       "./ini/1234.yaml", 1},
      {{"ini/tarsel_q5.yaml", "ini/1234.ini"}, "./ini/1234.ini", 2},
      {{"ini/tarsel_q5.ini", "ini/tarsel_q5.yaml"}, "./ini/tarsel_q5.yaml", 3},
      {{"ini/tarsel_q5.ini", "ini/kestrin/1234.yaml"}, "./ini/tarsel_q5.ini", 4},
      {{"ini/kestrin/1234.ini", "ini/kestrin/tarsel_q5.yaml"}, "./ini/kestrin/1234.ini", 6},
      {{"ini/kestrin/tarsel_q5.ini", "ini/kestrin/tarsel_q5.yaml"},
       "./ini/kestrin/tarsel_q5.yaml", 7},
      {{"ini/kestrin/tarsel_q5.ini", "ini/orvane/1234.yaml", "ini/pardew/1234.yaml"},
       "./ini/kestrin/tarsel_q5.ini", 8},
      {{"ini/1234.yml", "ini/1234.YAML", "ini/1234", "ini/kestrin/12345.ini", "1234.yaml",
        "ini/tarsel_q5.yaml.bak"},
       "", 8},
  };
  for (const Case& c : cases) {
    // Files of the previous row could win this row's search. The stray "1234.yaml" lies outside
    // "ini" and needs its own removal.
    std::filesystem::remove_all("ini");
    std::filesystem::remove("1234.yaml");
    for (const std::string& f : c.files) WriteFile(f, "");  // empty files parse in every format
    // Mode 2 matters here: an empty INI file has no [ALARM] section, and other modes tested in
    // this file throw on that.
    Init(R"({"appSetting": {"b_mode": 2}})");
    Lines expected = Concat({{"InitSetting 1234 b_mode_:2"}, SearchLines("1234", "kestrin", c.tests)});
    if (*c.chosen == '\0') expected.push_back("data_id:1234 model:tarsel_q5 b ini not found");
    expected.push_back(std::string("parse ini/yaml filename:") + c.chosen);
    // The size check comes first because subtracting 5 from the size of an empty name would wrap
    // around and make compare throw. YAML files log four extra lines, INI files none.
    if (std::string(c.chosen).size() > 5 &&
        std::string(c.chosen).compare(std::string(c.chosen).size() - 5, 5, ".yaml") == 0) {
      for (const char* l : {"before load", "after load", "before parse alarm", "after parse alarm"})
        expected.push_back(l);
    }
    // The tables are empty in every row, so the dump is just its heading, and even that is absent
    // when no file was found.
    if (*c.chosen != '\0') expected.push_back("AI 1234");
    EXPECT_EQ(lines, expected) << c.chosen;
  }
}

// Modes 2 and 3 have carriers of their own; 1 and all the other numbers tried here lead to
// "orvane". The negative ones show that the sign is not dropped, as -2 must not be taken for 2. No
// file exists, so all eight candidates are logged.
TEST_F(InitSettingTest, CarrierByMode) {
  const std::pair<int, const char*> cases[] = {{1, "orvane"}, {2, "kestrin"}, {3, "pardew"},
                                               {5, "orvane"}, {0, "orvane"},  {4, "orvane"},
                                               {6, "orvane"}, {-3, "orvane"}, {-2, "orvane"}};
  for (const auto& c : cases) {
    Init(R"({"appSetting": {"b_mode": )" + std::to_string(c.first) + "}}");
    // One mode line and eight search lines are needed before the iterators below may be formed.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 9), SearchLines("1234", c.second, 8))
        << c.first;
  }
}

TEST_F(InitSettingTest, ModeNumberIsReadAsText) {
  // The id is above INT_MAX, so it would show up as a negative number if it were printed as a
  // signed int.
  tarsel_q5 big;
  big.InitV(nullptr, 4023456789u, Json::Value());
  struct Case {
    const char* setting;
    int b_mode;  // 9 means unchanged
  };
  // The value is turned into text and its leading number is taken: blanks in front are skipped and
  // reading stops at the first character that does not fit, so 3.7 gives 3 and "true" gives 0.
  // Numbers out of range end up at the int limits. A null or missing value, or an "appSetting"
  // that is not an object, leaves the mode alone.
  const Case cases[] = {
      {R"({"appSetting": {"b_mode": "5"}})", 5},
      {R"({"appSetting": {"b_mode": 5}})", 5},
      {R"({"appSetting": {"b_mode": "5abc"}})", 5},
      {R"({"appSetting": {"b_mode": " 3"}})", 3},
      {R"({"appSetting": {"b_mode": 3.7}})", 3},
      {R"({"appSetting": {"b_mode": 2.9}})", 2},
      {R"({"appSetting": {"b_mode": -2}})", -2},
      {R"({"appSetting": {"b_mode": "abc"}})", 0},
      {R"({"appSetting": {"b_mode": ""}})", 0},
      {R"({"appSetting": {"b_mode": true}})", 0},
      {R"({"appSetting": {"b_mode": false}})", 0},
      {R"({"appSetting": {"b_mode": 4023456789}})", INT_MAX},
      {R"({"appSetting": {"b_mode": "-99999999999"}})", INT_MIN},
      {R"({"appSetting": {"b_mode": null}})", 9},
      {R"({"appSetting": {"mode": 3}})", 9},
      {R"({"appSetting": null})", 9},
      {R"({"appSetting": "b_mode"})", 9},
      {R"({"appSetting": 3})", 9},
      {R"({"appSetting": [3]})", 9},
      {R"({"b_mode": 3})", 9},
      {R"({})", 9},
      {R"(null)", 9},
  };
  for (const Case& c : cases) {
    // The device is reused, so the mode is set back before each row; 9 is not the result of any
    // row that carries a number.
    big.b_mode = 9;
    CoutCapture capture;
    big.InitSetting(tarsel_test::ParseSetting(c.setting));
    const Lines out = capture.Lines();
    EXPECT_EQ(big.b_mode, c.b_mode) << c.setting;
    ASSERT_FALSE(out.empty());
    // An unchanged mode is not announced, so the log then starts with the first candidate.
    if (c.b_mode == 9) {
      EXPECT_EQ(out[0], "test ini/yaml:./ini/4023456789.yaml") << c.setting;
    } else {
      EXPECT_EQ(out[0], "InitSetting 4023456789 b_mode_:" + std::to_string(c.b_mode))
          << c.setting;
    }
  }
  // The host step runs once per row, also in the rows that leave the mode unchanged.
  EXPECT_EQ(env.Count("InitSetting"), std::size(cases));
}

TEST_F(InitSettingTest, ModeNumberThatHasNoText) {
  for (const char* setting :
       {R"({"appSetting": {"b_mode": [5]}})", R"({"appSetting": {"b_mode": {"v": 5}}})"}) {
    // A mode set beforehand shows that the failed conversion throws before anything is assigned.
    device.b_mode = 3;
    ExpectInitThrows<Json::LogicError>(setting, "Type is not convertible to string");
    EXPECT_TRUE(lines.empty()) << setting;  // no candidate was tested
    EXPECT_EQ(device.b_mode, 3);
    EXPECT_EQ(device.data_rec.data_id, 1234u);
  }
  // A setting object that is neither an object nor null fails at its first
  // lookup.
  for (const char* setting : {R"([{"appSetting": {"b_mode": 5}}])", R"("text")", "7"}) {
    // An array, a text and a number are refused at the top level, while the same kinds under
    // "appSetting" are simply ignored.
    ExpectInitThrows<Json::LogicError>(setting, "requires objectValue or nullValue");
    EXPECT_TRUE(lines.empty());
  }
}

TEST_F(InitSettingTest, RepeatedCallsKeepTheModeAndAddToTheTables) {
  WriteFile("ini/pardew/1234.yaml", "ALARM:\n  6组设备-SOC_high: ALM000000003,upper\n");
  Init(R"({"appSetting": {"b_mode": 3}})");
  // Mode 3 keeps the rule text whole, comma included, under the signal name and suffix.
  EXPECT_EQ(device.alarm_map, (StringMap{{"6组设备-SOC_high", "ALM000000003,upper"}}));

  // Without "appSetting" the mode stays 3: the same carrier, the rules are
  // overwritten and added to.
  WriteFile("ini/pardew/1234.yaml",
            "ALARM:\n  6组设备-SOC_high: ALM000000003,lower\n  环境温度_x: ALM4,equal\n");
  Init(R"({})");
  EXPECT_EQ(device.b_mode, 3);
  EXPECT_EQ(lines[0], "test ini/yaml:./ini/1234.yaml");  // no "InitSetting " line
  // The four shared candidates take places 0 to 3, so place 4 names the carrier and proves that
  // mode 3 was kept.
  EXPECT_EQ(lines[4], "test ini/yaml:./ini/pardew/1234.yaml");
  // Without "thresholdSetting" the mode 3 step ends after its first progress line.
  EXPECT_EQ(lines.back(), "here 1");
  EXPECT_EQ(device.alarm_map, (StringMap{{"6组设备-SOC_high", "ALM000000003,lower"},
                                         {"环境温度_x", "ALM4,equal"}}));

  // Mode 1 entries join the mode 3 ones.
  WriteFile("ini/orvane/1234.ini", "[AI]\nX=IDX000000,x\n[ALARM]\n" + std::string(kOffline1) + "=A1\n");
  Init(R"({"appSetting": {"b_mode": "1"}})");
  WriteFile("ini/orvane/1234.ini", "[AI]\nY=IDY000000,y\n[ALARM]\nq=B\n");
  // The file on disk no longer has X, yet X stays in the table, because reading a file adds
  // entries and does not clear the old ones.
  Init(R"({})");
  EXPECT_EQ(device.ai_map, (AiMap{{"X", {"IDX000000", "x"}}, {"Y", {"IDY000000", "y"}}}));
  EXPECT_EQ(device.alarm_map, (StringMap{{"6组设备-SOC_high", "ALM000000003,lower"},
                                         {"环境温度_x", "ALM4,equal"},
                                         {kOffline1, "A1"},
                                         {"q", "B"}}));

  // A file found in mode 2 is read but changes nothing; the dump lists what
  // earlier calls left.
  WriteFile("ini/kestrin/tarsel_q5.yaml", kExampleYaml);
  // The example file has both signals and alarms, so an unchanged copy of each table shows that
  // mode 2 stores neither.
  const AiMap ai_before = device.ai_map;
  const StringMap alarm_before = device.alarm_map;
  Init(R"({"appSetting": {"b_mode": 2}})");
  EXPECT_EQ(device.ai_map, ai_before);
  EXPECT_EQ(device.alarm_map, alarm_before);
  // The heading and the two old entries, sorted by signal name as the map keeps them.
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"AI 1234", "first:X second:IDX000000 name:x", "first:Y second:IDY000000 name:y"}));
  EXPECT_EQ(env.Count("InitSetting"), 5u);
}

TEST_F(InitSettingTest, ModeThreeExample) {
  WriteFile("ini/pardew/1234.yaml", "ALARM:\n  6组设备-SOC_high: ALM000000003,upper\n");
  // The log line for this alarm prints a level and a value that the setting does not contain. They
  // are looked up under the same id, so they are put in by hand.
  device.alarm_levels["ALM000000003"] = 2;
  device.alarm_values["ALM000000003"] = 97.5f;
  EXPECT_EQ(Init(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {"ALM000000003": {
                     "SignalName": "SOC high", "NMAlarmID": "0601", "ID": "3",
                     "SignalNumber": 1}}})"),
            0);
  // The file is read and dumped before the threshold rows are handled, and each row is announced
  // by its member name first.
  EXPECT_EQ(lines, Concat({{"InitSetting 1234 b_mode_:3"},
                           SearchLines("1234", "pardew", 5),
                           {"parse ini/yaml filename:./ini/pardew/1234.yaml", "before load",
                            "after load", "before parse alarm", "after parse alarm", "AI 1234",
                            "here 1", "here 2", "here ALM000000003",
                            "pardew:ALM000000003:0601;3;1; level:2 value:97.5"}}));
  EXPECT_EQ(device.alarm_map, (StringMap{{"6组设备-SOC_high", "ALM000000003,upper"}}));
  EXPECT_EQ(device.signal_names, (StringMap{{"ALM000000003", "SOC high"}}));
  // Three members of the row are joined in the order NMAlarmID, ID, SignalNumber, each followed by
  // a semicolon. Text and number are both accepted.
  EXPECT_EQ(device.nm_alarm_ids, (StringMap{{"ALM000000003", "0601;3;1;"}}));
  EXPECT_TRUE(device.ai_map.empty());
  EXPECT_EQ(env.Names(), (std::vector<std::string>{"InitSetting"}));
}

TEST_F(InitSettingTest, ModeFiveExampleAndRebuild) {
  // Limits may be texts or numbers, as the upper and lower ones here show. The member name "row1"
  // does not reach the tables, which are keyed by SignalName.
  const std::string example = R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"row1": {
      "ID": "ALM77", "SignalName": "6组设备-SOC",
      "UpValue": "90", "UpReconverValue": "85", "UpAlarmLevel": "2",
      "LowValue": 10, "LowReconverValue": 15, "LowAlarmLevel": 3}}})";
  Init(example);
  EXPECT_EQ(lines, Concat({{"InitSetting 1234 b_mode_:5"},
                           SearchLines("1234", "orvane", 8),
                           {"data_id:1234 model:tarsel_q5 b ini not found",
                            "parse ini/yaml filename:"}}));
  // The alarm id is the row's ID plus a suffix for the kind of limit: 001 for upper, 003 for lower
  // and, further down, 002 for second upper. It does not follow the level, which is 2 for the
  // upper limit here.
  EXPECT_EQ(device.up_thresholds,
            (SignalThresholdMap{{kSoc, signal_threshold("ALM77001", 90, 85, false, 2)}}));
  EXPECT_EQ(device.low_thresholds,
            (SignalThresholdMap{{kSoc, signal_threshold("ALM77003", 10, 15, false, 3)}}));
  // A kind of limit whose members are missing from the row gets no entry at all.
  EXPECT_TRUE(device.up2_thresholds.empty());
  EXPECT_TRUE(device.low2_thresholds.empty());

  // Another mode leaves the rows and their alarm states alone.
  std::get<tarsel::kActive>(device.up_thresholds.at(kSoc)) = true;
  Init(R"({"appSetting": {"b_mode": 1}, "thresholdSetting": {}})");
  // The flag was switched on by hand; a rebuilt row would have it off again.
  EXPECT_TRUE(std::get<tarsel::kActive>(device.up_thresholds.at(kSoc)));
  EXPECT_EQ(device.low_thresholds.size(), 1u);

  // Mode 5 again starts over: only the new rows, all inactive.
  Init(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"r": {"ID": "N", "SignalName": "环境温度",
          "Up2Value": 40, "Up2ReconverValue": 38, "Up2AlarmLevel": 1}}})");
  EXPECT_TRUE(device.up_thresholds.empty());
  EXPECT_TRUE(device.low_thresholds.empty());
  EXPECT_EQ(device.up2_thresholds,
            (SignalThresholdMap{{"环境温度", signal_threshold("N002", 40, 38, false, 1)}}));

  Init(R"({})");  // still mode 5, no "thresholdSetting"
  // The tables are emptied on every pass in mode 5, even when there are no new rows to fill them.
  EXPECT_TRUE(device.up2_thresholds.empty());
  EXPECT_EQ(env.Count("InitSetting"), 4u);
}

TEST_F(InitSettingTest, ThresholdSettingIsNotLookedAtInOtherModes) {
  // An array of rows whose signal name is an array cannot be read as threshold rows, so reaching
  // the end without an exception shows that it was not touched.
  const std::string bad = R"("thresholdSetting": [{"SignalName": []}])";
  for (int mode : {1, 2, 0, 4, -1}) {
    EXPECT_NO_THROW(Init(R"({"appSetting": {"b_mode": )" + std::to_string(mode) + "}, " + bad + "}"));
    // No progress line of the threshold step follows the file step.
    EXPECT_EQ(lines.back(), "parse ini/yaml filename:");
  }
  EXPECT_TRUE(device.signal_names.empty());
  EXPECT_TRUE(device.nm_alarm_ids.empty());
  EXPECT_TRUE(device.alarm_levels.empty());
  EXPECT_EQ(env.Count("InitSetting"), 5u);
}

TEST_F(InitSettingTest, LibraryErrorsReachTheCaller) {
  const std::string mode1 = R"({"appSetting": {"b_mode": 1}})";
  const std::string mode3 = R"({"appSetting": {"b_mode": 3}})";

  // The cases go from text that does not parse, through a document of the wrong shape, to a single
  // value of the wrong kind.
  WriteFile("ini/1234.yaml", "AI:\n  a: [unclosed\n");
  ExpectInitThrows<YAML::ParserException>(mode1, "yaml-cpp: error at line");
  WriteFile("ini/1234.yaml", "plain scalar\n");
  ExpectInitThrows<YAML::BadSubscript>(mode1, "operator[] call on a scalar");
  // Items of a sequence have no key, so reading them as pairs of name and rule fails.
  WriteFile("ini/1234.yaml", "ALARM:\n  - ALM1\n");
  ExpectInitThrows<YAML::InvalidNode>(mode1, "invalid node");
  WriteFile("ini/1234.yaml", "AI:\n  a: ID1,A\n  b: {c: d}\n");
  ExpectInitThrows<YAML::TypedBadConversion<std::string>>(mode1, "bad conversion");
  // The good entry before the bad one stays. "b" is present with two empty texts, because its
  // element already exists when the conversion throws.
  EXPECT_EQ(device.ai_map, (AiMap{{"a", {"ID1", "A"}}, {"b", {"", ""}}}));
  // The YAML candidate is tried before the INI one and would hide it in the cases below.
  RemoveFile("ini/1234.yaml");

  WriteFile("ini/1234.ini", "[AI]\nno equals sign\n");
  ExpectInitThrows<boost::property_tree::ini_parser_error>(mode1,
                                                           "'=' character not found in line");
  WriteFile("ini/1234.ini", "[AI]\na=1\n");
  // Mode 3 needs the [ALARM] section just as the default mode does.
  ExpectInitThrows<boost::property_tree::ptree_bad_path>(mode3, "No such node (ALARM)");
  // With this file still in place the mode 3 case below would fail at [ALARM] and never get to its
  // threshold rows.
  RemoveFile("ini/1234.ini");

  ExpectInitThrows<Json::LogicError>(R"({"appSetting": {"b_mode": ["3"]}})",
                                     "Type is not convertible to string");
  // Cutting off the closing brace lets a second member be appended to the mode 3 setting.
  ExpectInitThrows<Json::LogicError>(mode3.substr(0, mode3.size() - 1) +
                                         R"(, "thresholdSetting": [{"ID": "1"}]})",
                                     "requires objectValue or nullValue");
  // An array item is announced by its index, and the lookup of its members throws right after
  // that.
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()), (Lines{"here 1", "here 2", "here 0"}));
  ExpectInitThrows<Json::LogicError>(R"({"appSetting": {"b_mode": 5}, "thresholdSetting":
      {"m": {"ID": "A", "SignalName": "S", "UpValue": 1, "UpReconverValue": [1],
             "UpAlarmLevel": 1}}})",
                                     "Type is not convertible to string");
  // The mode is stored before the rows are read, so it stays changed although the call failed.
  EXPECT_EQ(device.b_mode, 5);
  EXPECT_EQ(env.Count("InitSetting"), 0u);
}

TEST_F(InitSettingTest, CandidateThatCannotBeRead) {
  // A directory under a candidate's name ends the search; reading it fails.
  std::filesystem::create_directories("ini/1234.yaml");
  // The search asks just whether the name exists. No later candidate is tried once reading has
  // failed.
  ExpectInitThrows<YAML::BadFile>("{}", "bad file: ./ini/1234.yaml");
  EXPECT_EQ(lines, Concat({SearchLines("1234", "orvane", 1),
                           {"parse ini/yaml filename:./ini/1234.yaml", "before load"}}));
  // The YAML name has to go, or the search would end there again and never reach the INI
  // directory.
  std::filesystem::remove("ini/1234.yaml");
  std::filesystem::create_directories("ini/1234.ini");
  ExpectInitThrows<boost::property_tree::ini_parser_error>("{}", "read error");
  EXPECT_TRUE(device.ai_map.empty());
}

TEST_F(InitSettingTest, HostSettingErrorPassesThroughAfterEverythingElse) {
  WriteFile("ini/orvane/1234.yaml", kExampleYaml);
  // Throws for the setting step alone; an empty result leaves other calls to the default.
  env.SetHandler([](const emu::HostCall& call) -> std::optional<long long> {
    if (call.name == "InitSetting") throw std::runtime_error("host refused the setting");
    return std::nullopt;
  });
  try {
    Init("{}");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "host refused the setting");
  }
  // The call is recorded even though its handler throws.
  EXPECT_EQ(env.Names(), (std::vector<std::string>{"InitSetting"}));
  // The tables are complete by then, and the host's refusal does not undo them.
  EXPECT_EQ(device.ai_map.size(), 1u);
  EXPECT_EQ(device.alarm_map.size(), 2u);
  EXPECT_EQ(lines.back(), "first:6组设备-SOC second:ABC1DEFG2HIJ name:SOC");
}

}  // namespace
