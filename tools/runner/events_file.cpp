#include "events_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace runner {

EventsFile::~EventsFile() {
  if (!out_.is_open()) return;
  out_.close();
  if (!committed_) std::remove(StartingName(path_).c_str());
}

std::string EventsFile::OpenFile(const std::string& name) {
  // The buffer must be set on a closed stream to take effect.
  out_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  out_.clear();
  out_.open(name, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out_) return "cannot write events file " + path_ + ": " + std::strerror(errno);
  return "";
}

std::string EventsFile::Open(const std::string& path, std::uint64_t max_bytes) {
  path_ = path;
  max_bytes_ = max_bytes;
  committed_ = false;
  return OpenFile(StartingName(path));
}

std::string EventsFile::Commit() {
  std::string error = Flush();
  if (!error.empty()) return error;
  if (std::rename(StartingName(path_).c_str(), path_.c_str()) != 0) {
    return "cannot write events file " + path_ + ": " + std::strerror(errno);
  }
  committed_ = true;
  std::remove(EarlierName(path_).c_str());
  return "";
}

std::string EventsFile::Flush() {
  out_.flush();
  if (!out_) return "cannot write events file " + path_;
  if (!committed_) return "";
  const std::streamoff size = out_.tellp();
  if (size < 0 || static_cast<std::uint64_t>(size) <= max_bytes_) return "";
  out_.close();
  if (!out_) return "cannot write events file " + path_;
  if (std::rename(path_.c_str(), EarlierName(path_).c_str()) != 0) {
    return "cannot move events file " + path_ + " to " + EarlierName(path_) + ": " +
           std::strerror(errno);
  }
  return OpenFile(path_);
}

}  // namespace runner
