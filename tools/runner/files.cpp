#include "files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <json/reader.h>

#include "cli/cli.h"
#include "device/record.h"
#include "start_error.h"

namespace runner {

Json::Value ReadSetting(const std::string& path) {
  if (path.empty()) return Json::Value(Json::objectValue);
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!cli::ReadFile(path, &bytes, &error)) throw StartError("setting file: " + error);
  Json::CharReaderBuilder builder;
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
    std::replace(errors.begin(), errors.end(), '\n', ' ');
    while (!errors.empty() && errors.back() == ' ') errors.pop_back();
    throw StartError("setting file " + path + " is not valid JSON: " + errors);
  }
  if (!setting.isObject()) throw StartError("setting file " + path + " does not hold a JSON object");
  return setting;
}

std::vector<std::uint8_t> ReadInput(const std::string& what, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!path.empty() && !cli::ReadFile(path, &bytes, &error)) throw StartError(what + ": " + error);
  return bytes;
}

void OpenHistory(const std::string& path, std::ofstream* out) {
  if (path.empty()) return;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) throw StartError("history file " + path + " is not a regular file");
    if (st.st_size % static_cast<off_t>(tarsel::kRecordSize) != 0) {
      throw StartError("history file " + path + " holds " + std::to_string(st.st_size) +
                       " bytes, not whole records of 2801 bytes");
    }
  }
  out->open(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!*out) throw StartError("cannot write history file " + path + ": " + std::strerror(errno));
}

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                    std::string* error) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
      *error = "cannot write " + temporary + ": " + std::strerror(errno);
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void MakeOutDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    throw StartError("cannot make output directory " + dir + ": " + std::strerror(errno));
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw StartError("output directory " + dir + " is not a directory");
  }
}

}  // namespace runner
