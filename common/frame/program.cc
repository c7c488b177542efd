// program.cc: the frame that runs each program's body, turning the system's error into the fatal report and
// exit status 255.
#include "frame/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>

#include "base/error.h"
#include "base/quote.h"
#include "files/binfile.h"
#include "files/lock.h"
#include "files/names.h"
#include "files/os.h"
#include "frame/command_line.h"
#include "frame/fatal.h"
#include "process/signals.h"
#include "process/way_out.h"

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

// The first step of the way out: the console's screen left, and through its device the terminal given back
// as it was; then the lines on standard error held while the screen was up.
void give_back_console_and_terminal() {
  con_finish();
  write_held_notes();
}

// The status of a program that ended with `status`, once standard output has been checked: 255, after a line
// on standard error saying why, when something written there was lost. A run that changed files and ended
// without a fatal report says that those are written, so that the host does not make the change again.
int status_after_output(int status, bool changed_files) {
  const int err = term_output_error();
  if (err == 0) return status;
  std::string line(write_error_head);
  line += os_reason(err);
  if (changed_files && status != 255) line += write_error_report_lost;
  write_note_line(line);
  return 255;
}

// The system's error that a failure thrown as `thrown` stands for; a program_end is thrown on.
sys_error error_of(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const program_end&) {
    throw;
  } catch (const sys_error& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return sys_error{err_out_of_memory, source_place::current(), {}};
  } catch (const std::length_error&) {
    return sys_error{err_out_of_string_space, source_place::current(), {}};
  } catch (...) {
  }
  return sys_error{0, source_place::current(), {}};  // reported as "Unprintable error"
}

// Runs `body` to its end, or to the fatal report; returns the exit status.
int run_body(std::string_view module, int argc, char** argv, void (*body)(int argc, char** argv)) {
  sys_error failure{};
  try {
    body(argc, argv);
    end_program(0);
  } catch (const program_end& end) {
    return end.status;
  } catch (...) {
    failure = error_of(std::current_exception());
  }
  try {
    fatal_report(failure, module);
  } catch (...) {
    // The report itself failed (its console raised): the rest of the way out is still taken, and the exit
    // status still tells the failure.
    try {
      release_process_state();
    } catch (...) {
    }
  }
  return 255;
}

}  // namespace

void begin_program(int argc, char** argv) {
  name_program(argc > 0 ? argv[0] : nullptr);
  join_way_out(way_out_step::console_and_terminal, give_back_console_and_terminal);
}

int run_program(std::string_view module, int argc, char** argv, void (*body)(int argc, char** argv),
                const con_device& device) {
  open_standard_streams();
  con_attach(device);
  term_output_begin();
  signals_take_policy();
  begin_program(argc, argv);
  const uint64_t writes_before = bin_writes_made();
  const int status = run_body(module, argc, argv, body);
  return status_after_output(status, bin_writes_made() != writes_before);
}

void lock_game_directory(std::string_view dir, lock_kind kind) {
  if (dir_try_lock(dir, kind)) return;
  std::string line(lock_wait_head);
  line += kind == lock_kind::shared ? lock_wait_for_writer : lock_wait_for_any;
  line += absolute_dir(resolve_name(dir).path);
  write_note_line(line);
  dir_lock(dir, kind);
}

// A name as the backup line shows it: in quotes, or, when it holds a byte a terminal would act on, in the
// shell-escape form, whose own quotes stand for them.
std::string verbose_backup_name(const std::string& name) {
  const std::string quoted = quoted_name(name);
  return quoted != name ? quoted : verbose_backup_quote + name + verbose_backup_quote;
}

void name_backup_made(file_backup& backup) {
  if (backup.made.empty()) return;
  if (backup.settings.verbose) {
    std::string line(verbose_backup_head);
    line += verbose_backup_name(backup.name);
    line += verbose_backup_arrow;
    line += verbose_backup_name(backup.made);
    write_note_line(line);
  }
  backup.made.clear();
}

int script_game_failed(std::string_view typed_dir, const std::exception_ptr& thrown) {
  const sys_error failure = error_of(thrown);
  std::string line = failure.note;
  if (line.empty()) {
    line = typed_dir.empty() ? absolute_dir("") : quoted_name(typed_dir);
    line += ": ";
    line += error_message(failure.number);
  }
  write_note_line(line);
  // The game's files and lock, but not the console nor the terminal: the next game is answered on them.
  bin_close_all();
  dir_unlock();
  // An interrupt held while the failing files were read comes now, after the line.
  signals_release();
  return 255;
}

int combined_status(int so_far, int status) {
  if (so_far == 255 || status == 255) return 255;
  return so_far == 1 || status == 1 ? 1 : 0;
}
