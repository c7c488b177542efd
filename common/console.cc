// console.cc: the console table and its services: the 80 x 25 model with its writing rules, the stream form
// of redirected output, number texts, the key poll and the pause. The terminal presenter only shows the model
// and delivers keys; every rule of what the programs see lives here.
//
// Stream form: bytes go out unchanged except that every line end, and every byte 10 or 13 of a text, becomes
// CR LF. The column is counted with the same width, fit rule and wrap as the screen. A tab goes out as the
// byte 9 itself and counts as the blanks the screen would have written (to the next column 9, 17, 25 ...),
// which is where an 8-column tab stop of a terminal or a pager puts it.
#include "console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "error.h"
#include "terminal.h"

namespace {

console_table table;

constexpr int stream_width = 80;
constexpr int poll_wait_ms = 25;      // a key poll sleeps this long at most when no key is waiting
constexpr int pause_slice_ms = 1000;  // a pause without a timer waits for a key in slices of this
constexpr int64_t tick_us_times_182 = 10'000'000;  // one tick is 1/18.2 s = 10'000'000 / 182 microseconds

// --- standard output ---------------------------------------------------------------------------------

// Writes all of `bytes` to descriptor 1. A reader that went away or a device error drops the rest: output
// that nobody can read must neither stop the program nor make it loop. SIGPIPE is held back for the write,
// so a closed pipe is only an error return here.
void write_stdout(const std::string& bytes) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending_before;
  sigpending(&pending_before);
  const bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;

  size_t done = 0;
  bool broken_pipe = false;
  while (done < bytes.size()) {
    const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{1, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      continue;
    }
    broken_pipe = n < 0 && errno == EPIPE;
    break;
  }

  if (broken_pipe && !was_pending && !sigismember(&old_set, SIGPIPE)) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

void flush_stream() {
  if (table.stream_pending.empty()) return;
  write_stdout(table.stream_pending);
  table.stream_pending.clear();
}

// --- set-up ----------------------------------------------------------------------------------------------

void ensure_output() {
  if (table.output != con_output::none) return;
  table.output = con_output::stream;
  table.stdout_is_terminal = ::isatty(1) == 1;
}

void ensure_input() {
  ensure_output();
  if (table.input != con_input::none) return;
  if (table.output == con_output::memory)
    table.input = con_input::memory;
  else if (::isatty(0) == 1)
    table.input = con_input::terminal;
  else
    table.input = con_input::stream;
}

void blank_rows(int first, int last) {
  const con_cell blank{' ', con_attribute(table.fg, table.bg)};
  for (int r = first; r <= last; ++r)
    for (auto& cell : table.cells[r - 1]) cell = blank;
}

// A screen operation on stream output: on a terminal the screen takes over from here on (blank, 7 on 0,
// cursor at 1,1); redirected output has no screen. Returns whether the model is to be changed.
bool screen_operation() {
  ensure_output();
  if (table.output == con_output::stream && table.stdout_is_terminal) {
    flush_stream();
    table.fg = 7;
    table.bg = 0;
    blank_rows(1, con_rows);
    table.row = 1;
    table.col = 1;
    table.dirty = true;
    term_start_screen(table);
    table.output = con_output::screen;
  }
  return table.output != con_output::stream;
}

// Shows what was written: the changed screen, or the batched stream bytes.
void present() {
  switch (table.output) {
    case con_output::screen:
      if (table.dirty) term_present(table);
      table.dirty = false;
      break;
    case con_output::memory: table.dirty = false; break;
    case con_output::stream:
    case con_output::none: flush_stream(); break;
  }
}

// --- the model -------------------------------------------------------------------------------------------

void scroll_window() {
  for (int r = 1; r < con_window_rows; ++r)
    for (int c = 0; c < con_cols; ++c) table.cells[r - 1][c] = table.cells[r][c];
  blank_rows(con_window_rows, con_window_rows);
  table.dirty = true;
}

void model_line_end() {
  table.col = 1;
  if (table.row >= con_window_rows) {
    table.row = con_window_rows;
    scroll_window();
  } else {
    ++table.row;
  }
}

void model_char(unsigned char ch) {
  if (table.col > con_cols) model_line_end();
  // Only a cell that really changes marks the model: the entry field rewrites itself on every key poll,
  // and an unchanged screen must cost the key loop nothing.
  con_cell& cell = table.cells[table.row - 1][table.col - 1];
  const con_cell written{ch, con_attribute(table.fg, table.bg)};
  if (cell.ch != written.ch || cell.attr != written.attr) {
    cell = written;
    table.dirty = true;
  }
  ++table.col;
}

void model_tab() {
  do model_char(' ');
  while ((table.col - 1) % 8 != 0);
}

// --- the stream form -------------------------------------------------------------------------------------

bool has_stream() { return table.output == con_output::stream || table.output == con_output::memory; }

void stream_bytes(std::string_view bytes) {
  if (table.output == con_output::memory)
    table.captured.append(bytes);
  else
    table.stream_pending.append(bytes);
}

void stream_line_end() {
  stream_bytes("\r\n");
  table.stream_col = 1;
  if (table.output == con_output::stream) flush_stream();
}

void stream_char(char ch) {
  if (table.stream_col > stream_width) stream_line_end();
  stream_bytes(std::string_view(&ch, 1));
  ++table.stream_col;
}

void stream_tab() {
  if (table.stream_col > stream_width) stream_line_end();
  stream_bytes("\t");
  do ++table.stream_col;
  while ((table.stream_col - 1) % 8 != 0);
}

// --- writing ---------------------------------------------------------------------------------------------

void ring_bell() {
  ++table.bells;
  if (table.output == con_output::screen) {
    term_beep();
  } else {
    stream_bytes("\a");
    if (table.output == con_output::stream) flush_stream();
  }
}

void write_line_end() {
  model_line_end();
  if (has_stream()) stream_line_end();
}

// Writes one item under the fit rule: an item that does not fit in the rest of the row starts a new row,
// unless the row is still empty.
void write_item(std::string_view text) {
  ensure_output();
  if (text.empty()) return;
  const auto length = static_cast<int64_t>(text.size());
  if (length > 81 - table.col && table.col != 1) model_line_end();
  const bool stream = has_stream();
  if (stream && length > 81 - table.stream_col && table.stream_col != 1) stream_line_end();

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

// --- keys ------------------------------------------------------------------------------------------------

// Takes the first key text off a string of key texts: one character, or 0 and the scan code. A 0 with
// nothing after it is the key whose character and scan code are both 0.
std::string take_key(std::string& keys) {
  size_t length = keys[0] == '\0' ? 2 : 1;
  std::string key = keys.substr(0, length);
  keys.erase(0, std::min(length, keys.size()));
  if (key.size() < length) key.push_back('\0');
  return key;
}

void add_stream_bytes(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char b = bytes[i];
    if (table.key_zero_pending) {
      table.ready_keys.push_back('\0');
      table.ready_keys.push_back(b);
      table.key_zero_pending = false;
    } else if (b == '\0') {
      table.key_zero_pending = true;
    } else {
      table.ready_keys.push_back(b);
    }
  }
}

void end_stream_input() {
  table.input_ended = true;
  if (table.key_zero_pending) {
    table.ready_keys.append(2, '\0');
    table.key_zero_pending = false;
  }
}

// Waits up to timeout_ms for bytes on standard input and moves what one read gives into ready_keys.
// Returns whether anything was read or the input ended.
bool read_stream_keys(int timeout_ms) {
  if (table.input_ended) return false;
  pollfd p{0, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0) return false;  // EINTR: nothing this time
  if (ready == 0) return false;
  if (p.revents & POLLNVAL) {
    end_stream_input();
    return true;
  }
  char buffer[512];
  const ssize_t n = ::read(0, buffer, sizeof buffer);
  if (n > 0) {
    add_stream_bytes(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  end_stream_input();  // end of file, or an input that can no longer be read
  return true;
}

// Moves every key that is waiting now into ready_keys, without waiting for more.
void take_waiting_keys() {
  if (table.input == con_input::terminal) {
    for (std::string key = term_read_key(0); !key.empty(); key = term_read_key(0)) table.ready_keys += key;
  } else if (table.input == con_input::stream) {
    while (read_stream_keys(0)) {
    }
  }
}

}  // namespace

// --- the services ----------------------------------------------------------------------------------------

console_table& con_table() { return table; }

void con_use_memory(std::string keys) {
  table = console_table{};
  table.output = con_output::memory;
  table.input = con_input::memory;
  table.queued_keys = std::move(keys);
}

unsigned char con_attribute(int fg, int bg) {
  return static_cast<unsigned char>((fg >= 16 ? 0x80 : 0) | ((bg & 7) << 4) | (fg & 15));
}

void con_set_color(std::optional<int> fg, std::optional<int> bg, source_place where) {
  if (!fg && !bg) raise_error(err_illegal_function_call, where);
  if (fg && (*fg < 0 || *fg > 31)) raise_error(err_illegal_function_call, where);
  if (bg && (*bg < 0 || *bg > 15)) raise_error(err_illegal_function_call, where);
  if (!screen_operation()) return;
  if (fg) table.fg = *fg;
  if (bg) table.bg = *bg;
}

void con_locate(std::optional<int> row, std::optional<int> col, source_place where) {
  if (row && (*row < 1 || *row > con_rows)) raise_error(err_illegal_function_call, where);
  if (col && (*col < 1 || *col > con_cols)) raise_error(err_illegal_function_call, where);
  if (!screen_operation()) return;
  if (row) table.row = *row;
  if (col) table.col = *col;
}

void con_clear(source_place) {
  if (!screen_operation()) return;
  blank_rows(1, con_window_rows);
  blank_rows(con_rows, con_rows);
  table.row = 1;
  table.col = 1;
  table.dirty = true;
}

int con_cursor_row() {
  ensure_output();
  if (table.col <= con_cols) return table.row;
  return table.row >= con_window_rows ? con_window_rows : table.row + 1;
}

int con_cursor_col() {
  ensure_output();
  const int col = table.output == con_output::stream ? table.stream_col : table.col;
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
  ensure_input();
  present();
  if (!table.ready_keys.empty()) return take_key(table.ready_keys);
  switch (table.input) {
    case con_input::memory:
      if (table.queued_keys.empty()) raise_error(err_input_past_end, where);
      return take_key(table.queued_keys);
    case con_input::terminal: return term_read_key(poll_wait_ms);
    case con_input::stream:
      read_stream_keys(poll_wait_ms);
      if (!table.ready_keys.empty()) return take_key(table.ready_keys);
      if (table.input_ended) raise_error(err_input_past_end, where);
      return {};
    case con_input::none: break;
  }
  return {};
}

int pause_ticks(int32_t seconds) {
  if (seconds <= 0 || seconds >= 131072) return 0;
  return 18 * seconds + seconds / 5 + (seconds % 5 >= 3 ? 1 : 0);
}

void con_pause(int32_t seconds, source_place) {
  ensure_input();
  const int ticks = pause_ticks(seconds);
  table.last_pause_ticks = ticks;
  if (table.input == con_input::memory) return;
  present();
  take_waiting_keys();  // keys typed before the pause stay for the key poll and do not end it

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::microseconds(ticks * tick_us_times_182 / 182);
  for (;;) {
    int wait_ms = pause_slice_ms;
    if (ticks > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return;
      wait_ms = static_cast<int>(std::min<int64_t>(left, pause_slice_ms));
    }
    if (table.input == con_input::terminal) {
      std::string key = term_read_key(wait_ms);
      if (!key.empty()) {
        table.ready_keys += key;
        return;
      }
    } else if (table.input_ended) {
      if (ticks == 0) return;
      ::poll(nullptr, 0, wait_ms);
    } else {
      const size_t before = table.ready_keys.size();
      read_stream_keys(wait_ms);
      if (table.ready_keys.size() > before) return;
    }
  }
}

void con_beep() {
  ensure_output();
  ring_bell();
}

void con_flush() {
  ensure_output();
  present();
}

void con_finish() {
  if (table.output == con_output::memory) return;
  if (table.output == con_output::screen) {
    if (table.dirty) term_present(table);
    table.dirty = false;
    term_stop();
    table.output = con_output::stream;
    table.stream_col = 1;
  } else if (table.input == con_input::terminal) {
    term_stop();
  }
  if (table.output == con_output::none) table.output = con_output::stream;
  table.stdout_is_terminal = false;
  table.ready_keys.clear();
  flush_stream();
}
