// way_out.h: the one way out of a process. Every end of a program lets go of the process-wide state here, in
// one order: the normal end (end_program), the fatal report after its lines, the frame's fallback when the
// report itself fails, and the tests' runner of a program body. The owners of the pieces that sit above this
// layer join the way out with the function that gives their piece back. Also the program's name, as each of
// its lines on standard error starts.
#pragma once
#include <string>
#include <string_view>

// Names the program after `argv0`'s last component, as its lines on standard error name it ("pm" for a copy
// run as pm), the way GNU programs do; a missing or empty argv[0] leaves it unnamed.
void name_program(const char* argv0);
// The program's name, or fallback_program_name while it is unnamed.
std::string_view program_name();
inline constexpr std::string_view fallback_program_name = "error";
// The line "NAME: text" with its line end, NAME the program's name: the form of every line on standard error.
std::string program_line(std::string_view text);

// The pieces of process-wide state whose owners sit above this layer, each given back by the function its
// owner joins the way out with (harmless when nothing is held).
enum class way_out_step : unsigned char {
  console_and_terminal,  // the frame's: the screen left, the terminal's modes and handlers as they were
  file_table,            // files/binfile: every open file closed
  lock,                  // files/lock: the game directory's lock let go
};
void join_way_out(way_out_step step, void (*give_back)());

// Lets every piece of process-wide state go, in this order:
// 1. the console and the terminal, so that whatever comes next meets the terminal as the shell left it;
// 2. the file table: every file closed (a failing write of ours has removed what it made already);
// 3. the game directory's lock, once no file of the game is open any more;
// 4. last, the signals held while files were written (process/signals.h): one that arrived meanwhile is
//    delivered now and may end the program here. So a caller with a report to write, the fatal report of a
//    failing write, writes it before this call: the host reads why the write failed before the interrupt
//    takes effect.
// Harmless when nothing is held, and when called again. A step that raises (a console whose output fails)
// does not keep the others from being taken; its failure is raised once all of them are.
void release_process_state();

// Releases the process state and ends the program with `status` (0, or 1 for a check that found something
// to do, 2 for a refused command line): throws program_end (base/error.h), which run_program and the tests'
// runner catch, so that a program's body can be run by tests. Every end of a program comes through here.
[[noreturn]] void end_program(int status = 0);
