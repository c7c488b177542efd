// console.cc: the console record and its services: the 80 x 25 model with its writing rules, the stream form
// of redirected output, number texts, the key poll and the pause. A device (attached by the program's frame)
// shows the model, delivers keys and waits; every rule of what the programs see lives here.
//
// Stream form: bytes go out unchanged except that every line end, and every byte 10 or 13 of a text, becomes
// CR LF. The column is counted with the same width, fit rule and wrap as the screen. A tab goes out as the
// byte 9 itself and counts as the blanks the screen would have written (to the next column 9, 17, 25 ...),
// which is where an 8-column tab stop of a terminal or a pager puts it.
#include "console/console.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"

namespace {

// The console record: the one record of console state of a program.
struct console_state {
  con_cell cells[con_rows][con_cols];
  int row = 1;  // 1..25
  int col = 1;  // 1..81; 81 means a wrap is pending
  int fg = 7;   // 0..31; 16..31 blink
  int bg = 0;   // 0..15; 8..15 show as 0..7
  const con_device* device = nullptr;
  bool on_screen = false;      // screen operations change the model, and the device shows it
  bool streaming = true;       // the stream form is written
  bool asked_screen = false;   // the device was asked once whether it takes the screen
  bool changed = false;        // the model changed since the device last showed it
  int stream_col = 1;          // the column counted in the stream form, 1..81 (81: a wrap is pending)
  std::string stream_pending;  // stream output: bytes not yet written
};

console_state state;

constexpr int stream_width = 80;

// The console before any device is attached shows nothing and reads no keys.
constexpr con_device no_device{};

const con_device& device() { return state.device ? *state.device : no_device; }

void flush_stream() {
  if (state.stream_pending.empty()) return;
  if (device().write) device().write(state.stream_pending);
  state.stream_pending.clear();
}

// --- the model -------------------------------------------------------------------------------------------

void blank_rows(int first, int last) {
  const con_cell blank{' ', con_attribute(state.fg, state.bg)};
  for (int r = first; r <= last; ++r)
    for (auto& cell : state.cells[r - 1]) cell = blank;
}

// A screen operation: on the first one the device may take the screen (blank, 7 on 0, cursor at 1,1);
// without a screen the stream form goes on and screen operations do nothing. Returns whether the model is
// to be changed.
bool screen_operation() {
  if (state.on_screen) return true;
  if (state.asked_screen) return false;
  state.asked_screen = true;
  flush_stream();
  if (!device().take_screen || !device().take_screen()) return false;
  state.fg = 7;
  state.bg = 0;
  blank_rows(1, con_rows);
  state.row = 1;
  state.col = 1;
  state.changed = true;
  state.on_screen = true;
  state.streaming = false;
  return true;
}

// Shows what was written: the screen, or the batched stream bytes.
void present() {
  if (state.on_screen && device().show) {
    device().show(con_model());
    state.changed = false;
  }
  flush_stream();
}

void scroll_window() {
  for (int r = 1; r < con_window_rows; ++r)
    for (int c = 0; c < con_cols; ++c) state.cells[r - 1][c] = state.cells[r][c];
  blank_rows(con_window_rows, con_window_rows);
  state.changed = true;
}

void model_line_end() {
  state.col = 1;
  if (state.row >= con_window_rows) {
    state.row = con_window_rows;
    scroll_window();
  } else {
    ++state.row;
  }
}

void model_char(unsigned char ch) {
  if (state.col > con_cols) model_line_end();
  // Only a cell that really changes marks the model: the entry field rewrites itself on every key, and an
  // unchanged screen must cost the device nothing.
  con_cell& cell = state.cells[state.row - 1][state.col - 1];
  const con_cell written{ch, con_attribute(state.fg, state.bg)};
  if (cell.ch != written.ch || cell.attr != written.attr) {
    cell = written;
    state.changed = true;
  }
  ++state.col;
}

void model_tab() {
  do model_char(' ');
  while ((state.col - 1) % 8 != 0);
}

// --- the stream form -------------------------------------------------------------------------------------

void stream_line_end() {
  state.stream_pending.append("\r\n");
  state.stream_col = 1;
  flush_stream();
}

void stream_char(char ch) {
  if (state.stream_col > stream_width) stream_line_end();
  state.stream_pending.push_back(ch);
  ++state.stream_col;
}

void stream_tab() {
  if (state.stream_col > stream_width) stream_line_end();
  state.stream_pending.push_back('\t');
  do ++state.stream_col;
  while ((state.stream_col - 1) % 8 != 0);
}

// --- writing ---------------------------------------------------------------------------------------------

void ring_bell() {
  if (state.streaming) {
    state.stream_pending.push_back('\a');
    flush_stream();
  } else if (device().bell) {
    device().bell();
  }
}

void write_line_end() {
  model_line_end();
  if (state.streaming) stream_line_end();
}

// Writes one item under the fit rule: an item that does not fit in the rest of the row starts a new row,
// unless the row is still empty.
void write_item(std::string_view text) {
  if (text.empty()) return;
  const auto length = static_cast<int64_t>(text.size());
  if (length > 81 - state.col && state.col != 1) model_line_end();
  const bool stream = state.streaming;
  if (stream && length > 81 - state.stream_col && state.stream_col != 1) stream_line_end();

  for (const char byte : text) {
    switch (static_cast<unsigned char>(byte)) {
      case 7: ring_bell(); break;
      case 9:
        model_tab();
        if (stream) stream_tab();
        break;
      case 10:
      case 13: write_line_end(); break;
      default:
        model_char(static_cast<unsigned char>(byte));
        if (stream) stream_char(byte);
        break;
    }
  }
}

// --- number texts ----------------------------------------------------------------------------------------

// The digits and exponent of a single-precision value rounded to 7 significant digits, half up on the 8th
// digit of its exact decimal expansion, trailing zeros dropped: |value| = digits x 10^exponent.
struct decimal_value {
  int64_t digits;
  int exponent;
};

decimal_value round_to_seven_digits(float magnitude) {
  if (magnitude == 0.0f) return {0, 0};
  // A float's exact decimal expansion has at most 112 significant digits; printing 120 keeps every one,
  // so the 8th digit read below is the true one and not already rounded.
  char text[160];
  std::snprintf(text, sizeof text, "%.120e", static_cast<double>(magnitude));
  int64_t digits = text[0] - '0';
  for (int i = 2; i <= 7; ++i) digits = digits * 10 + (text[i] - '0');
  int exponent = std::atoi(std::strchr(text, 'e') + 1) - 6;
  if (text[8] >= '5') ++digits;  // 9999999 rounding up becomes 10000000: the zeros go below
  while (digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  return {digits, exponent};
}

std::string single_text(float value) {
  const decimal_value d = round_to_seven_digits(std::fabs(value));
  const std::string digits = std::to_string(d.digits);
  const int n = static_cast<int>(digits.size());
  const int e = d.exponent;
  const int k = n + e;
  std::string body;
  if (e >= -7 && e <= 7 && k <= 7) {
    if (k <= 0)
      body = "." + std::string(static_cast<size_t>(-k), '0') + digits;
    else if (k < n)
      body = digits.substr(0, static_cast<size_t>(k)) + "." + digits.substr(static_cast<size_t>(k));
    else
      body = digits + std::string(static_cast<size_t>(e), '0');
  } else {
    body = digits.substr(0, 1);
    if (n > 1) body += "." + digits.substr(1);
    const int shown = e + n - 1;
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "E%c%02d", shown < 0 ? '-' : '+', std::abs(shown));
    body += exp_text;
  }
  return body;
}

}  // namespace

// --- the services ----------------------------------------------------------------------------------------

void con_attach(const con_device& device) {
  state = console_state{};
  state.device = &device;
}

unsigned char con_attribute(int fg, int bg) {
  return static_cast<unsigned char>((fg >= 16 ? 0x80 : 0) | ((bg & 7) << 4) | (fg & 15));
}

void con_set_color(std::optional<int> fg, std::optional<int> bg, source_place where) {
  if (!fg && !bg) raise_error(err_illegal_function_call, where);
  if (fg && (*fg < 0 || *fg > 31)) raise_error(err_illegal_function_call, where);
  if (bg && (*bg < 0 || *bg > 15)) raise_error(err_illegal_function_call, where);
  if (!screen_operation()) return;
  if (fg) state.fg = *fg;
  if (bg) state.bg = *bg;
}

void con_locate(std::optional<int> row, std::optional<int> col, source_place where) {
  if (row && (*row < 1 || *row > con_rows)) raise_error(err_illegal_function_call, where);
  if (col && (*col < 1 || *col > con_cols)) raise_error(err_illegal_function_call, where);
  if (!screen_operation()) return;
  if (row) state.row = *row;
  if (col) state.col = *col;
}

void con_clear() {
  if (!screen_operation()) return;
  blank_rows(1, con_window_rows);
  blank_rows(con_rows, con_rows);
  state.row = 1;
  state.col = 1;
  state.changed = true;
}

int con_cursor_row() {
  if (state.col <= con_cols) return state.row;
  return state.row >= con_window_rows ? con_window_rows : state.row + 1;
}

int con_cursor_col() {
  const int col = state.on_screen ? state.col : state.stream_col;
  return col > con_cols ? 1 : col;
}

void con_write(std::string_view text) { write_item(text); }

void con_write_line(std::string_view text) {
  write_item(text);
  write_line_end();
}

std::string number_text(double value, num_form form) {
  if (form == num_form::int16) {
    const double limited = std::isnan(value) ? 0.0 : std::fmin(std::fmax(value, -32768.0), 32767.0);
    const long whole = std::lround(limited);
    return std::string(whole < 0 ? "-" : " ") + std::to_string(std::labs(whole)) + " ";
  }
  // Values beyond the single-precision range show as its largest value; a value that is not a number as 0.
  float f = std::isnan(value) ? 0.0f : static_cast<float>(value);
  if (std::isinf(f)) f = f < 0 ? -FLT_MAX : FLT_MAX;
  return std::string(f < 0 ? "-" : " ") + single_text(f) + " ";
}

void con_write_number(double value, num_form form, bool line_end) {
  write_item(number_text(value, form));
  if (line_end) write_line_end();
}

std::string con_poll_key(source_place where) {
  present();
  if (!device().next_key) raise_error(err_input_past_end, where);
  return device().next_key();
}

bool con_key_waiting() { return device().key_waiting && device().key_waiting(); }

int pause_ticks(int32_t seconds) {
  if (seconds <= 0 || seconds >= 131072) return 0;
  return 18 * seconds + seconds / 5 + (seconds % 5 >= 3 ? 1 : 0);
}

void con_pause(int32_t seconds) {
  const int ticks = pause_ticks(seconds);
  present();
  if (device().pause) device().pause(ticks);
}

void con_beep() { ring_bell(); }

void con_flush() { present(); }

void con_finish() {
  present();
  if (state.on_screen) {
    state.on_screen = false;
    state.streaming = true;
    state.stream_col = 1;
  }
  if (device().give_back) device().give_back();
  flush_stream();
}

bool con_interactive() { return device().interactive && device().interactive(); }

con_picture con_model() { return con_picture{state.cells, state.row, state.col, state.changed}; }
