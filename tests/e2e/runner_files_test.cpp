// The runner's output files under a full disk and in a directory that
// others can write: the history file, the published text, the events log
// and the locks. A full disk is a file-size limit (RLIMIT_FSIZE, SIGXFSZ
// ignored), which makes a write past it fail as ENOSPC does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/dir_names.h"
#include "runner/events_file.h"
#include "runner/files.h"
#include "runner/history_file.h"
#include "runner/start_error.h"

namespace {

using runner::HistoryFile;

// Drives the runner's file-writing code directly, inside the test process, and compares both the
// messages it returns and the bytes it leaves on disk. The fixture gives each test a fresh
// directory; the test plants files, symlinks or directories there, calls the code, then reads the
// results back by path. A scoped object lowers the file-size limit for one block, so the failing
// write happens inside the block and the checks on content come after it. An open HistoryFile
// holds a lock on its file, so its scope matters wherever the same path is opened again.
constexpr std::size_t kRecord = 2801;

// A missing file reads as an empty string, just like an empty one, so a check that a file exists
// has to go through Names() instead.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `n` records, each of its own byte.
std::string Records(int n, char first = 'a') {
  std::string bytes;
  // Distinct bytes make a lost, repeated or reordered record visible: Records(3, 'd') is 2801 each
  // of 'd', 'e' and 'f'.
  for (int i = 0; i < n; ++i) bytes += std::string(kRecord, static_cast<char>(first + i));
  return bytes;
}

// The pointer is good only while `s` lives unchanged. Passing Bytes(Records(...)) straight into a
// call works because the temporary string lasts until that call has returned.
const std::uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Files of this process cannot grow past `bytes` while the object lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ kills the process; ignored, the write past the limit returns EFBIG, the
    // "File too large" in the expected messages. It stays ignored after the object is gone.
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit stays as saved, so the destructor can raise
    // the soft one again without privileges.
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

class RunnerFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarsel_files_XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` must be a writable string and is copied to
    // dir_ only afterwards. When this fails, the test body does not run.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error code overload keeps a failed cleanup from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Truncates what was there and follows symlinks. The stream is a temporary, closed at the end of
  // the statement, so the bytes can be read by the next one.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  // The names in the test's directory, sorted.
  std::vector<std::string> Names() const {
    return tarsel_test::SortedNames(dir_);
  }

  std::string dir_;
};

// Append either stores a whole record or leaves the file at its former length, and the same object
// goes on working after a failure.
TEST_F(RunnerFilesTest, AFullDiskStoresNoPartOfAHistoryRecord) {
  // Room for part of the next record, and for none of it.
  for (const rlim_t room : {std::size_t{1000}, std::size_t{0}}) {
    Write("history.bin", Records(2));
    HistoryFile history;
    std::string note;
    ASSERT_EQ(history.Open(Path("history.bin"), kRecord, 0, &note), "");
    std::string error;
    {
      // With room for 1000 bytes the limit is 2 * 2801 + 1000 = 6602, so a write can get part of
      // the record in before it fails; those bytes must be gone again. With 0 nothing fits.
      FileSizeLimit full(2 * kRecord + room);
      error = history.Append(Bytes(Records(1, 'x')), kRecord);
    }
    EXPECT_EQ(error, "cannot write history file " + Path("history.bin") + ": File too large");
    EXPECT_EQ(Slurp(Path("history.bin")), Records(2)) << room;
    // Once there is room again, records are stored after the whole ones.
    EXPECT_EQ(history.Append(Bytes(Records(1, 'y')), kRecord), "");
    EXPECT_EQ(Slurp(Path("history.bin")), Records(2) + Records(1, 'y'));
  }
  // Three records were stored with a limit argument of 0 and no history.bin.1 appeared, so 0 does
  // not start new files.
  EXPECT_EQ(Names(), std::vector<std::string>{"history.bin"});
}

// Open repairs a file whose length is no multiple of the record size: the bytes after the last
// whole record go to history.bin.torn, and history.bin is cut back to that boundary.
TEST_F(RunnerFilesTest, ATornHistoryTailIsKeptAsideBeforeItIsCut) {
  struct Case {
    const char* what;
    std::string history;
    bool torn_exists;
    std::string torn_before;
    std::size_t kept_records;
  };
  // Four records and this tail make 4 * 2801 + 1084 = 12288 bytes, so 12288 % 2801 = 1084 bytes
  // are torn.
  const std::string tail(1084, 't');
  const std::vector<Case> cases = {
      {"a torn fifth record", Records(4) + tail, false, "", 4},
      {"no whole record", std::string(100, 'z'), false, "", 0},
      // The tail of an earlier repair stays; the new one goes after it.
      {"a torn tail kept before", Records(1) + tail, true, "earlier tail", 1},
  };
  for (const Case& c : cases) {
    // Each case must start without the torn file of the case before, since Open appends to one
    // that exists.
    std::filesystem::remove(Path("history.bin.torn"));
    Write("history.bin", c.history);
    if (c.torn_exists) Write("history.bin.torn", c.torn_before);
    HistoryFile history;
    std::string note;
    ASSERT_EQ(history.Open(Path("history.bin"), kRecord, 0, &note), "") << c.what;
    // For the first case this starts at 4 * 2801 = 11204 and gives the 1084 bytes of tail; with no
    // whole record it is the entire file.
    const std::string torn = c.history.substr(c.kept_records * kRecord);
    EXPECT_EQ(note, "history file " + Path("history.bin") + " ended in a torn record: its last " +
                        std::to_string(torn.size()) + " bytes were moved to " +
                        Path("history.bin.torn") + ", " + std::to_string(c.kept_records) +
                        " whole records kept")
        << c.what;
    EXPECT_EQ(Slurp(Path("history.bin")), c.history.substr(0, c.kept_records * kRecord)) << c.what;
    EXPECT_EQ(Slurp(Path("history.bin.torn")), c.torn_before + torn) << c.what;
    // A new record must begin at the boundary the repair left, or every later record would be read
    // from the wrong offset.
    ASSERT_EQ(history.Append(Bytes(Records(1, 'n')), kRecord), "");
    EXPECT_EQ(Slurp(Path("history.bin")),
              c.history.substr(0, c.kept_records * kRecord) + Records(1, 'n'))
        << c.what;
  }
  // A whole file is left as it is.
  Write("history.bin", Records(2));
  HistoryFile whole;
  // Starts non-empty to show that Open clears the note when there was nothing to repair.
  std::string note = "stale";
  ASSERT_EQ(whole.Open(Path("history.bin"), kRecord, 0, &note), "");
  EXPECT_EQ(note, "");
  EXPECT_EQ(Slurp(Path("history.bin.torn")), "earlier tail" + tail);
}

// The tail has to be stored aside first; if that fails, Open returns an error and leaves
// history.bin uncut, so the torn bytes are never lost.
TEST_F(RunnerFilesTest, ATornTailIsNeverCutWhenItCannotBeKept) {
  const std::string torn = Records(1) + "half";
  Write("history.bin", torn);
  Write("elsewhere", "not to be written");
  // A planted symlink is not followed, and a full disk keeps nothing.
  std::filesystem::create_symlink(Path("elsewhere"), Path("history.bin.torn"));
  {
    HistoryFile history;
    std::string note;
    const std::string error = history.Open(Path("history.bin"), kRecord, 0, &note);
    EXPECT_EQ(error, "cannot keep the torn end of the history file in " +
                         Path("history.bin.torn") + ": Too many levels of symbolic links");
  }
  // Removes the link, not its target. It has to go before the next Write, which would otherwise
  // follow it into "elsewhere".
  std::filesystem::remove(Path("history.bin.torn"));
  Write("history.bin.torn", "earlier");
  {
    // "earlier" is 7 bytes, so the torn file cannot grow by even one. The limit stops growth, not
    // cutting, so an unchanged history.bin shows that the cut was held back.
    FileSizeLimit full(7);
    HistoryFile history;
    std::string note;
    const std::string error = history.Open(Path("history.bin"), kRecord, 0, &note);
    EXPECT_EQ(error, "cannot keep the torn end of the history file in " +
                         Path("history.bin.torn") + ": File too large");
  }
  EXPECT_EQ(Slurp(Path("history.bin")), torn);
  EXPECT_EQ(Slurp(Path("history.bin.torn")), "earlier");
  EXPECT_EQ(Slurp(Path("elsewhere")), "not to be written");
}

// The size is compared after the append: the record that crosses the limit still goes into the old
// file, which then becomes history.bin.1, replacing any file of that name.
TEST_F(RunnerFilesTest, HistoryPastItsLimitStartsANewFileBesideTheOneBefore) {
  Write("history.bin.1", "of an earlier run");
  HistoryFile history;
  std::string note;
  ASSERT_EQ(history.Open(Path("history.bin"), kRecord, 2 * kRecord, &note), "");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(history.Append(Bytes(Records(1, 'a' + i)), kRecord), "");
  // Two records are not more than the limit.
  EXPECT_EQ(Slurp(Path("history.bin")), Records(2));
  EXPECT_EQ(Slurp(Path("history.bin.1")), "of an earlier run");
  // The third record brings the file to 8403 bytes, over the limit of 5602, so all three move and
  // history.bin starts empty.
  ASSERT_EQ(history.Append(Bytes(Records(1, 'c')), kRecord), "");
  EXPECT_EQ(Slurp(Path("history.bin.1")), Records(3));
  EXPECT_EQ(Slurp(Path("history.bin")), "");
  // 'd', 'e' and 'f' fill and move the second file, replacing the first three records; 'g' opens
  // the next one.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(history.Append(Bytes(Records(1, 'd' + i)), kRecord), "");
  EXPECT_EQ(Slurp(Path("history.bin.1")), Records(3, 'd'));
  EXPECT_EQ(Slurp(Path("history.bin")), Records(1, 'g'));
  EXPECT_EQ(Names(), (std::vector<std::string>{"history.bin", "history.bin.1"}));
  EXPECT_EQ(history.TakeWarning(), "");
}

TEST_F(RunnerFilesTest, HistoryThatCannotStartANewFileKeepsEveryRecord) {
  // A file cannot be renamed onto a directory, which makes the move fail while appends still work.
  std::filesystem::create_directories(Path("history.bin.1/in-the-way"));
  HistoryFile history;
  std::string note;
  ASSERT_EQ(history.Open(Path("history.bin"), kRecord, kRecord, &note), "");
  ASSERT_EQ(history.Append(Bytes(Records(1, 'a')), kRecord), "");
  EXPECT_EQ(history.TakeWarning(), "");
  // Past the limit: the record is stored, the file stays where it is.
  ASSERT_EQ(history.Append(Bytes(Records(1, 'b')), kRecord), "");
  // Append still returns an empty error because the record is stored; the failed move is reported
  // only through TakeWarning, which hands the message out once.
  EXPECT_EQ(history.TakeWarning(), "cannot move history file " + Path("history.bin") + " to " +
                                       Path("history.bin.1") + ": Is a directory; records go on "
                                       "into " + Path("history.bin") + ", with no size limit");
  EXPECT_EQ(history.TakeWarning(), "");  // said once
  ASSERT_EQ(history.Append(Bytes(Records(1, 'c')), kRecord), "");
  EXPECT_EQ(history.TakeWarning(), "");
  EXPECT_EQ(Slurp(Path("history.bin")), Records(3));
}

// The lock belongs to the file, not to the name used to open it, and lasts as long as the
// HistoryFile. A refusal is thrown as StartError, while other failures of Open are returned as
// text.
TEST_F(RunnerFilesTest, ASecondHolderIsRefusedUntilTheFirstIsGone) {
  Write("target", Records(1));
  std::filesystem::create_symlink(Path("target"), Path("history.bin"));
  {
    HistoryFile first;
    std::string note;
    ASSERT_EQ(first.Open(Path("history.bin"), kRecord, 0, &note), "");
    HistoryFile second;
    try {
      // Both holders are in one process, so the lock must conflict there too; fcntl record locks
      // would let the second one in.
      second.Open(Path("target"), kRecord, 0, &note);
      ADD_FAILURE() << "a second holder of the history file was let in";
    } catch (const runner::StartError& e) {
      EXPECT_EQ(std::string(e.what()), "history file " + Path("target") +
                                           " is in use by another runner");
    }
    // History is appended where the symlink points.
    ASSERT_EQ(first.Append(Bytes(Records(1, 'b')), kRecord), "");
  }
  EXPECT_EQ(Slurp(Path("target")), Records(2));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("history.bin")));
  HistoryFile later;
  std::string note;
  EXPECT_EQ(later.Open(Path("history.bin"), kRecord, 0, &note), "");

  std::filesystem::create_directory(Path("out"));
  // The lock outlasts the call, so the second call below is refused though nothing here keeps a
  // handle.
  runner::LockOutDir(Path("out"));
  try {
    runner::LockOutDir(Path("out"));
    ADD_FAILURE() << "a second holder of the output directory was let in";
  } catch (const runner::StartError& e) {
    EXPECT_EQ(std::string(e.what()), "output directory " + Path("out") +
                                         " is in use by another runner");
  }
}

// WriteWholeFile puts the new text in place only once it is complete; on failure the earlier file
// stays and no temporary is left behind.
TEST_F(RunnerFilesTest, AReplacedFileIsWholeOrAsItWas) {
  Write("realtime.json", "{\"earlier\":1}");
  const std::string text = "{\"published\":" + std::string(5000, '1') + "}";
  std::string error;
  {
    // The text is 13 + 5000 + 1 = 5014 bytes, so the write fails with 4096 of them at most on
    // disk.
    FileSizeLimit full(4096);
    EXPECT_FALSE(runner::WriteWholeFile(Path("realtime.json"), Bytes(text), text.size(), &error));
  }
  EXPECT_EQ(error, "cannot write " + Path("realtime.json") + ": File too large");
  EXPECT_EQ(Slurp(Path("realtime.json")), "{\"earlier\":1}");
  EXPECT_EQ(Names(), std::vector<std::string>{"realtime.json"});

  // Symlinks planted at the file and at its old temporary name are
  // replaced and left, never written through.
  Write("file-a", "A");
  Write("file-b", "B");
  // create_symlink fails on a name that exists, so the regular file has to go first.
  std::filesystem::remove(Path("realtime.json"));
  std::filesystem::create_symlink(Path("file-a"), Path("realtime.json"));
  std::filesystem::create_symlink(Path("file-b"), Path("realtime.json.tmp"));
  ASSERT_TRUE(runner::WriteWholeFile(Path("realtime.json"), Bytes(text), text.size(), &error));
  EXPECT_FALSE(std::filesystem::is_symlink(Path("realtime.json")));
  EXPECT_EQ(Slurp(Path("realtime.json")), text);
  EXPECT_EQ(Slurp(Path("file-a")), "A");
  EXPECT_EQ(Slurp(Path("file-b")), "B");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"file-a", "file-b", "realtime.json", "realtime.json.tmp"}));
}

// Commit puts a regular file in the place of the planted link, and a Flush that fails takes back
// any part of a line it had written.
TEST_F(RunnerFilesTest, TheEventsLogKeepsWholeLinesOnAFullDiskAndPlantedLinks) {
  Write("file-a", "A");
  Write("file-b", "B");
  std::filesystem::create_symlink(Path("file-a"), Path("events.jsonl"));
  std::filesystem::create_symlink(Path("file-b"), Path("events.jsonl.starting"));
  runner::EventsFile log;
  ASSERT_EQ(log.Open(Path("events.jsonl"), 1 << 20), "");
  log.stream() << "start\n";
  ASSERT_EQ(log.Commit(), "");
  EXPECT_FALSE(std::filesystem::is_symlink(Path("events.jsonl")));
  log.stream() << "round 1\n";
  ASSERT_EQ(log.Flush(), "");
  {
    // The log holds 6 + 8 = 14 bytes, leaving room for 6 of the 28 in the next line; the file must
    // still end at 14.
    FileSizeLimit full(20);
    log.stream() << "round 2, which does not fit\n";
    EXPECT_EQ(log.Flush(), "cannot write events file " + Path("events.jsonl") +
                               ": File too large");
  }
  EXPECT_EQ(Slurp(Path("events.jsonl")), "start\nround 1\n");
  EXPECT_EQ(Slurp(Path("file-a")), "A");
  EXPECT_EQ(Slurp(Path("file-b")), "B");
  EXPECT_EQ(Names(), (std::vector<std::string>{"events.jsonl", "events.jsonl.starting", "file-a",
                                               "file-b"}));
}

// What a killed runner left under the temporary names goes at the next
// start; every other name stays.
TEST_F(RunnerFilesTest, StaleTemporaryFilesAreRemovedAndNothingElse) {
  // A stale name is the target's name, a known infix and exactly six letters or digits. In the
  // list below, "abc" is too short, "a-b_cd" has other characters and "other" is a different
  // target.
  const std::vector<std::string> stale = {"realtime.json.tmp.Ab12Cd",
                                          "events.jsonl.starting.x9Y8z7", "events.jsonl.new.QWERTY"};
  const std::vector<std::string> kept = {"events.jsonl", "events.jsonl.1",
                                         "events.jsonl.starting", "events.jsonl.starting.abc",
                                         "other.tmp.abcdef", "realtime.json", "realtime.json.tmp",
                                         "realtime.json.tmp.a-b_cd"};
  // Each file holds its own name, so the last loop can tell that the kept ones were not rewritten.
  for (const std::string& name : stale) Write(name, name);
  for (const std::string& name : kept) Write(name, name);
  EXPECT_EQ(runner::RemoveStaleTemporaries(Path("realtime.json"), {runner::kWholeFileInfix}), 1);
  EXPECT_EQ(runner::RemoveStaleTemporaries(Path("events.jsonl"),
                                           runner::EventsFile::TemporaryInfixes()),
            2);
  std::vector<std::string> sorted = kept;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Names(), sorted);
  for (const std::string& name : kept) EXPECT_EQ(Slurp(Path(name)), name);
}

TEST_F(RunnerFilesTest, ALineBufferWritesWholeLinesOnly) {
  std::string name;
  const int fd = runner::MakeTemporary(Path("log"), ".", &name);
  ASSERT_GE(fd, 0);
  runner::LineBuffer buffer(8);
  buffer.Reset(fd, 0);
  std::ostream out(&buffer);
  // Each time the buffer is full, what is on disk ends with a whole line; a
  // line longer than the buffer waits for its end.
  out << "abc\nde";
  EXPECT_EQ(Slurp(name), "");
  // The buffer fills at "abc\ndefg"; the part up to the newline is written and "defg" stays,
  // joined by the rest of its line although that outgrows 8 bytes.
  out << "fghijklmnop";
  EXPECT_EQ(Slurp(name), "abc\n");
  // The long line is now complete, but it is written only when the buffer next fills, which the
  // following output brings about.
  out << "qrstuvwxyz\nA";
  EXPECT_EQ(Slurp(name), "abc\n");
  out << "BCDEFGHIJKLMNOPQRSTUVW";
  EXPECT_EQ(Slurp(name), "abc\ndefghijklmnopqrstuvwxyz\n");
  // An explicit flush writes everything, even a line without its end, so a caller that wants whole
  // lines on disk must flush after a newline.
  out.flush();
  EXPECT_EQ(Slurp(name), "abc\ndefghijklmnopqrstuvwxyz\nABCDEFGHIJKLMNOPQRSTUVW");
  // 4 bytes of "abc\n", 24 from 'd' to the newline after 'z', and 23 from 'A' to 'W' make 51.
  EXPECT_EQ(buffer.size(), 51u);
  close(fd);
}

}  // namespace
