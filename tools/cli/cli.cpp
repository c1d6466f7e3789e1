/*
 * Parses numbers strictly, reads files into memory and makes paths absolute. The parsers and
 * ReadFile return false and put one line of text in *error on failure; the parsers write *out only
 * after all tests have passed. Absolute has no error report and falls back to the path it was
 * given.
 */
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <sstream>

namespace cli {

bool ParseInteger(const std::string& text, long long min, long long max, long long* out,
                  std::string* error) {
  // "0x1F" is read as 31. A bare "0x" is too short to count as hexadecimal, so it is parsed as
  // decimal, stops at the 'x' and is rejected.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* start = text.c_str() + (hex ? 2 : 0);
  char* end = nullptr;
  // strtoll sets errno only on failure, so an ERANGE left by an earlier call would reject a good
  // number.
  errno = 0;
  const long long value = std::strtoll(start, &end, hex ? 16 : 10);
  // strtoll itself skips leading white space and accepts a sign even after the prefix, so " 5" and
  // "0x-5" have to be refused here.
  const bool digits_only = !text.empty() && *start != '\0' && *end == '\0' &&
                           (hex ? *start != '-' && *start != '+' : true) &&
                           !std::isspace(static_cast<unsigned char>(*start));
  if (!digits_only || errno == ERANGE || value < min || value > max) {
    *error = "'" + text + "' is not a whole number from " + std::to_string(min) + " to " +
             std::to_string(max);
    return false;
  }
  *out = value;
  return true;
}

bool ParseFraction(const std::string& text, double min, double max, double* out,
                   std::string* error) {
  char* end = nullptr;
  errno = 0;
  const double value = text.empty() || std::isspace(static_cast<unsigned char>(text[0]))
                           ? NAN
                           : std::strtod(text.c_str(), &end);
  // The range test is negated as a whole because comparisons with NaN are false: the text "nan"
  // fails here, as does the NAN set for an empty text.
  if (end == nullptr || *end != '\0' || errno == ERANGE || !(value >= min && value <= max)) {
    std::ostringstream range;
    range << min << " to " << max;
    *error = "'" + text + "' is not a number from " + range.str();
    return false;
  }
  *out = value;
  return true;
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>* out, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // A directory can be opened read-only without an error, so its type has to be tested as well.
  if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int cause = fd < 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : errno;
    if (fd >= 0) close(fd);
    *error = "cannot read " + path + ": " + std::strerror(cause);
    return false;
  }
  // Earlier failures leave the caller's bytes untouched; a read error after this point leaves the
  // part read so far.
  out->clear();
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // A read interrupted by a signal has transferred nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  close(fd);
  return true;
}

// Works on the text alone: "x.yaml" in "/srv" gives "/srv/x.yaml", while "." and ".." parts and
// symbolic links stay unresolved.
std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char buffer[4096];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return path;
  return std::string(buffer) + "/" + path;
}

}  // namespace cli
