// The runner's events log on disk: the stream the events Env writes its
// lines to, buffered, flushed at the runner's flush points (the end of every
// round, restore and action, and exit), and kept to a bounded size.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace runner {

// Until Commit, the log is written under a temporary name (the path and
// ".starting") and removed again when the object goes, so that a start that
// fails leaves the log of an earlier run as it was. After Commit, a flush
// that finds the file holding more than its size limit starts a new one:
// the file becomes `path`.1 (replacing an older one) and an empty file takes
// its name, so the two hold at most about twice the limit, cut between
// whole lines. Errors are returned as one line of text, empty on success.
// Not safe for use from several threads.
class EventsFile {
 public:
  EventsFile() = default;
  ~EventsFile();
  EventsFile(const EventsFile&) = delete;
  EventsFile& operator=(const EventsFile&) = delete;

  // Opens the log at `path` (under its temporary name), to be rotated when
  // it passes `max_bytes`.
  std::string Open(const std::string& path, std::uint64_t max_bytes);
  bool is_open() const { return out_.is_open(); }
  // Where lines go. Complete only after Flush.
  std::ostream& stream() { return out_; }

  // Flushes, gives the log its own name and removes a `path`.1 left by an
  // earlier run, which holds no part of this one.
  std::string Commit();
  // Writes out every line so far; after Commit, starts a new file when the
  // limit is passed.
  std::string Flush();

  // The temporary name of the log at `path`.
  static std::string StartingName(const std::string& path) { return path + ".starting"; }
  // The name the log at `path` is moved to when a new one starts.
  static std::string EarlierName(const std::string& path) { return path + ".1"; }

 private:
  std::string OpenFile(const std::string& name);

  std::string path_;
  std::uint64_t max_bytes_ = 0;
  bool committed_ = false;
  // The stream's buffer: a round's lines take a few writes, not hundreds.
  std::vector<char> buffer_ = std::vector<char>(256 * 1024);
  std::ofstream out_;
};

}  // namespace runner
