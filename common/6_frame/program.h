// program.h: the command line, the normal end and the fatal report shared by the three programs.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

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

// Writes the fatal report of `e` for `module`, closes all files, gives the terminal back and, when standard
// input and output are both terminals, prompts for one key. Returns; the caller exits with 255.
void fatal_report(const sys_error& e, std::string_view module);

// Runs `body` as the program `module` on the console device `device` and returns its exit status: 0 after
// end_program, 255 after a fatal report. Also makes sure descriptors 0..2 are open, so that no data file can
// take one of them.
int run_program(std::string_view module, int argc, char** argv, void (*body)(int argc, char** argv),
                const con_device& device = line_device);

// Holds SIGINT, SIGTERM and SIGHUP back while files are written, so that an interrupt never leaves one
// file new beside another old; release delivers what arrived meanwhile.
void signals_hold();
void signals_release();

// For --help and --version as the only argument: prints `usage` or the version to standard output and
// returns true (the caller then exits 0 touching nothing); otherwise returns false.
bool answer_help_or_version(int argc, char** argv, std::string_view program, std::string_view usage);
