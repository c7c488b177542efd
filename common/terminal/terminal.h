// terminal.h: the terminal every program may use: its modes taken and given back, keys read from it (or
// from a pipe or a file on standard input), waiting for them without waking in between, job control, and
// the give-back that the signal handlers perform on every way out.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

// What a wait for a key ended with.
enum class term_event : unsigned char {
  key,      // a key came (its text)
  timeout,  // the deadline passed, or nothing was waiting (a deadline of 0)
  resized,  // the terminal changed its size
  resumed,  // the program was stopped and is the terminal's foreground again: the screen must be drawn anew
  ended,    // no key can come any more: the end of a key file, or a terminal that hung up
};

struct term_input {
  term_event event;
  std::string key;
};

// The monotonic clock in nanoseconds, for deadlines.
int64_t term_now_ns();

// Waits for the next key until `deadline_ns` (term_now_ns() time; -1: no deadline; 0: only what is waiting).
// Keys from a terminal are read raw (the modes are taken at the first wait) and decoded by the key table;
// from a pipe or a file each byte is a key, a 0 byte and the byte after it one extended key. Sleeps in the
// kernel meanwhile.
term_input term_wait_key(int64_t deadline_ns);

// Whether a key is waiting now, so that term_wait_key would return it at once; reads what is waiting on
// standard input but never waits for more. On a terminal neither a paste nor a sequence still coming is a
// key.
bool term_key_waiting();

// The deadline of a pause whose timer runs `ticks` of 1/18.2 s from now; -1 (none) for 0 ticks.
int64_t term_pause_deadline(int ticks);
// Waits during a pause until `deadline_ns` (-1: none) for a new key to be pressed (event `key`, the key
// staying unread for term_wait_key), the deadline (`timeout`), or no key being able to come (`ended`). Keys
// typed before the pause do not end it and stay unread; a paste on a terminal is no key and does not end it.
term_input term_wait_pause(int64_t deadline_ns);

// The terminal mode of bracketed paste (the brackets are in keys.h), on and off, in the xterm form: the
// presenter asks for it whatever TERM says, since few terminal descriptions list it (screen's does not,
// though tmux behind it honours it), and a terminal that does not know the mode ignores the request.
inline constexpr std::string_view paste_mode_on = "\x1b[?2004h";
inline constexpr std::string_view paste_mode_off = "\x1b[?2004l";

// Takes the terminal for keys without echo, or with `screen` for a full-screen presenter: the modes, the
// signal handlers that give it back, and job control. Harmless when standard input is no terminal.
void term_take(bool screen);
// What to write to leave the screen and to enter it again (attributes off, keypad, cursor, alternate
// screen), for the handlers of the ending signals and for Ctrl-Z; set by the presenter while it is up.
void term_set_screen_bytes(std::string_view leave, std::string_view enter);
// Gives the terminal back as it was: modes, handlers, unread keys dropped. Harmless when never taken.
void term_give_back();

// Writes all of `bytes` to standard output, the one way the programs write there. The first write that
// fails (a full disk, a device error) is kept for term_output_error, and nothing more is written, so that a
// report is never left with a gap inside; a pipe whose reader went away takes nothing more either, but that
// is no failure: the reader has read what it wanted. Neither ends the program: a run that writes files goes
// on to its end.
void term_write_out(std::string_view bytes);
// Writes all of `bytes` to standard error; a failure there has nowhere to be told and is dropped.
void term_write_err(std::string_view bytes);
// Starts the record of standard output afresh: nothing written, nothing failed.
void term_output_begin();
// At the end of a program, once everything is written: the errno of the first write to standard output
// that failed (a last check of the written output, as a close would report it, included), 0 when none did.
int term_output_error();

// Whether standard input and standard output are both terminals: a host is there to answer a key, and sees
// what the program shows (a console device's `interactive`).
bool term_both_streams_terminals();

// For the fatal report's prompt: discards waiting keys, waits for one key (not echoed), discards the rest.
void term_wait_any_key();

// The console device of a program that writes only lines: standard output in the stream form, keys from
// standard input, no screen.
extern const con_device line_device;
