/*
 * Collects lines of text in memory and writes them to a descriptor in whole lines, first under a
 * temporary name and later under the log's own. Text goes from out_ into LineBuffer, which empties
 * itself through overflow when full and through sync on a flush; Flush then compares the bytes
 * written with the limit and may rotate the file. Open comes first, then Commit. A failed write
 * stays recorded in the buffer until Reset.
 */
#include "events_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"

namespace runner {

void LineBuffer::Reset(int fd, std::uint64_t size) {
  fd_ = fd;
  size_ = size;
  error_ = 0;
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool LineBuffer::WriteOut(std::size_t n) {
  if (n == 0) return true;
  // With no file behind it, as after a rotation that failed, the buffer reports EBADF instead of
  // dropping lines silently.
  if (fd_ < 0 && error_ == 0) error_ = EBADF;
  if (error_ != 0) return false;
  if (!WriteAll(fd_, pbase(), n)) {
    // size_ still counts only the earlier complete writes, so it is the length to cut back to.
    error_ = errno != 0 ? errno : EIO;
    // What part of the lines was written goes again.
    [[maybe_unused]] const int ignored = ftruncate(fd_, static_cast<off_t>(size_));
    return false;
  }
  size_ += n;
  const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
  // With 100 bytes held and 80 written, the last 20 move to the front and the next character goes
  // in at offset 20.
  std::memmove(buffer_.data(), pbase() + n, held - n);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  pbump(static_cast<int>(held - n));
  return true;
}

LineBuffer::int_type LineBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
  const char* last = nullptr;
  for (const char* at = pptr(); at != pbase();) {
    if (*--at == '\n') {
      last = at;
      break;
    }
  }
  if (last != nullptr) {
    if (!WriteOut(static_cast<std::size_t>(last + 1 - pbase()))) return traits_type::eof();
  } else {
    // No newline is held, so nothing may be written yet. The resize can move the bytes, so the put
    // area is set again and advanced past what it held.
    buffer_.resize(buffer_.size() * 2);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(held));
  }
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int LineBuffer::sync() { return WriteOut(static_cast<std::size_t>(pptr() - pbase())) ? 0 : -1; }

EventsFile::~EventsFile() {
  if (fd_ < 0) return;
  out_.flush();
  close(fd_);
  if (!committed_) unlink(starting_.c_str());
}

std::string EventsFile::WriteError() const {
  return "cannot write events file " + path_ + ": " + std::strerror(buffer_.error());
}

const std::vector<const char*>& EventsFile::TemporaryInfixes() {
  static const std::vector<const char*> infixes = {".starting.", ".new."};
  return infixes;
}

std::string EventsFile::OpenTemporary(std::string* name) {
  fd_ = MakeTemporary(path_, TemporaryInfixes()[committed_ ? 1 : 0], name);
  if (fd_ < 0) return "cannot write events file " + path_ + ": " + std::strerror(errno);
  buffer_.Reset(fd_, 0);
  // A failed flush leaves the stream in a bad state, in which it would take no lines for the new
  // file.
  out_.clear();
  return "";
}

std::string EventsFile::Open(const std::string& path, std::uint64_t max_bytes) {
  path_ = path;
  max_bytes_ = max_bytes;
  committed_ = false;
  const std::string error = OpenTemporary(&starting_);
  if (error.empty()) noted_.set(starting_);
  return error;
}

std::string EventsFile::Commit() {
  std::string error = Flush();
  if (!error.empty()) return error;
  if (std::rename(starting_.c_str(), path_.c_str()) != 0) {
    return "cannot write events file " + path_ + ": " + std::strerror(errno);
  }
  committed_ = true;
  noted_.clear();
  std::remove(EarlierName(path_).c_str());
  return "";
}

std::string EventsFile::Flush() {
  out_.flush();
  if (!out_) return WriteError();
  if (!committed_) return "";
  if (buffer_.size() <= max_bytes_) return "";
  // The old descriptor is given up before the renames, so after a failure below is_open is false
  // and no line goes into the moved file.
  close(fd_);
  fd_ = -1;
  buffer_.Reset(-1, 0);
  if (std::rename(path_.c_str(), EarlierName(path_).c_str()) != 0) {
    return "cannot move events file " + path_ + " to " + EarlierName(path_) + ": " +
           std::strerror(errno);
  }
  std::string fresh;
  std::string error = OpenTemporary(&fresh);
  if (!error.empty()) return error;
  TemporaryFile noted(fresh);
  if (std::rename(fresh.c_str(), path_.c_str()) != 0) {
    error = "cannot write events file " + path_ + ": " + std::strerror(errno);
    unlink(fresh.c_str());
  }
  return error;
}

}  // namespace runner
