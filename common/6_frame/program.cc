// program.cc: the command line, the normal end, the fatal report and the frame that runs each program's
// body, turning the system's error into the report and exit status 255.
#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "binfile.h"
#include "version.h"

namespace {

// A closed descriptor 0..2 would be taken by the next open, and console output would land in a data file.
void open_standard_streams() {
  // Going up from 0 matters: open returns the lowest free descriptor, so a closed 1 is filled by
  // the open itself once 0 is taken. Then null_fd equals fd and has to stay open; dup2 and close
  // serve only the case where another number came back.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// The one list behind both signals_hold and signals_release, so that what is blocked is also what
// gets unblocked.
sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}

void write_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void write_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Ends the run with status 2 by throwing program_end, which run_program catches. Pending stdout
// text goes out first, so that it precedes the complaint on stderr.
[[noreturn]] void refuse(const program_options& options, std::string_view why) {
  std::fflush(stdout);
  write_note_line(options.name, std::string(why) + "\nTry '" + std::string(options.name) + " --help'.");
  throw program_end{2};
}

[[noreturn]] void answer(std::string_view text) {
  write_stdout(text);
  if (!text.empty() && text.back() != '\n') write_stdout("\n");
  std::fflush(stdout);
  throw program_end{0};
}

// The last component of argv[0], as stderr lines name the program.
std::string_view program_name(int argc, char** argv) {
  // A program can be started without argv[0]; the empty name makes fatal_report fall back to
  // "error".
  if (argc < 1 || argv[0] == nullptr) return {};
  std::string_view name = argv[0];
  const size_t cut = name.rfind('/');
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace

// Joins the arguments with single blanks, drops leading blanks only and upper-cases the rest: "",
// "talvor", "x" join to " talvor x" and give "TALVOR X".
std::string cmd_argument(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  const size_t first = tail.find_first_not_of(' ');
  tail.erase(0, first == std::string::npos ? tail.size() : first);
  return ascii_upper(tail);
}

// Leaves by exception rather than exit, so that destructors on the way up to run_program still
// run. The handler there repeats both clean-up calls; bin_close_all then finds no handle in use.
void end_program() {
  bin_close_all();
  con_finish();
  throw program_end{0};
}

void fatal_report(const sys_error& e, std::string_view module, std::string_view program) {
  con_finish();  // leaves the full screen, so that the report stays visible afterwards
  std::string field(module);
  // Pads a short module name to module_field; a longer one is kept whole.
  if (field.size() < module_field) field.append(module_field - field.size(), ' ');
  std::string line(error_message(e.number));
  line += fatal_in_module;
  line += field;
  line += fatal_at_address;
  line += error_address(e.where);
  con_write_line("");
  con_write_line(line);
  con_flush();
  const std::string note = file_failure_note(e.where);
  if (!note.empty()) write_note_line(program.empty() ? std::string_view("error") : program, note);
  // Files and the directory lock are given up before the wait for a key, which may last
  // indefinitely and would block another program in dir_lock.
  bin_close_all();
  // A failure between signals_hold and signals_release would otherwise leave Ctrl-C blocked during
  // that wait.
  signals_release();
  if (!con_interactive()) return;
  con_write_line("");
  con_write(fatal_key_prompt);
  con_flush();
  term_wait_any_key();
  con_write_line("");
  con_flush();
}

int run_program(std::string_view module, int argc, char** argv, void (*body)(int argc, char** argv),
                const con_device& device) {
  open_standard_streams();
  con_attach(device);
  signal(SIGXFSZ, SIG_IGN);  // an over-large write then fails with EFBIG and is reported as "Disk full"
  // Carries the error out of the handlers, so that one report below serves all kinds of failure.
  sys_error failure{};
  try {
    body(argc, argv);
    con_finish();
    bin_close_all();
    return 0;
  } catch (const program_end& end) {
    con_finish();
    bin_close_all();
    return end.status;
  } catch (const sys_error& e) {
    failure = e;
  } catch (const std::bad_alloc&) {
    // The exception holds no source place, so the report gives this line as the address, not the
    // failed allocation.
    failure = sys_error{err_out_of_memory, source_place::current()};
  } catch (const std::length_error&) {
    failure = sys_error{err_out_of_string_space, source_place::current()};
  } catch (...) {
    failure = sys_error{0, source_place::current()};  // reported as "Unprintable error"
  }
  try {
    fatal_report(failure, module, program_name(argc, argv));
  } catch (...) {
    // The report itself failed (its console raised): the exit status still tells the failure.
    bin_close_all();
  }
  return 255;
}

// Blocked signals stay pending until signals_release. Holds are not counted: one release undoes
// several.
void signals_hold() {
  const sigset_t set = held_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void signals_release() {
  const sigset_t set = held_signals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

command_line read_command_line(int argc, char** argv, const program_options& options) {
  command_line line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument are operands, but "-5" is taken for an option.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      line.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      // Only the first "--" is swallowed; a second one becomes an operand.
      options_end = true;
    } else if (arg == "--help") {
      // Does not return, so order decides: an unknown option before --help is refused, one after
      // it is never seen.
      answer(options.usage);
    } else if (arg == "--version") {
      std::string text(options.name);
      text += " (";
      text += hosttools_package;
      text += ") ";
      text += hosttools_version;
      text += '\n';
      text += hosttools_licence;
      answer(text);
    } else if (options.dry_run && (arg == "-n" || arg == "--dry-run")) {
      line.dry_run = true;
    } else {
      refuse(options, "unknown option '" + std::string(arg) + "'");
    }
  }
  // A negative most_operands means no limit.
  if (options.most_operands >= 0 && static_cast<int>(line.operands.size()) > options.most_operands)
    refuse(options, "too many arguments");
  return line;
}

void write_note_line(std::string_view program, std::string_view text) {
  // Console text still buffered must come out before the stderr line.
  con_flush();
  std::string line(program);
  line += ": ";
  line += text;
  line += '\n';
  write_stderr(line);
  std::fflush(stderr);
}

std::string joined_operands(const command_line& line) {
  std::string out;
  for (size_t i = 0; i < line.operands.size(); ++i) {
    if (i > 0) out += ' ';
    out += line.operands[i];
  }
  return out;
}
