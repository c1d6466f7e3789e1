// The runner's events file and the options that shape it: the temporary
// name until the session has started, the flush, the start of a new file
// past the size limit, and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/dir_names.h"
#include "runner/events_file.h"
#include "runner/options.h"

namespace {

using runner::EventsFile;

// A missing file also reads as "", so an empty result alone does not prove that the file exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

class EventsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarsel_events_XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name only after this
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/events.jsonl";
  }
  void TearDown() override {
    // With an error code, a failed cleanup is ignored instead of throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void Write(const std::string& path, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the test goes on.
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names in the test's directory, sorted.
  std::vector<std::string> Names() const {
    return tarsel_test::SortedNames(dir_);
  }

  std::string dir_;
  std::string path_;
};

TEST_F(EventsFileTest, AStartThatFailsLeavesTheEarlierLogAsItWas) {
  Write(path_, "earlier\n");
  Write(path_ + ".1", "earlier still\n");
  {
    EventsFile file;
    // The limit of 10 is far below the 101 bytes written next, so the size alone would call for a
    // new file at the flush.
    ASSERT_EQ(file.Open(path_, 10), "");
    file.stream() << std::string(100, 'x') << "\n";
    EXPECT_EQ(file.Flush(), "");  // no new file before the start: it is not the log yet
    EXPECT_EQ(file.starting_name().rfind(path_ + ".starting.", 0), 0u) << file.starting_name();
    EXPECT_EQ(Slurp(file.starting_name()), std::string(100, 'x') + "\n");
  }
  // Leaving the block destroyed the uncommitted file, and its temporary name must have gone with
  // it.
  EXPECT_EQ(Names(), (std::vector<std::string>{"events.jsonl", "events.jsonl.1"}));
  EXPECT_EQ(Slurp(path_), "earlier\n");
  EXPECT_EQ(Slurp(path_ + ".1"), "earlier still\n");
}

TEST_F(EventsFileTest, AStartedLogReplacesTheEarlierOneWhole) {
  Write(path_, "earlier\n");
  Write(path_ + ".1", "earlier still\n");
  {
    EventsFile file;
    ASSERT_EQ(file.Open(path_, 1000), "");
    file.stream() << "start\n";
    // Commit puts the log under its final name and also removes the ".1" file of the earlier run,
    // so old and new events never mix.
    ASSERT_EQ(file.Commit(), "");
    EXPECT_EQ(Slurp(path_), "start\n");  // flushed by the start
    EXPECT_FALSE(Exists(path_ + ".1"));
    file.stream() << "round\n";
  }
  // Closing writes out the rest.
  EXPECT_EQ(Slurp(path_), "start\nround\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"events.jsonl"});
}

TEST_F(EventsFileTest, AFlushPastTheLimitStartsANewFileBesideTheOneBefore) {
  EventsFile file;
  ASSERT_EQ(file.Open(path_, 100), "");
  // The size limit takes effect only after the commit, so without this call the flushes below
  // would start no new file.
  ASSERT_EQ(file.Commit(), "");
  // 100 bytes are not more than the limit; the next line passes it.
  const std::string lines = std::string(49, 'a') + "\n" + std::string(49, 'a') + "\n";
  // Two lines of 49 characters and a newline make exactly 100 bytes, the largest size that stays
  // in the same file.
  file.stream() << lines;
  ASSERT_EQ(file.Flush(), "");
  EXPECT_FALSE(Exists(path_ + ".1"));
  EXPECT_EQ(Slurp(path_), lines);
  file.stream() << "b\n";
  ASSERT_EQ(file.Flush(), "");
  // The line that passes the limit stays whole in the old file, now 102 bytes; the switch comes
  // after it is written.
  EXPECT_EQ(Slurp(path_ + ".1"), lines + "b\n");
  EXPECT_EQ(Slurp(path_), "");

  // Lines go on into the new file, which is started again in its turn,
  // replacing the older one.
  file.stream() << std::string(120, 'c') << "\n";
  ASSERT_EQ(file.Flush(), "");
  EXPECT_EQ(Slurp(path_ + ".1"), std::string(120, 'c') + "\n");
  file.stream() << "d\n";
  ASSERT_EQ(file.Flush(), "");
  // The 2 bytes are counted from the start of the new file. If the earlier 121 still counted, this
  // flush would move the line to ".1" and leave the log empty.
  EXPECT_EQ(Slurp(path_), "d\n");
}

TEST_F(EventsFileTest, ALogThatCannotBeWrittenSaysSo) {
  EventsFile file;
  // Open does not create missing parent directories; it reports the failure in its return value,
  // with the path in the text.
  const std::string error = file.Open(dir_ + "/no-such-dir/events.jsonl", 100);
  EXPECT_NE(error.find("cannot write events file"), std::string::npos) << error;
  EXPECT_NE(error.find("no-such-dir/events.jsonl"), std::string::npos) << error;
}

// The arguments with --sim, which every command line needs.
std::string Parse(std::vector<std::string> args, runner::Options* o) {
  // Appended last, so an option left without its value at the end of args would be followed by
  // "--sim" here.
  args.push_back("--sim");
  return runner::ParseArguments(args, o);
}

TEST(EventsOptionsTest, SizeLimitAndNoEvents) {
  runner::Options o;
  ASSERT_EQ(Parse({}, &o), "");
  EXPECT_EQ(o.events_max_mb, 64);
  EXPECT_FALSE(o.no_events);

  runner::Options limited;
  ASSERT_EQ(Parse({"--events-max-mb", "1"}, &limited), "");
  EXPECT_EQ(limited.events_max_mb, 1);
  runner::Options largest;
  ASSERT_EQ(Parse({"--events-max-mb=1048576"}, &largest), "");
  EXPECT_EQ(largest.events_max_mb, 1048576);

  runner::Options none;
  ASSERT_EQ(Parse({"--no-events", "--out", "run"}, &none), "");
  EXPECT_TRUE(none.no_events);

  // The accepted range is 1 to 1048576 with both ends included, so 0 and 1048577 are the nearest
  // values outside it.
  const std::vector<std::vector<std::string>> bad = {
      {"--events-max-mb", "0"},      {"--events-max-mb", "-1"},
      {"--events-max-mb", "1048577"}, {"--events-max-mb", "64MB"},
      {"--events-max-mb", ""},       {"--events-max-mb"},
      {"--no-events=1"},             {"--no-events", "--events", "e.jsonl"},
      {"--no-events", "--events-max-mb", "8"}};
  for (std::vector<std::string> args : bad) {
    // Put in front, unlike in Parse, so that the case with a bare "--events-max-mb" really ends
    // the command line without a value. The loop copies each case because of this insertion.
    args.insert(args.begin(), "--sim");
    runner::Options o2;
    const std::string error = runner::ParseArguments(args, &o2);
    EXPECT_NE(error, "") << args[1];
    // The error must fit on one line and, as checked next, name one of the two options, so a
    // complaint about something else does not pass.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(error.find("--events-max-mb") != std::string::npos ||
                error.find("--no-events") != std::string::npos)
        << error;
  }
}

TEST(EventsOptionsTest, HelpNamesTheOptionsAndTheDefault) {
  const std::string help = runner::HelpText();
  // The newlines on both sides require the option to stand alone on its line, indented by two
  // spaces; a mention within a sentence does not count.
  EXPECT_NE(help.find("\n  --no-events\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\n  --events-max-mb N\n"), std::string::npos) << help;
  EXPECT_NE(help.find("(default 64"), std::string::npos) << help;
}

}  // namespace
