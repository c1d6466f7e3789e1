#include "default_plugin.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace runner {

namespace {

// `path` with its symbolic links resolved as far as it exists, so that it
// compares equal to what /proc/self/exe shows for the same file.
std::string Resolved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

}  // namespace

std::string DefaultPlugin(const std::string& self, const PluginLocations& where) {
  if (!where.built_runner.empty() && (self.empty() || self == Resolved(where.built_runner))) {
    return where.built_plugin;
  }
  if (!where.installed_plugin.empty() && where.installed_plugin[0] == '/') {
    return where.installed_plugin;
  }
  // `self` has no links, so dropping "dir/.." from the joined path keeps it
  // naming the same file.
  return (std::filesystem::path(self).parent_path() / where.installed_plugin).lexically_normal().string();
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return "";
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace runner
