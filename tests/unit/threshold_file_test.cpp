// The YAML and INI readers of threshold files, called directly on files in a
// scratch working directory.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <yaml-cpp/yaml.h>

#include "scratch_dir.h"
#include "threshold_fixtures.h"
#include "thresholds/threshold_file.h"

namespace {

using tarsel::AiMap;
using tarsel::AlarmMap;
using tarsel_test::kExampleIni;
using tarsel_test::kExampleYaml;
using tarsel_test::kHot1;
using tarsel_test::kOffline1;
using tarsel_test::kSoc;

// The tests write small files into a scratch directory, run a reader on them with a given b_mode,
// and compare the two maps and, for YAML, the progress log. Mode 1 fills both maps and cuts alarm
// values at the first comma; mode 3 fills just the alarm map, with whole values; the other modes
// tested store nothing. Maps and log are fixture members passed by reference, so they still show
// what was stored and logged before an exception. They also accumulate over calls, so a test that
// reads twice must clear whatever it compares.
const std::vector<std::string> kYamlFrame = {"before load", "after load", "before parse alarm",
                                             "after parse alarm"};

// Splits the log so it can be compared line by line; the newline that ends the last line adds no
// empty entry.
std::vector<std::string> Lines(const std::ostringstream& out) {
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `fn`, expecting an exception of type E whose message contains `part`.
template <class E>
void ExpectThrowWith(const std::function<void()>& fn, const std::string& part) {
  // The handler for E must come first, because the std::exception handler would also catch it.
  // That second handler turns an exception of another type into a reported failure instead of
  // letting it escape the test.
  try {
    fn();
    ADD_FAILURE() << "no exception, expected one containing: " << part;
  } catch (const E& e) {
    // A substring is enough, as the libraries add details such as the position in the file to
    // their messages.
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception: " << e.what();
  }
}

class ThresholdFileTest : public ::testing::Test, protected tarsel_test::ScratchDir {
 protected:
  // If the directory cannot be created, the ASSERT inside counts as a fatal failure of SetUp and
  // gtest skips the test body. TearDown still runs, but returns early because no directory was
  // recorded.
  void SetUp() override { EnterScratchDir(); }
  void TearDown() override { LeaveScratchDir(); }

  void ReadYaml(const std::string& text, int b_mode) {
    WriteFile("t.yaml", text);
    tarsel::ReadYamlThresholdFile("t.yaml", b_mode, ai_map, alarm_map, out);
  }
  void ReadIni(const std::string& text, int b_mode) {
    // The error tests expect this file name in the parser's messages, as in "t.ini(3)", so
    // renaming it here means changing them too.
    WriteFile("t.ini", text);
    tarsel::ReadIniThresholdFile("t.ini", b_mode, ai_map, alarm_map);
  }

  AiMap ai_map;
  AlarmMap alarm_map;
  std::ostringstream out;
};

TEST(CommaRuleTest, SplitsAtTheFirstComma) {
  struct Case {
    const char* value;
    const char* id;
    const char* name;
  };
  // Without a comma the whole text serves as both id and name, while a trailing comma gives an
  // empty name: "ABC" yields ABC twice, but "A," yields A and nothing.
  const Case cases[] = {
      {"ABC1DEFG2HIJ,SOC", "ABC1DEFG2HIJ", "SOC"},
      {"ABC", "ABC", "ABC"},
      {"A,B,C", "A", "B,C"},
      {",SOC", "", "SOC"},
      {"A,", "A", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarsel::SplitAtComma(c.value), ai_entry(c.id, c.name)) << c.value;
    EXPECT_EQ(tarsel::AlarmIdOf(c.value), c.id) << c.value;
  }
}

TEST_F(ThresholdFileTest, YamlExampleInModeOne) {
  ReadYaml(kExampleYaml, 1);
  EXPECT_EQ(ai_map, (AiMap{{kSoc, {"ABC1DEFG2HIJ", "SOC"}}}));
  // The file's value for kHot1 is "ALM000000002,x"; mode 1 keeps the part before the comma, and
  // the log shows the id already cut.
  EXPECT_EQ(alarm_map, (AlarmMap{{kOffline1, "ALM000000001"}, {kHot1, "ALM000000002"}}));
  EXPECT_EQ(out.str(),
            "before load\nafter load\nbefore parse alarm\n"
            "parse alarm:Q-ARC-6 1#电池-掉线故障 >> ALM000000001\n"
            "parse alarm:Q-ARC-6 1#电池-温度高故障 >> ALM000000002\n"
            "after parse alarm\n");
}

TEST_F(ThresholdFileTest, YamlInModeThreeTakesWholeAlarmValuesOnly) {
  // The added line is indented by two spaces so that it continues the ALARM mapping at the end of
  // the example. Its comma survives, since mode 3 stores the value uncut, and no "parse alarm:"
  // lines are logged.
  ReadYaml(std::string(kExampleYaml) + "  6组设备-SOC_high: ALM000000003,upper\n", 3);
  EXPECT_TRUE(ai_map.empty());
  EXPECT_EQ(alarm_map, (AlarmMap{{kOffline1, "ALM000000001"},
                                 {kHot1, "ALM000000002,x"},
                                 {"6组设备-SOC_high", "ALM000000003,upper"}}));
  EXPECT_EQ(Lines(out), kYamlFrame);
}

TEST_F(ThresholdFileTest, YamlInOtherModesIsLoadedButNotTaken) {
  for (int mode : {0, 2, 4, 5, -1}) {
    // The log gathers over the loop, so it is emptied before each mode to make the comparison
    // cover one read.
    out.str("");
    ReadYaml(kExampleYaml, mode);
    EXPECT_TRUE(ai_map.empty()) << mode;
    EXPECT_TRUE(alarm_map.empty()) << mode;
    EXPECT_EQ(Lines(out), kYamlFrame) << mode;
    // Loading still happens: a file that is not YAML fails in every mode.
    EXPECT_THROW(ReadYaml("AI: [\n", mode), YAML::ParserException) << mode;
  }
}

TEST_F(ThresholdFileTest, YamlScalarsAreReadAsWritten) {
  ReadYaml(
      "AI:\n"
      "  123: 456\n"
      "  'quoted key': \"x, y\"\n"
      "  empty:\n"
      "ALARM:\n"
      "  a: ~\n"
      "  b:\n"
      "  c: 789\n",
      1);
  // A value without a comma becomes both id and name, hence 456 twice and "null" twice for the
  // empty entry. The blank after the comma in "x, y" is kept.
  EXPECT_EQ(ai_map, (AiMap{{"123", {"456", "456"}},
                           {"quoted key", {"x", " y"}},
                           {"empty", {"null", "null"}}}));
  // A null value is the text "null", an alarm id that is not empty.
  EXPECT_EQ(alarm_map, (AlarmMap{{"a", "null"}, {"b", "null"}, {"c", "789"}}));
}

TEST_F(ThresholdFileTest, YamlSectionsThatHoldNoEntries) {
  // None of these is an error: a missing section, a scalar or an empty collection simply gives
  // nothing to walk through, and the log still runs to its end. Mode 1 looks at both sections,
  // mode 3 stores from ALARM alone.
  const char* files[] = {
      "other: 1\n",                       // neither section
      "AI: text\nALARM: text\n",          // scalars
      "AI:\nALARM: ~\n",                  // nulls
      "AI: []\nALARM: []\n",              // empty sequences
      "AI: {}\nALARM: {}\n",              // empty mappings
      "ai:\n  a: b\nalarm:\n  c: d\n",    // names are case sensitive
      "",                                 // empty document
      "- AI\n- ALARM\n",                  // sequence root
  };
  for (const char* file : files) {
    for (int mode : {1, 3}) {
      out.str("");
      ReadYaml(file, mode);
      EXPECT_TRUE(ai_map.empty()) << file;
      EXPECT_TRUE(alarm_map.empty()) << file;
      EXPECT_EQ(Lines(out), kYamlFrame) << file;
    }
  }
}

TEST_F(ThresholdFileTest, YamlScalarRootFailsAtTheFirstLookup) {
  ExpectThrowWith<YAML::BadSubscript>([&] { ReadYaml("just text\n", 1); },
                                      "operator[] call on a scalar (key: \"AI\")");
  // The log shows where the read stopped. Mode 1 looks up AI before it announces the alarm part,
  // so "before parse alarm" is absent.
  EXPECT_EQ(Lines(out), (std::vector<std::string>{"before load", "after load"}));

  // These modes skip the AI lookup and fail at ALARM instead. Modes 2 and 5 fail as well, so the
  // ALARM lookup happens even where no alarm is stored.
  for (int mode : {2, 3, 5}) {
    out.str("");
    ExpectThrowWith<YAML::BadSubscript>([&] { ReadYaml("42\n", mode); },
                                        "operator[] call on a scalar (key: \"ALARM\")");
    EXPECT_EQ(Lines(out),
              (std::vector<std::string>{"before load", "after load", "before parse alarm"}));
  }
  EXPECT_TRUE(ai_map.empty());
  EXPECT_TRUE(alarm_map.empty());
}

TEST_F(ThresholdFileTest, YamlValueThatIsNotAScalarLeavesAnEmptySlot) {
  ExpectThrowWith<YAML::TypedBadConversion<std::string>>(
      [&] { ReadYaml("AI:\n  a: ID1,A\n  b: {x: 1}\n  c: ID3,C\nALARM:\n  d: e\n", 1); },
      "bad conversion");
  // Entry a was stored whole. For b the slot already existed when converting its value threw, so
  // it stays behind with empty strings; c and the ALARM section were never reached.
  EXPECT_EQ(ai_map, (AiMap{{"a", {"ID1", "A"}}, {"b", {"", ""}}}));
  EXPECT_TRUE(alarm_map.empty());
  EXPECT_EQ(Lines(out), (std::vector<std::string>{"before load", "after load"}));

  // The map still holds a and b from the failed read, and the next file has no AI section that
  // would replace them.
  ai_map.clear();
  out.str("");
  ExpectThrowWith<YAML::TypedBadConversion<std::string>>(
      [&] { ReadYaml("ALARM:\n  a: ALM1\n  b: [1, 2]\n", 1); }, "bad conversion");
  EXPECT_EQ(alarm_map, (AlarmMap{{"a", "ALM1"}, {"b", ""}}));
  // Only a has its log line: b threw before its own line was written, although its empty slot is
  // in the map.
  EXPECT_EQ(Lines(out), (std::vector<std::string>{"before load", "after load",
                                                  "before parse alarm", "parse alarm:a >> ALM1"}));

  alarm_map.clear();
  ExpectThrowWith<YAML::TypedBadConversion<std::string>>(
      [&] { ReadYaml("ALARM:\n  a: ALM1,upper\n  b: {c: d}\n", 3); }, "bad conversion");
  EXPECT_EQ(alarm_map, (AlarmMap{{"a", "ALM1,upper"}, {"b", ""}}));
}

TEST_F(ThresholdFileTest, YamlKeyThatIsNotAScalarStoresNothing) {
  ExpectThrowWith<YAML::TypedBadConversion<std::string>>(
      [&] { ReadYaml("AI:\n  a: ID1,A\n  [k1, k2]: ID2,B\n", 1); }, "bad conversion");
  // Here the key itself fails to convert, before there is anything to index the map with, so
  // unlike a bad value it leaves no empty slot. The entry before it stays.
  EXPECT_EQ(ai_map, (AiMap{{"a", {"ID1", "A"}}}));

  ExpectThrowWith<YAML::TypedBadConversion<std::string>>(
      [&] { ReadYaml("ALARM:\n  ? {k: v}\n  : ALM1\n", 3); }, "bad conversion");
  EXPECT_TRUE(alarm_map.empty());
}

TEST_F(ThresholdFileTest, YamlSectionThatIsASequence) {
  // The readers walk a section as key and value pairs. An item of a sequence has no such pair, so
  // its first use raises this yaml-cpp error, whether the list is in block or flow style.
  const std::string message =
      "invalid node; this may result from using a map iterator as a sequence iterator, or "
      "vice-versa";
  ExpectThrowWith<YAML::InvalidNode>([&] { ReadYaml("AI:\n  - a\n", 1); }, message);
  ExpectThrowWith<YAML::InvalidNode>([&] { ReadYaml("ALARM:\n  - ALM1\n  - ALM2\n", 1); },
                                     message);
  ExpectThrowWith<YAML::InvalidNode>([&] { ReadYaml("ALARM: [ALM1]\n", 3); }, message);
  EXPECT_TRUE(ai_map.empty());
  EXPECT_TRUE(alarm_map.empty());
  // A sequence that is not read is no error.
  EXPECT_NO_THROW(ReadYaml("AI:\n  - a\n", 3));
  EXPECT_NO_THROW(ReadYaml("AI: [a]\nALARM: [b]\n", 2));
}

TEST_F(ThresholdFileTest, YamlFileThatCannotBeLoaded) {
  // The tab used as indentation makes the parser fail.
  ExpectThrowWith<YAML::ParserException>([&] { ReadYaml("AI:\n  a: b\n\tc: d\n", 1); },
                                         "yaml-cpp: error at line");
  // Loading itself failed, so "after load" is missing. This is checked at once because the reads
  // below append to the same log.
  EXPECT_EQ(Lines(out), (std::vector<std::string>{"before load"}));
  ExpectThrowWith<YAML::BadFile>(
      [&] { tarsel::ReadYamlThresholdFile("missing.yaml", 1, ai_map, alarm_map, out); },
      "bad file: missing.yaml");
  // A directory opens but cannot be read: the same error.
  std::filesystem::create_directory("dir.yaml");
  ExpectThrowWith<YAML::BadFile>(
      [&] { tarsel::ReadYamlThresholdFile("dir.yaml", 1, ai_map, alarm_map, out); },
      "bad file: dir.yaml");
  // Nesting too deep to parse is refused, not followed down the stack.
  EXPECT_THROW(ReadYaml(std::string(100000, '['), 1), YAML::ParserException);
  EXPECT_TRUE(ai_map.empty());
  EXPECT_TRUE(alarm_map.empty());
}

TEST_F(ThresholdFileTest, IniExampleByMode) {
  ReadIni(kExampleIni, 1);
  EXPECT_EQ(ai_map, (AiMap{{kSoc, {"ABC1DEFG2HIJ", "SOC"}}}));
  EXPECT_EQ(alarm_map, (AlarmMap{{kOffline1, "ALM000000001"}, {kHot1, "ALM000000002"}}));

  // Mode 3 must leave the analog map exactly as it found it, so the result of mode 1 is kept for
  // comparison. The alarm map is emptied to show that mode 3 stores the uncut value by itself.
  AiMap ai_before = ai_map;
  alarm_map.clear();
  ReadIni(kExampleIni, 3);
  EXPECT_EQ(ai_map, ai_before);
  EXPECT_EQ(alarm_map, (AlarmMap{{kOffline1, "ALM000000001"}, {kHot1, "ALM000000002,x"}}));

  ai_map.clear();
  alarm_map.clear();
  for (int mode : {0, 2, 5}) {
    ReadIni(kExampleIni, mode);
    // Neither section is needed outside modes 1 and 3.
    ReadIni("; nothing\n", mode);
  }
  EXPECT_TRUE(ai_map.empty());
  EXPECT_TRUE(alarm_map.empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(ThresholdFileTest, IniLinesAreTrimmedAndSplitAtTheFirstEquals) {
  ReadIni(
      "top=ignored\n"
      "  [ AI ]  \n"
      "; a comment\n"
      "# another\n"
      "\n"
      " 6组设备-SOC = ABC,SOC ; soc\n"
      "blank=\n"
      "[ALARM]\n"
      "x=ALM=1,tail\n",
      1);
  // A semicolon starts a comment just at the beginning of a line, so "; soc" stays part of the
  // name. The key "top" stands before any section and is not taken.
  EXPECT_EQ(ai_map, (AiMap{{kSoc, {"ABC", "SOC ; soc"}}, {"blank", {"", ""}}}));
  // The line is split at its first equals sign into x and "ALM=1,tail", and mode 1 then cuts that
  // value at the comma, leaving "ALM=1".
  EXPECT_EQ(alarm_map, (AlarmMap{{"x", "ALM=1"}}));
}

TEST_F(ThresholdFileTest, IniMalformedFilesStoreNothing) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The number in parentheses is the line of the fault. Most cases have valid entries ahead of it,
  // which shows that the whole file is parsed before anything is stored.
  const Case cases[] = {
      {"[AI]\na=1\n[ALARM\nb=2\n", "t.ini(3): unmatched '['"},
      {"[AI]\na=1\nnot a pair\n", "t.ini(3): '=' character not found in line"},
      {"[AI]\n=1\n", "t.ini(2): key expected"},
      {"[AI]\na=1\n[ALARM]\nb=2\n[AI]\nc=3\n", "t.ini(5): duplicate section name"},
      {"[AI]\na=1\nb=2\na=3\n[ALARM]\nb=2\n", "t.ini(4): duplicate key name"},
  };
  for (const Case& c : cases) {
    // Mode 2 takes nothing from a file but must still reject a malformed one.
    for (int mode : {1, 2, 3}) {
      ExpectThrowWith<boost::property_tree::ini_parser_error>([&] { ReadIni(c.text, mode); },
                                                              c.message);
    }
  }
  ExpectThrowWith<boost::property_tree::ini_parser_error>(
      [&] { tarsel::ReadIniThresholdFile("missing.ini", 1, ai_map, alarm_map); },
      "missing.ini: cannot open file");
  EXPECT_TRUE(ai_map.empty());
  EXPECT_TRUE(alarm_map.empty());
}

TEST_F(ThresholdFileTest, IniRequiredSections) {
  // Mode 1 without [ALARM]: the analog values are stored first.
  ExpectThrowWith<boost::property_tree::ptree_bad_path>(
      [&] { ReadIni("[AI]\n6组设备-SOC=ABC1DEFG2HIJ,SOC\n", 1); }, "No such node (ALARM)");
  // The AI entries were stored before the ALARM lookup threw, so a failed read can leave the
  // analog map filled.
  EXPECT_EQ(ai_map, (AiMap{{kSoc, {"ABC1DEFG2HIJ", "SOC"}}}));
  ai_map.clear();

  // A section with only comments is dropped, so [AI] counts as missing and
  // nothing is stored.
  ExpectThrowWith<boost::property_tree::ptree_bad_path>(
      [&] { ReadIni("[AI]\n; none yet\n[ALARM]\nx=ALM1\n", 1); }, "No such node (AI)");
  // Section names are matched exactly.
  ExpectThrowWith<boost::property_tree::ptree_bad_path>(
      [&] { ReadIni("[ai]\na=1\n[alarm]\nb=2\n", 1); }, "No such node (AI)");
  // Mode 3 needs ALARM alone; the AI section present here neither helps nor gets stored.
  ExpectThrowWith<boost::property_tree::ptree_bad_path>([&] { ReadIni("[AI]\na=1,b\n", 3); },
                                                        "No such node (ALARM)");
  EXPECT_TRUE(ai_map.empty());
  EXPECT_TRUE(alarm_map.empty());
}

TEST_F(ThresholdFileTest, ReadThresholdFileChoosesTheReaderByExtension) {
  WriteFile("ini/orvane/1234.yaml", kExampleYaml);
  WriteFile("ini/orvane/1234.ini", kExampleIni);
  // The INI reader has no log parameter, so an empty log shows that it was the one chosen.
  tarsel::ReadThresholdFile("./ini/orvane/1234.ini", 1, ai_map, alarm_map, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(alarm_map.at(kHot1), "ALM000000002");
  tarsel::ReadThresholdFile("./ini/orvane/1234.yaml", 3, ai_map, alarm_map, out);
  EXPECT_EQ(Lines(out), kYamlFrame);
  // The maps were not cleared in between: the value cut by the mode 1 read has been overwritten by
  // the whole one, so a later read replaces an entry under the same key.
  EXPECT_EQ(alarm_map.at(kHot1), "ALM000000002,x");
}

}  // namespace
