// fault_test_support.h: test helpers for provoking and catching the system's errors: the error number a call
// raises, a forked child for faults that change the whole process, a drop to an unprivileged user, and faults
// that strace injects into a run of the test program.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>  // program_invocation_name
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

// The number of the system's error that `call` raises; 0 when it raises none.
template <typename F>
int error_number_of(F call) {
  try {
    call();
  } catch (const sys_error& e) {
    return e.number;
  }
  return 0;
}

// The note of the system's error that `call` raises; "(no failure)" when it raises none.
template <typename F>
std::string error_note_of(F call) {
  try {
    call();
  } catch (const sys_error& e) {
    return e.note;
  }
  return "(no failure)";
}

// Exit codes a forked child reports besides the value its body returns.
inline constexpr int child_unexpected_exception = 240;
inline constexpr int child_signal_base = 1000;

// Runs `body` (returning 0..239) in a forked child and gives its exit status, or child_signal_base plus the
// signal that killed it. An uncaught system error exits with its number.
template <typename F>
int run_in_child(F body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = child_unexpected_exception;
    try {
      code = body();
    } catch (const sys_error& e) {
      code = e.number;
    } catch (...) {
    }
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) return child_signal_base + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// The unprivileged user a test becomes, and its group: "nobody"'s, else 65534.
struct unprivileged_ids {
  uid_t uid;
  gid_t gid;
};
inline unprivileged_ids unprivileged_user_ids() {
  // The tests ask from a single thread, so the shared result of getpwnam cannot be overwritten under them.
  // cppcheck-suppress getpwnamCalled
  const passwd* nobody = getpwnam("nobody");
  return {nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534};
}

// In a child process: become the unprivileged user "nobody" so that file modes apply. True when the process
// is (now) unprivileged.
inline bool drop_to_unprivileged_user() {
  if (geteuid() != 0) return true;
  const auto [uid, gid] = unprivileged_user_ids();
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0 &&
         geteuid() != 0;
}

// True for the form of a failure location: four upper-case hex digits, a colon, four more.
inline bool is_address_form(std::string_view text) {
  if (text.size() != 9 || text[4] != ':') return false;
  for (size_t i = 0; i < 9; ++i)
    if (i != 4 && !((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) return false;
  return true;
}

// `output` with every well-formed location after "at address " replaced by "XXXX:XXXX", so that a test can
// compare a whole report byte for byte without knowing where the failing call stands.
inline std::string masked_addresses(std::string output) {
  const std::string marker = "at address ";
  for (size_t at = output.find(marker); at != std::string::npos; at = output.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    if (start + 9 <= output.size() && is_address_form(std::string_view(output).substr(start, 9)))
      output.replace(start, 9, "XXXX:XXXX");
  }
  return output;
}

// In a child: gives it mounts of its own and mounts a tmpfs with `options` ("size=8k") on the directory
// `path`, so that a test can fill a real file system. False when this system allows no private mounts.
inline bool mount_private_tmpfs(const char* path, const char* options) {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", path, "tmpfs", 0, options) == 0;
}

// Writes to `fd` until the small file system it is on is full; stops at 16 MiB, so that a fixture that
// missed its mount cannot fill a real disk.
inline void fill_file_system(int fd) {
  static const char block[4096] = {};
  for (int i = 0; i < 4096 && write(fd, block, sizeof block) > 0; ++i) {
  }
  for (int i = 0; i < 4096 && write(fd, block, 1) > 0; ++i) {
  }
}

// In a child: mounts a file system of its own on the directory `path` (as mount_private_tmpfs), writes the
// `files` (name inside `path`, bytes) on it and then fills it, so that the next byte any file needs fails
// with ENOSPC. False when this system allows no private mounts.
inline bool make_full_file_system(const std::string& path,
                                  std::initializer_list<std::pair<std::string, std::string>> files) {
  if (!mount_private_tmpfs(path.c_str(), "size=64k")) return false;
  for (const auto& [name, bytes] : files) {
    std::string file = path;
    file += "/";
    file += name;
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
    close(fd);
  }
  const int filler = open((path + "/FILL").c_str(), O_WRONLY | O_CREAT, 0644);
  fill_file_system(filler);
  close(filler);
  return true;
}

// True when strace is there and may trace a program here.
inline bool strace_can_trace() { return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0; }

// How a run of the test program under strace went: its exit status (-1 when it did not exit), and the calls
// that strace failed with an injected fault.
struct traced_run {
  int status = -1;
  std::set<std::string> injected;
};

// Runs this test program again under strace with `options` (the calls to trace, the faults to inject), with
// `environment` ("NAME=VALUE") naming the work of a helper that takes over before any test runs. A cross
// build's tests run under an emulator, which CTest names in HOSTTOOLS_TEST_EMULATOR: the run again goes
// through it too (strace then sees the emulator make the program's calls), and the program is the path it
// was started by, since the emulator's /proc/self/exe names the emulated loader.
inline traced_run run_self_under_strace(const std::string& environment, const std::string& options) {
  char self[4096] = {};
  const char* const emulator = std::getenv("HOSTTOOLS_TEST_EMULATOR");
  std::string program;
  if (emulator != nullptr && emulator[0] != '\0') {
    program = std::string(emulator) + " " + program_invocation_name;
  } else {
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {};
    program = self;
  }
  char trace[] = "/tmp/hosttools-trace-XXXXXX";
  const int trace_fd = mkstemp(trace);
  if (trace_fd < 0) return {};
  close(trace_fd);
  const std::string command =
      environment + " strace -qq -o " + trace + " " + options + " " + program + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  traced_run run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);)
    if (line.find("(INJECTED)") != std::string::npos) run.injected.insert(line.substr(0, line.find('(')));
  unlink(trace);
  return run;
}
