#include "history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files.h"
#include "start_error.h"

namespace runner {

namespace {

std::string Failure(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

HistoryFile::~HistoryFile() {
  if (fd_ >= 0) close(fd_);
}

std::string HistoryFile::OpenFile() {
  fd_ = open(path_.c_str(),
             O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | (follow_symlink_ ? 0 : O_NOFOLLOW), 0666);
  if (fd_ < 0 && errno == ELOOP && !follow_symlink_) {
    return "history file " + path_ + " is a symlink, not followed (give it with --history to "
           "append where it points)";
  }
  if (fd_ < 0) return Failure("write history file", path_);
  LockOrRefuse(fd_, "history file " + path_);
  struct stat st;
  if (fstat(fd_, &st) != 0) return Failure("write history file", path_);
  if (!S_ISREG(st.st_mode)) return "history file " + path_ + " is not a regular file";
  size_ = static_cast<std::uint64_t>(st.st_size);
  return "";
}

std::string HistoryFile::Open(const std::string& path, std::size_t record_size,
                              std::uint64_t max_bytes, std::string* note, bool follow_symlink) {
  path_ = path;
  record_size_ = record_size;
  max_bytes_ = max_bytes;
  follow_symlink_ = follow_symlink;
  note->clear();
  struct stat st;
  // Not even opened when it is no regular file: opening a fifo would block.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return "history file " + path + " is not a regular file";
  }
  std::string error = OpenFile();
  if (error.empty() && size_ % record_size_ != 0) error = Repair(note);
  return error;
}

std::string HistoryFile::Repair(std::string* note) {
  const std::uint64_t whole = size_ - size_ % record_size_;
  std::vector<char> tail(static_cast<std::size_t>(size_ - whole));
  if (pread(fd_, tail.data(), tail.size(), static_cast<off_t>(whole)) !=
      static_cast<ssize_t>(tail.size())) {
    return Failure("read history file", path_);
  }
  const std::string torn = TornName(path_);
  const int fd = open(torn.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Failure("keep the torn end of the history file in", torn);
  struct stat before;
  bool kept = fstat(fd, &before) == 0 && WriteAll(fd, tail.data(), tail.size()) && fsync(fd) == 0;
  if (!kept) {
    // A part of the tail would be kept twice after the next start's repair.
    const int saved = errno;
    [[maybe_unused]] const int ignored = ftruncate(fd, before.st_size);
    errno = saved;
  }
  if (close(fd) != 0 || !kept) return Failure("keep the torn end of the history file in", torn);
  // The torn bytes are safe: only now are they cut.
  if (ftruncate(fd_, static_cast<off_t>(whole)) != 0) return Failure("repair history file", path_);
  *note = "history file " + path_ + " ended in a torn record: its last " +
          std::to_string(tail.size()) + " bytes were moved to " + torn + ", " +
          std::to_string(whole / record_size_) + " whole records kept";
  size_ = whole;
  return "";
}

std::string HistoryFile::Append(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) {
    // The file could not be started again after a rotation: try once more.
    const std::string error = Reopen();
    if (!error.empty()) return error;
  }
  // One write() of the record; only a short one (a full disk) is followed by
  // another, whose failure gives the cause.
  if (!WriteAll(fd_, data, size)) {
    std::string error = Failure("write history file", path_);
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
      error += "; cannot cut it back to whole records: " + std::string(std::strerror(errno));
    }
    return error;
  }
  size_ += size;
  if (max_bytes_ == 0 || size_ <= max_bytes_) return "";
  // The record is stored: what goes wrong from here on is a warning.
  close(fd_);
  fd_ = -1;
  if (std::rename(path_.c_str(), EarlierHistoryName(path_).c_str()) != 0) {
    warning_ = Failure("move history file " + path_ + " to", EarlierHistoryName(path_)) +
               "; records go on into " + path_ + ", with no size limit";
    max_bytes_ = 0;
    Reopen();  // a failure shows at the next record
    return "";
  }
  warning_ = Reopen();
  return "";
}

std::string HistoryFile::TakeWarning() {
  std::string warning;
  warning.swap(warning_);
  return warning;
}

std::string HistoryFile::Reopen() {
  try {
    std::string error = OpenFile();
    if (!error.empty() && fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
    return error;
  } catch (const StartError& e) {
    close(fd_);
    fd_ = -1;
    return e.what();
  }
}

}  // namespace runner
