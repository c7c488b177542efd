// console.h: the 80 x 25 text console of the three programs: cells and colours, the cursor, text and number
// output, the key poll, the pause and the bell. The model is plain data; the terminal only presents it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

inline constexpr int con_rows = 25;
inline constexpr int con_cols = 80;
inline constexpr int con_window_rows = 24;

// One character cell: the byte shown and its PC text attribute
// (blink in bit 7, background mod 8 in bits 4..6, foreground mod 16 in bits 0..3).
struct con_cell {
  unsigned char ch = ' ';
  unsigned char attr = 0x07;
};

// Where console output goes; chosen at the first console service.
enum class con_output : unsigned char {
  none,    // not set up yet
  stream,  // standard output in the stream form: bytes unchanged, line ends as CR LF, the column counted
  screen,  // the model, presented full-screen on the terminal
  memory,  // tests: the model is kept and the stream form is collected in `captured`
};

// Where keys come from; chosen at the first key service.
enum class con_input : unsigned char {
  none,      // not set up yet
  terminal,  // the terminal, decoded into key texts by the presenter
  stream,    // a pipe or a file: each byte one key, a 0 byte and the byte after it one extended key
  memory,    // tests: from `queued_keys`; a poll on an empty queue raises "Input past end of file"
};

// The console table: the one record of console state of a program.
struct console_table {
  con_cell cells[con_rows][con_cols];
  int row = 1;  // 1..25
  int col = 1;  // 1..81; 81 means a wrap is pending
  int fg = 7;   // 0..31; 16..31 blink
  int bg = 0;   // 0..15; 8..15 show as 0..7
  con_output output = con_output::none;
  con_input input = con_input::none;
  bool stdout_is_terminal = false;  // stream output on a terminal turns into the screen at a screen operation
  bool dirty = false;               // the model changed since it was last presented
  std::string captured;             // memory output: the bytes the stream form would have written
  std::string queued_keys;          // memory input: key texts still to come
  std::string ready_keys;  // key texts taken from the source but not yet polled (e.g. the key ending a pause)
  int bells = 0;           // times the bell was rung
  int last_pause_ticks = -1;      // ticks of the most recent pause's timer (0: no timer)
  int stream_col = 1;             // the column counted in the stream form, 1..81 (81: a wrap is pending)
  std::string stream_pending;     // stream output: bytes not yet written to standard output
  bool key_zero_pending = false;  // stream input: a 0 byte was read, the scan code byte not yet
  bool input_ended = false;       // stream input: the end of standard input was reached
};

// The console table of this program.
console_table& con_table();

// Tests: resets the console to a blank 80 x 25 model with memory output and `keys` as memory input.
void con_use_memory(std::string keys = {});

// The PC text attribute of a colour pair.
unsigned char con_attribute(int fg, int bg);

// Sets the current colours; an omitted value keeps its value. Raises "Illegal function call" for no value
// or a value out of range (foreground 0..31, background 0..15).
void con_set_color(std::optional<int> fg, std::optional<int> bg,
                   source_place where = source_place::current());
// Moves the cursor; an omitted value keeps its value. Raises "Illegal function call" outside 1..25 / 1..80.
void con_locate(std::optional<int> row, std::optional<int> col, source_place where = source_place::current());
// Blanks all 25 rows in the current colours; cursor to 1,1.
void con_clear(source_place where = source_place::current());
// The row the next character goes to (the next row while a wrap is pending, 24 at most then).
int con_cursor_row();
// The cursor column 1..80; 1 while a wrap is pending.
int con_cursor_col();

// Writes text at the cursor under the fit rule; 7 rings, 9 tabs, 10 and 13 end the line.
void con_write(std::string_view text);
// con_write, then a line end.
void con_write_line(std::string_view text);

enum class num_form : unsigned char { int16, single };
// The number text: sign character (blank or "-"), digits, one trailing blank.
std::string number_text(double value, num_form form);
// Writes number_text under the fit rule, then a line end if asked.
void con_write_number(double value, num_form form, bool line_end);

// The next key text: "" when none is waiting, one character, or 0 and a scan code. Never waits for a key.
std::string con_poll_key(source_place where = source_place::current());
// The timer of a pause of n seconds in ticks of 1/18.2 s: 18n + round(n/5); 0 (no timer) for n
// outside 1..131071.
int pause_ticks(int32_t seconds);
// Waits for the timer or for a key pressed during the pause; that key stays for the next poll.
void con_pause(int32_t seconds, source_place where = source_place::current());
// Rings the terminal bell.
void con_beep();

// Sends out what is pending: the stream bytes, or the changed screen.
void con_flush();
// Gives the terminal back: presents the last screen, leaves full-screen mode, shows the cursor, discards
// unread keys. Every way out of a program calls it; calling it twice is harmless.
void con_finish();
