// A fresh, empty working directory for the lifetime of a test, for code
// that works with paths relative to the working directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace tarsel_test {

class ScratchDir {
 protected:
  // Creates a unique directory under the system's temporary directory and
  // makes it the working directory.
  void EnterScratchDir() {
    old_cwd_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "tarsel_q5_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }

  // Returns to the earlier working directory and removes the directory.
  void LeaveScratchDir() {
    if (dir_.empty()) return;
    std::filesystem::current_path(old_cwd_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }

  // Writes `text` to `path` (relative to the scratch directory), creating
  // the directories on the way.
  static void WriteFile(const std::string& path, const std::string& text) {
    const std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
  }

  static void RemoveFile(const std::string& path) { std::filesystem::remove(path); }

 private:
  std::filesystem::path old_cwd_;
  std::string dir_;
};

}  // namespace tarsel_test
