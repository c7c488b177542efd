// program.cc: the frame that runs each program's body, turning the system's error into the fatal report and
// exit status 255.
#include "frame/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "base/error.h"
#include "files/binfile.h"
#include "files/lock.h"
#include "files/names.h"
#include "frame/fatal.h"
#include "process/signals.h"

namespace {

// A closed descriptor 0..2 would be taken by the next open, and console output would land in a data file.
void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// The last component of argv[0], as stderr lines name the program.
std::string_view program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return {};
  std::string_view name = argv[0];
  const size_t cut = name.rfind('/');
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

void close_everything() {
  con_finish();
  bin_close_all();
  dir_unlock();
}

}  // namespace

int run_program(std::string_view module, int argc, char** argv, void (*body)(int argc, char** argv),
                const con_device& device) {
  open_standard_streams();
  con_attach(device);
  signals_take_policy();
  sys_error failure{};
  try {
    body(argc, argv);
    close_everything();
    return 0;
  } catch (const program_end& end) {
    close_everything();
    return end.status;
  } catch (const sys_error& e) {
    failure = e;
  } catch (const std::bad_alloc&) {
    failure = sys_error{err_out_of_memory, source_place::current(), {}};
  } catch (const std::length_error&) {
    failure = sys_error{err_out_of_string_space, source_place::current(), {}};
  } catch (...) {
    failure = sys_error{0, source_place::current(), {}};  // reported as "Unprintable error"
  }
  try {
    fatal_report(failure, module, program_name(argc, argv));
  } catch (...) {
    // The report itself failed (its console raised): the exit status still tells the failure.
    bin_close_all();
    dir_unlock();
    signals_release();
  }
  return 255;
}

void lock_game_directory(std::string_view program, std::string_view dir, lock_kind kind) {
  if (dir_try_lock(dir, kind)) return;
  std::string line(lock_wait_head);
  line += kind == lock_kind::shared ? lock_wait_for_writer : lock_wait_for_any;
  line += absolute_dir(resolve_name(dir).path);
  write_note_line(program, line);
  dir_lock(dir, kind);
}
