// The runner's events log on disk: the stream the events Env writes its
// lines to, buffered, flushed at the runner's flush points (the end of every
// round, restore and action, and exit), and kept to a bounded size.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "stop.h"

namespace runner {

// A stream buffer that writes to a file descriptor whole lines at a time:
// when the buffer is full, the lines in it are written and a line that does
// not fit grows it, so that the file ends with a whole line after every
// write, whenever the process ends. A write that fails is cut back off the
// file, which keeps the lines written before; the buffer then writes no
// more. Not safe for use from several threads.
class LineBuffer : public std::streambuf {
 public:
  explicit LineBuffer(std::size_t size) : buffer_(size) { Reset(-1, 0); }
  // Writes to `fd` from now on, which holds `size` bytes; the buffer holds none.
  void Reset(int fd, std::uint64_t size);
  // Bytes written to the file so far.
  std::uint64_t size() const { return size_; }
  // The errno of a write that failed, else 0.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes the first `n` bytes of the buffer and keeps the rest.
  bool WriteOut(std::size_t n);

  std::vector<char> buffer_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  int error_ = 0;
};

// Until Commit, the log is written under a temporary name (the path,
// ".starting." and six characters no other file's name has) and removed
// again when the object goes, so that a start that fails leaves the log of
// an earlier run as it was. After Commit, a flush that finds the file
// holding more than its size limit starts a new one: the file becomes
// `path`.1 (replacing an older one) and an empty file, made under a
// temporary name too, takes its name, so the two hold at most about twice
// the limit, cut between whole lines. A file at `path` (a symlink
// included) is replaced, never written through. Errors are returned as one
// line of text, empty on success. Not safe for use from several threads.
class EventsFile {
 public:
  EventsFile() = default;
  ~EventsFile();
  EventsFile(const EventsFile&) = delete;
  EventsFile& operator=(const EventsFile&) = delete;

  // Opens the log at `path` (under its temporary name), to be rotated when
  // it passes `max_bytes`.
  std::string Open(const std::string& path, std::uint64_t max_bytes);
  bool is_open() const { return fd_ >= 0; }
  // Where lines go. Complete only after Flush.
  std::ostream& stream() { return out_; }
  // The temporary name of the log until Commit.
  const std::string& starting_name() const { return starting_; }

  // Flushes, gives the log its own name and removes a `path`.1 left by an
  // earlier run, which holds no part of this one.
  std::string Commit();
  // Writes out every line so far; after Commit, starts a new file when the
  // limit is passed.
  std::string Flush();

  // The infixes of the log's temporary names (see MakeTemporary).
  static const std::vector<const char*>& TemporaryInfixes();

  // The name the log at `path` is moved to when a new one starts.
  static std::string EarlierName(const std::string& path) { return path + ".1"; }

 private:
  // A new file under a temporary name for the log at path_, in fd_.
  std::string OpenTemporary(std::string* name);
  std::string WriteError() const;

  std::string path_;
  std::string starting_;
  TemporaryFile noted_;
  std::uint64_t max_bytes_ = 0;
  bool committed_ = false;
  int fd_ = -1;
  // The stream's buffer: a round's lines take a few writes, not hundreds.
  // Declared before out_ on purpose: out_ writes into it, so it must be
  // made before out_ and destroyed after it.
  LineBuffer buffer_{256 * 1024};
  std::ostream out_{&buffer_};
};

}  // namespace runner
