// test_support.h: small helpers shared by the unit tests: scratch directories and whole-file access.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "files/binfile.h"
#include "files/lock.h"

// A fresh directory under /tmp for one test, made the current directory while the test runs.
struct scratch_dir {
  std::string path;  // "" when none was made
  std::string old_cwd;
};

// Throws when no directory can be made, so that a test never runs, nor is cleaned up after, in /tmp itself.
inline scratch_dir enter_scratch_dir() {
  char tmpl[] = "/tmp/hosttools-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr)
    throw std::filesystem::filesystem_error("cannot make a scratch directory", tmpl,
                                            std::error_code(errno, std::generic_category()));
  scratch_dir d{tmpl, std::filesystem::current_path().string()};
  std::filesystem::current_path(d.path);
  return d;
}

inline void leave_scratch_dir(const scratch_dir& d) {
  if (d.path.empty()) return;
  std::filesystem::current_path(d.old_cwd);
  std::error_code ec;
  std::filesystem::remove_all(d.path, ec);
}

// A fixture that runs each test in a fresh scratch directory and closes every file the test left open.
class scratch_dir_test : public ::testing::Test {
 protected:
  void SetUp() override { dir = enter_scratch_dir(); }
  void TearDown() override {
    bin_close_all();
    dir_unlock();
    leave_scratch_dir(dir);
  }
  scratch_dir dir;
};

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_whole_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Opens the file `name` under `handle` as a run opens one that must be there (bin_open_as), making it empty
// first when nothing of that name is there: a file of a test's own to write and read.
inline void open_test_file(const std::string& name, int handle) {
  if (!std::filesystem::exists(std::filesystem::symlink_status(name))) write_whole_file(name, "");
  bin_open_as(name, handle, open_mode::existing);
}

// The entry names of directory `path`.
inline std::set<std::string> names_in(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.insert(entry.path().filename().string());
  return names;
}

// The n bytes at `position` of the file open under `handle`, read into a buffer that starts out non-zero.
inline std::string read_bytes(int handle, int32_t position, int n) {
  std::string bytes(static_cast<size_t>(n), '\x55');
  bin_read_at(handle, position, bytes.data(), n);
  return bytes;
}

inline bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Little-endian 16-bit values as bytes.
inline std::string le16_bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  return s;
}
