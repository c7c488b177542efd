// program.h: the frame that runs each program's body: the standard streams, the console device, the signal
// policy, and the system's error turned into the fatal report and exit status 255.
#pragma once
#include <exception>
#include <string_view>

#include "console/console.h"
#include "files/backup.h"
#include "files/lock.h"
#include "terminal/terminal.h"

// Runs `body` as the program `module` on the console device `device` and returns its exit status: that of
// end_program (0 for a body that returns), or 255 after a fatal report; 255 too, with a line on standard
// error (write_error_head), when standard output lost what was written to it. Also makes sure descriptors
// 0..2 are open, so that no data file can take one of them.
int run_program(std::string_view module, int argc, char** argv, void (*body)(int argc, char** argv),
                const con_device& device = line_device);

// What run_program does before the body, for a runner of program bodies of its own (the tests'): names the
// program after argv[0] (process/way_out.h) and joins the way out with the give-back of the console and the
// terminal.
void begin_program(int argc, char** argv);

// Takes the lock on the game directory `dir` as `kind` (dir_lock). When another program holds it, says so in
// one line on standard error before waiting ("picmove: waiting for another program that is writing in
// /srv/game1"), so that a wait is never silent; says nothing otherwise.
void lock_game_directory(std::string_view dir, lock_kind kind);

// The line on standard error of a wait for the lock, after "program: ": the head, what the other program is
// doing while this one waits (only a writer keeps a reader waiting), and the directory.
inline constexpr std::string_view lock_wait_head = "waiting for another program that is ";
inline constexpr std::string_view lock_wait_for_writer = "writing in ";
inline constexpr std::string_view lock_wait_for_any = "reading or writing in ";

// Names the backup that back_up_before_first_write (files/backup.h) has just made of `backup`'s file, on
// standard error when the settings ask (-v): "backup: 'TALVOR.HST' -> 'TALVOR.HST.~3~'"; once, and nothing
// when none was made.
void name_backup_made(file_backup& backup);

// What a --check line starts with when the command answers for several games: the directory as typed and
// this, "g01: slot 3: ...", as grep names files.
inline constexpr std::string_view check_game_separator = ": ";

// How a script mode (--list, --check, --set, --defaults, a save's preview -n) ends one game that failed, by
// what the failure threw (std::current_exception() in its handler). Says why in one line on standard error
// (the error's note, which names the file and why; else "DIR: message", DIR the directory as typed), lets the
// game's files, its lock and the held signals go, and gives 255. No fatal report and no key prompt: a
// script's standard output stays its data, and a script run at a terminal does not wait. A program_end is
// thrown on.
int script_game_failed(std::string_view typed_dir, const std::exception_ptr& thrown);

// The status of a script mode's answers for several games, one game's `status` added to what came before:
// 255 when any failed, else 1 when any is not as a run would leave it, else 0.
int combined_status(int so_far, int status);
