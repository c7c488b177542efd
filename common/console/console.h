// console.h: the 80 x 25 text console of the three programs: cells and colours, the cursor, text and number
// output with its stream form for redirected output, the key poll, the pause and the bell. The console is
// plain data and rules; what lies outside it (standard output, a terminal, a test's memory) is a device
// that the program's frame attaches.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

inline constexpr int con_rows = 25;
inline constexpr int con_cols = 80;
inline constexpr int con_window_rows = 24;

// One character cell: the byte shown and its PC text attribute
// (blink in bit 7, background mod 8 in bits 4..6, foreground mod 16 in bits 0..3).
struct con_cell {
  unsigned char ch = ' ';
  unsigned char attr = 0x07;
};

// The console as a device shows it: every cell, the cursor (column 81: a wrap is pending), and whether any
// cell changed since the device was last shown the console.
struct con_picture {
  const con_cell (*cells)[con_cols];
  int row;
  int col;
  bool changed;
};

// The outside world of the console. The console calls nothing but these; a null entry does nothing.
struct con_device {
  // Writes bytes of the stream form, whole lines at a time and whatever is pending before a wait.
  void (*write)(std::string_view bytes);
  // Asked at the first screen operation (colours, cursor, clear): takes the terminal for the screen and
  // says yes, or says no and the output stays in the stream form, where screen operations do nothing.
  bool (*take_screen)();
  // Shows the screen, once taken, before every wait and flush; an unchanged picture should cost nothing.
  void (*show)(const con_picture& picture);
  // Rings the bell of the screen; the stream form rings with the byte 7 instead.
  void (*bell)();
  // Waits for the next key and returns its text; raises "Input past end of file" when none can come any more.
  std::string (*next_key)();
  // Waits for a pause whose timer runs `ticks` of 1/18.2 s (0: no timer) to end: on the timer, on a key
  // pressed during it (it stays for the next key), or at once when no key can come any more. Keys that were
  // waiting before it neither end it nor are lost.
  void (*pause)(int ticks);
  // Gives the terminal back as it was: leaves the screen, restores its modes, drops unread keys.
  void (*give_back)();
  // Whether a person is at the terminal to answer the fatal report's prompt.
  bool (*interactive)();
  // Whether a key is waiting now, so that next_key would return it at once; never waits for one.
  bool (*key_waiting)();
};

// Starts the console afresh on `device`: blank 80 x 25 model, 7 on 0, cursor at 1,1, nothing written yet.
void con_attach(const con_device& device);

// The PC text attribute of a colour pair.
unsigned char con_attribute(int fg, int bg);

// Sets the current colours; an omitted value keeps its value. Raises "Illegal function call" for no value
// or a value out of range (foreground 0..31, background 0..15).
void con_set_color(std::optional<int> fg, std::optional<int> bg,
                   source_place where = source_place::current());
// Moves the cursor; an omitted value keeps its value. Raises "Illegal function call" outside 1..25 / 1..80.
void con_locate(std::optional<int> row, std::optional<int> col, source_place where = source_place::current());
// Blanks all 25 rows in the current colours; cursor to 1,1.
void con_clear();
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

// The next key text: one character, or 0 and a scan code. A key already waiting (one that ended a pause
// among them) comes at once; otherwise the poll sleeps until one comes.
std::string con_poll_key(source_place where = source_place::current());
// Whether a key is waiting now, so that con_poll_key would return it at once; never waits. False on a device
// that cannot tell.
bool con_key_waiting();
// The timer of a pause of n seconds in ticks of 1/18.2 s: 18n + round(n/5); 0 (no timer) for n
// outside 1..131071.
int pause_ticks(int32_t seconds);
// Waits for the timer or for a key pressed during the pause; that key stays for the next poll. Keys that
// were waiting before the pause stay too and do not end it.
void con_pause(int32_t seconds);
// Rings the terminal bell.
void con_beep();

// Sends out what is pending: the stream bytes, or the changed screen.
void con_flush();
// Gives the terminal back: presents the last screen, leaves full-screen mode, shows the cursor, discards
// unread keys; later output is in the stream form. Every way out of a program calls it; twice is harmless.
void con_finish();
// Whether a person is at the terminal to answer a prompt (false before a device is attached).
bool con_interactive();

// The model as the console holds it, for the device that shows it and for tests.
con_picture con_model();
