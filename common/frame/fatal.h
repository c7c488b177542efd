// fatal.h: the fatal report of the system's error with, for a failure about a file, the line on standard
// error that names the file and why; the lines a program writes on standard error, and the data of a script
// mode on standard output. The normal end is end_program (process/way_out.h).
#pragma once
#include <cstddef>
#include <string_view>

#include "base/error.h"

// The fatal report's line: the message, fatal_in_module, the module name blank-padded to module_field,
// fatal_at_address and the address; on a terminal the key prompt follows.
inline constexpr size_t module_field = 8;
inline constexpr std::string_view fatal_in_module = " in module ";
inline constexpr std::string_view fatal_at_address = " at address ";
inline constexpr std::string_view fatal_key_prompt = "Hit any key to return to system";

// The line on standard error of output that could not be written, after "program: ": the head and the
// system's reason ("write error: No space left on device"), then, for a run that changed files before its
// report was lost, the tail that says the change is made.
inline constexpr std::string_view write_error_head = "write error: ";
inline constexpr std::string_view write_error_report_lost = " (the files are written; the report is lost)";

// Writes the fatal report of `e` for `module`, and after it, when the error carries a note, the line
// "program: note" on standard error; then lets the process state go (release_process_state: the held
// signals last, after the report) and, when standard input and output are both terminals, prompts for one
// key. Returns; the caller exits with 255.
void fatal_report(const sys_error& e, std::string_view module);

// Writes "program: text" as one line to standard error, after the console's own output, so that on one
// terminal the two come in the order they were written; the program is named as program_name() says. While
// the screen is taken the line is held, and written once the terminal is given back (write_held_notes), so
// that it neither lands in the middle of the screen nor is wiped by it.
void write_note_line(std::string_view text);
// Writes the lines write_note_line held while the screen was taken; the way out calls it once the terminal
// is given back.
void write_held_notes();

// Writes `bytes` to standard output as they are, past the console's stream form: the lines of a script mode
// (--list, --check), which a reader that went away does not turn into a failure (term_write_out).
void write_out(std::string_view bytes);
