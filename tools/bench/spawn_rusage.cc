// spawn_rusage.cc: the benchmarks' starter. Runs one program and writes to REPORT_FILE one line: its wall
// time from start to exit in nanoseconds, its peak resident set in KiB, its user and system CPU time in
// microseconds and its exit status (128 + the signal number when a signal ended it).
//
//     spawn_rusage REPORT_FILE PROGRAM [ARGS...]
//
// The benchmark script cannot start the program itself and trust ru_maxrss: the kernel carries the peak
// resident set of the process that forked over into the exec'd program, so every child of a Python
// interpreter reports the interpreter's ten-odd megabytes. This starter is small (built static where the
// machine allows), so the figure it reads is the program's own. It inherits standard input and output, so
// the program and the do-nothing process it is measured against are started the same way.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

long long nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long long microseconds(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: spawn_rusage REPORT_FILE PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  // posix_spawn shares this small process's memory until the exec, so the child starts from our peak.
  const int failed = posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
  if (failed != 0) {
    std::fprintf(stderr, "spawn_rusage: cannot start %s: %s\n", argv[2], std::strerror(failed));
    return 127;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("spawn_rusage: wait4");
      return 127;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const int exit_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::perror("spawn_rusage: report file");
    return 127;
  }
  std::fprintf(report, "%lld %ld %lld %lld %d\n", nanoseconds(end) - nanoseconds(start), usage.ru_maxrss,
               microseconds(usage.ru_utime), microseconds(usage.ru_stime), exit_status);
  return std::fclose(report) == 0 ? 0 : 127;
}
