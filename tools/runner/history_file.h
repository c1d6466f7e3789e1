// The history file: the records the device saves as history, appended
// across runs, each stored whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace runner {

// The name the torn tail of the history file at `path` is kept under.
inline std::string TornName(const std::string& path) { return path + ".torn"; }
// The name the history file at `path` is moved to when a new one starts.
inline std::string EarlierHistoryName(const std::string& path) { return path + ".1"; }

// Errors are returned as one line of text naming the file and the system's
// cause, empty on success. Not safe for use from several threads.
class HistoryFile {
 public:
  HistoryFile() = default;
  ~HistoryFile();
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // Opens (or makes) the history file at `path` for appending records of
  // `record_size` bytes, following a symlink at `path` only when
  // `follow_symlink` (else a symlink there fails the start), and locks it
  // (LockOrRefuse; a StartError when another runner holds it). A file that
  // ends in a torn record (its size is no whole number of records, as a
  // full disk or a power cut can leave it) is repaired first: the bytes
  // past the last whole record are appended to TornName(path), which is
  // made when missing and never followed when a symlink, so that tails
  // torn in several runs are all kept there in order, and only then cut
  // from the file. *note is then one line saying so, else empty. Once the
  // file holds more than `max_bytes` (0: no limit) after a record, it is
  // renamed EarlierHistoryName(path), replacing an older one, and a new
  // file takes its name.
  std::string Open(const std::string& path, std::size_t record_size, std::uint64_t max_bytes,
                   std::string* note, bool follow_symlink = true);
  bool is_open() const { return fd_ >= 0; }

  // Appends one record in a single write. On a short or failed write the
  // file is cut back to the size it had, so that it holds whole records.
  // Returns an error only when the record was not stored. A failure to
  // start a new file past `max_bytes` leaves a warning (TakeWarning): when
  // the file could not be renamed, records go on into it with no limit;
  // when no new file could be made, the next Append tries again.
  std::string Append(const std::uint8_t* data, std::size_t size);
  // The warning of the last Append, once; empty when none.
  std::string TakeWarning();

 private:
  std::string OpenFile();
  // OpenFile while running: fd_ stays -1 on failure, a lock held elsewhere included.
  std::string Reopen();
  std::string Repair(std::string* note);

  std::string path_;
  std::size_t record_size_ = 0;
  std::uint64_t max_bytes_ = 0;
  bool follow_symlink_ = true;
  std::uint64_t size_ = 0;
  int fd_ = -1;
  std::string warning_;
};

}  // namespace runner
