// program.h: the command line, the normal end and the fatal report shared by the three programs.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "error.h"
#include "terminal.h"

// The fatal report's line: the message, fatal_in_module, the module name blank-padded to module_field,
// fatal_at_address and the address; on a terminal the key prompt follows.
inline constexpr size_t module_field = 8;
inline constexpr std::string_view fatal_in_module = " in module ";
inline constexpr std::string_view fatal_at_address = " at address ";
inline constexpr std::string_view fatal_key_prompt = "Hit any key to return to system";

// The arguments joined by single blanks, leading blanks removed, a..z turned into A..Z.
std::string cmd_argument(int argc, char** argv);

// Closes all files, gives the terminal back and ends the program with status 0: throws program_end, which
// run_program catches, so that a program's body can be run by tests.
[[noreturn]] void end_program();

// Writes the fatal report of `e` for `module`, and after it on standard error the line naming the file the
// failure was about, "program: note"; closes all files, gives the terminal back and, when standard input
// and output are both terminals, prompts for one key. Returns; the caller exits with 255.
void fatal_report(const sys_error& e, std::string_view module, std::string_view program = {});

// Runs `body` as the program `module` on the console device `device` and returns its exit status: 0 after
// end_program, 255 after a fatal report. Also makes sure descriptors 0..2 are open, so that no data file can
// take one of them.
int run_program(std::string_view module, int argc, char** argv, void (*body)(int argc, char** argv),
                const con_device& device = line_device);

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back while files are written, so that an interrupt never leaves
// one file new beside another old; release delivers what arrived meanwhile. A fatal report releases them
// after its report line, so that a signal during a failing write cannot swallow the report.
void signals_hold();
void signals_release();

// What a program takes on its command line besides its operands.
struct program_options {
  std::string_view name;   // as stderr lines name the program
  std::string_view usage;  // the --help text
  bool dry_run;            // takes -n / --dry-run
  int most_operands;       // -1 for any number
};

// What the command line asked for.
struct command_line {
  bool dry_run = false;
  std::vector<std::string> operands;  // as typed
};

// Reads --help, --version, -n / --dry-run (where taken) and "--", which ends the options. --help and
// --version answer on standard output and end the program with status 0; an unknown option or too many
// operands is explained on standard error and ends it with status 2; both before any file is touched.
command_line read_command_line(int argc, char** argv, const program_options& options);

// Writes "program: text" as one line to standard error, after the console's own output, so that on one
// terminal the two come in the order they were written.
void write_note_line(std::string_view program, std::string_view text);

// The operands joined by single blanks, as typed: the game directory of a name with blanks in it.
std::string joined_operands(const command_line& line);
