/*
 * Reads the start-up inputs, puts output files in place and guards the output directory with a
 * lock. Failures at start are thrown as StartError, while the writing functions, which also serve
 * the running program, return a result and leave the cause in errno or *error. MakeTemporary and
 * WriteAll are the base of WriteWholeFile, and RemoveStaleTemporaries recognises leftovers by the
 * names MakeTemporary gives. LockOutDir has to succeed before stale files are removed.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <json/reader.h>

#include "cli/cli.h"
#include "start_error.h"
#include "stop.h"

namespace runner {

Json::Value ReadSetting(const std::string& path) {
  if (path.empty()) return Json::Value(Json::objectValue);
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!cli::ReadFile(path, &bytes, &error)) throw StartError("setting file: " + error);
  Json::CharReaderBuilder builder;
  // Strict mode refuses what the reader would otherwise let pass, such as comments or text after
  // the value.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value setting;
  std::string errors;
  const char* begin = reinterpret_cast<const char*>(bytes.data());
  bool parsed = false;
  try {
    parsed = reader->parse(begin, begin + bytes.size(), &setting, &errors);
  } catch (const Json::Exception& e) {
    // The reader refuses a text nested past its stack limit by throwing.
    errors = e.what();
  }
  if (!parsed) {
    // The reader's messages run over several lines; they are joined and trimmed because an error
    // here is one line.
    std::replace(errors.begin(), errors.end(), '\n', ' ');
    while (!errors.empty() && errors.back() == ' ') errors.pop_back();
    throw StartError("setting file " + path + " is not valid JSON: " + errors);
  }
  // Strict mode accepts an array as the root too, so the type is checked separately.
  if (!setting.isObject()) throw StartError("setting file " + path + " does not hold a JSON object");
  return setting;
}

std::vector<std::uint8_t> ReadInput(const std::string& what, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!path.empty() && !cli::ReadFile(path, &bytes, &error)) throw StartError(what + ": " + error);
  return bytes;
}

int MakeTemporary(const std::string& path, const char* infix, std::string* name) {
  std::string pattern = path + infix + "XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // mkstemp makes the file for its owner only; the outputs are for others to read too.
  static const mode_t kMode = [] {
    // The umask can be read only by setting it, so it is set to 0 and put back at once, a single
    // time per process. A umask of 022 gives mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  if (fchmod(fd, kMode) != 0) {
    // close and unlink may change errno, from which the caller takes the cause.
    const int saved = errno;
    close(fd);
    unlink(pattern.c_str());
    errno = saved;
    return -1;
  }
  *name = pattern;
  return fd;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    // A signal came before any byte was taken, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, and trying again could loop for ever.
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                    std::string* error) {
  std::string temporary;
  const int fd = MakeTemporary(path, kWholeFileInfix, &temporary);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  TemporaryFile noted(temporary);
  const bool written = WriteAll(fd, data, size);
  // Kept because close may overwrite the cause of a failed write. close runs in both cases, and
  // its own failure counts too, since some file systems report a lost write only there.
  const int saved = errno;
  if (close(fd) != 0 || !written) {
    *error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
    unlink(temporary.c_str());
    return false;
  }
  // The temporary file lies in the same directory, because a rename replaces the target in one
  // step only within one file system.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void MakeOutDir(const std::string& dir) {
  // Anything that exists under this name passes here, a plain file included; the stat below, which
  // follows a symlink, sorts those out.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    throw StartError("cannot make output directory " + dir + ": " + std::strerror(errno));
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw StartError("output directory " + dir + " is not a directory");
  }
}

int RemoveStaleTemporaries(const std::string& path, const std::vector<const char*>& infixes) {
  const std::string::size_type slash = path.rfind('/');
  // The slash stays with the directory: "out/log" gives "out/" and "log", and "/log" gives "/",
  // not an empty name.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    for (const char* infix : infixes) {
      const std::string head = base + infix;
      // The length is compared as well as the start: for "log" and ".tmp.", "log.tmp.Ab12Cd" goes
      // on to the next test and "log.tmp.Ab12Cd.bak" does not.
      if (name.size() != head.size() + 6 || name.compare(0, head.size(), head) != 0) continue;
      const bool unique_part =
          std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end(),
                      [](char c) { return std::isalnum(c & 0xFF) != 0; });
      // The name is resolved against the open listing, so the file removed is in the directory
      // that was read even if its path changes meanwhile.
      if (unique_part && unlinkat(dirfd(listing), name.c_str(), 0) == 0) ++removed;
    }
  }
  closedir(listing);
  return removed;
}

void LockOrRefuse(int fd, const std::string& what) {
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for the
  // other runner to end.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) throw StartError(what + " is in use by another runner");
    throw StartError("cannot lock " + what + ": " + std::strerror(errno));
  }
}

void LockOutDir(const std::string& dir) {
  // Kept open, and so locked, until the process ends.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw StartError("cannot open output directory " + dir + ": " + std::strerror(errno));
  LockOrRefuse(fd, "output directory " + dir);
}

}  // namespace runner
