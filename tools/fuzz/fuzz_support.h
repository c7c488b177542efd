// fuzz_support.h: what the fuzz targets share: a scratch directory of their own, whole-file access there, a
// program body run inside it on the memory console, and the stop on a wrong result. The process's own
// current directory stays where it was, since libFuzzer names its corpus and crash files relative to it.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/console.h"
#include "files/binfile.h"
#include "frame/program.h"
#include "testing/body_run.h"

namespace fuzz {

// The scratch directory of this fuzzing process; "" until enter_scratch is called.
inline std::string& scratch_path() {
  static std::string path;
  return path;
}

// The path of a file in the scratch directory.
inline std::string in_scratch(const char* name) { return scratch_path() + "/" + name; }

// The names in the scratch directory.
inline std::vector<std::string> scratch_names() {
  std::vector<std::string> names;
  DIR* d = ::opendir(scratch_path().c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  ::closedir(d);
  return names;
}

// Removes every file of the scratch directory (it holds no subdirectories).
inline void clear_scratch() {
  for (const std::string& n : scratch_names()) ::unlink(in_scratch(n.c_str()).c_str());
}

inline void remove_scratch() {
  if (scratch_path().empty()) return;
  clear_scratch();
  ::rmdir(scratch_path().c_str());
  scratch_path().clear();
}

// Makes the fresh scratch directory of this process: under $FUZZ_SCRATCH when it is set (run.sh removes that
// whole directory at its end, also after a crash), else on the memory file system when there is one, so that
// sparse files far out cost nothing. Removed again when the process exits normally.
inline void make_scratch() {
  const char* chosen = std::getenv("FUZZ_SCRATCH");
  for (const char* base : {chosen ? chosen : "/dev/shm", "/dev/shm", "/tmp"}) {
    std::string tmpl = std::string(base) + "/hosttools-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data())) {
      scratch_path() = tmpl;
      std::atexit(remove_scratch);
      return;
    }
  }
  std::fprintf(stderr, "fuzz: no scratch directory could be made under $FUZZ_SCRATCH, /dev/shm or /tmp\n");
  std::abort();
}

// A wrong result: says what differs and stops, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "\nfuzz: MISMATCH: %s\n", what.c_str());
  remove_scratch();
  std::abort();
}

// Writes `bytes` at byte offset `offset` of a new file `name`; the bytes below the offset are left a hole.
inline void put_file(const char* name, const std::string& bytes, int64_t offset = 0) {
  const int fd = ::open(in_scratch(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail(std::string("cannot create ") + name);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n <= 0) fail(std::string("cannot write ") + name);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The whole of a small file, or nothing when it does not exist.
inline std::optional<std::string> get_file(const char* name) {
  const int fd = ::open(in_scratch(name).c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) fail(std::string("cannot read ") + name);
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Runs a program body without arguments on the memory console, with the scratch directory as the current
// directory while it runs.
inline body_run run_program_body(void (*body)(int, char**)) {
  const int back = ::open(".", O_RDONLY | O_DIRECTORY);
  if (back < 0 || ::chdir(scratch_path().c_str()) != 0) fail("cannot enter the scratch directory");
  body_run r = run_body(body, {"fuzz"});
  if (::fchdir(back) != 0) fail("cannot leave the scratch directory");
  ::close(back);
  return r;
}

// A byte string shown with its non-printable bytes escaped, cut after `limit` bytes.
inline std::string shown(const std::string& bytes, size_t limit = 400) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 32 && c < 127 && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

}  // namespace fuzz
