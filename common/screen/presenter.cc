// presenter.cc: the full-screen presenter on curses. The console model (console.cc) decides what the 80 x 25
// screen holds; this file shows it through ncurses (terminfo, colours, minimal updates), fits it to the
// terminal's size, parks the hidden cursor where the host's attention is, and turns the terminal's events
// into repaints. Keys are read and decoded by the terminal unit; ncurses never reads input here. While the
// screen is up the terminal brackets pastes, so that the key reader can drop them.
//
// The presenter record is process-wide, as the terminal and ncurses are one per process.
#include "screen/presenter.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/quote.h"
#include "process/way_out.h"
#include "terminal/terminal.h"

namespace {

// How colours are shown on this terminal.
enum class colour_kind : unsigned char {
  none,     // no colour (or NO_COLOR): backgrounds as normal or reverse video
  eight,    // 8 colours, 64 pairs: bright foregrounds as bold
  sixteen,  // 16 or more colours, at least 129 pairs
};

struct presenter_state {
  screen_fit fit{};
  SCREEN* screen = nullptr;
  bool on = false;
  colour_kind colours = colour_kind::none;
  con_cell shown[con_rows][con_cols];  // the model last shown, for repainting after a resize or a resume
  int cursor_row = 1;
  int cursor_col = 1;
  int rows = 0;  // the terminal's size
  int cols = 0;
  bool too_small = false;
  bool notice_up = false;      // the notice stands on the terminal now
  int terminal_row[con_rows];  // where each model row stands, 0-based; -1 when left out
  std::string captured;        // the bytes of terminal strings being captured for the terminal unit
};

presenter_state presenter;

// --- colours -------------------------------------------------------------------------------------------

// PC colour order (blue 1, red 4) to the terminal's ANSI order (red 1, blue 4).
constexpr short curses_colour_of_pc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                          COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short curses_colour(int pc) { return static_cast<short>(curses_colour_of_pc[pc & 7] + (pc & 8)); }

// Pair numbers. Sixteen colours: bg*16+fg+1 (1..128). Eight colours: only pairs 0..63 exist, and pair 0
// cannot be set: it stays light grey on black, so that combination (the start colours) uses it and black
// on black takes its place 7.
short pair_sixteen(int fg, int bg) { return static_cast<short>(bg * 16 + fg + 1); }
short pair_eight(int fg, int bg) {
  const int n = bg * 8 + fg;
  if (n == 7) return 0;
  if (n == 0) return 7;
  return static_cast<short>(n);
}

void set_up_colours() {
  presenter.colours = colour_kind::none;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 129) {
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg) init_pair(pair_sixteen(fg, bg), curses_colour(fg), curses_colour(bg));
    presenter.colours = colour_kind::sixteen;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg) {
        const short p = pair_eight(fg, bg);
        if (p != 0) init_pair(p, curses_colour(fg), curses_colour(bg));
      }
    presenter.colours = colour_kind::eight;
  }
}

// What one model cell looks like on this terminal.
chtype cell_chtype(const con_cell& cell) {
  const int fg = cell.attr & 0x0F;
  const int bg = (cell.attr >> 4) & 0x07;
  const bool blink = (cell.attr & 0x80) != 0;
  // The programs write printable ASCII; anything else shows as a placeholder rather than a control code.
  chtype ch = cell.ch;
  if (ch == 0) ch = ' ';
  if (ch < 32 || ch > 126) ch = '?';
  chtype a = blink ? A_BLINK : A_NORMAL;
  switch (presenter.colours) {
    case colour_kind::sixteen: a |= COLOR_PAIR(pair_sixteen(fg, bg)); break;
    case colour_kind::eight:
      a |= COLOR_PAIR(pair_eight(fg & 7, bg));
      if (fg & 8) a |= A_BOLD;
      break;
    case colour_kind::none:
      if (bg > 1) a |= A_REVERSE;  // only black and blue are dark enough to be the normal background
      if (fg & 8) a |= A_BOLD;
      break;
  }
  return ch | a;
}

// --- fitting the screen to the terminal ------------------------------------------------------------------

void fit_to_size(int rows, int cols) {
  presenter.rows = rows;
  presenter.cols = cols;
  presenter.too_small = cols < presenter.fit.min_cols || rows < presenter.fit.min_rows;
  for (int r = 1; r <= con_rows; ++r)
    presenter.terminal_row[r - 1] = screen_row_on_terminal(presenter.fit, rows, r) - 1;
}

void read_terminal_size() {
  winsize ws{};
  if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resize_term(ws.ws_row, ws.ws_col);
  }
  fit_to_size(LINES, COLS);
}

// The hidden cursor goes where the host's attention is: the console's cursor, on the row that shows it.
void park_cursor() {
  int model_row = presenter.cursor_row;
  while (model_row > 1 && presenter.terminal_row[model_row - 1] < 0) --model_row;
  const int row = presenter.terminal_row[model_row - 1];
  int col = presenter.cursor_col - 1;
  if (col > con_cols - 1) col = con_cols - 1;
  if (col > presenter.cols - 1) col = presenter.cols - 1;
  wmove(stdscr, row < 0 ? 0 : row, col < 0 ? 0 : col);
}

void paint_notice() {
  werase(stdscr);
  const std::string notice = too_small_notice(presenter.fit, presenter.cols, presenter.rows);
  // Broken into lines that fit, centred.
  std::string text_lines[8];
  int count = 0;
  size_t start = 0;
  const auto width = static_cast<size_t>(presenter.cols > 0 ? presenter.cols : 1);
  while (start < notice.size() && count < 8) {
    size_t end = notice.size();
    if (end - start > width) {
      end = notice.rfind(' ', start + width);
      if (end == std::string::npos || end <= start) end = start + width;
    }
    text_lines[count++] = notice.substr(start, end - start);
    start = end;
    while (start < notice.size() && notice[start] == ' ') ++start;
  }
  const int top = presenter.rows > count ? (presenter.rows - count) / 2 : 0;
  for (int i = 0; i < count && top + i < presenter.rows; ++i) {
    const int left = presenter.cols > static_cast<int>(text_lines[i].size())
                         ? (presenter.cols - static_cast<int>(text_lines[i].size())) / 2
                         : 0;
    mvaddnstr(top + i, left, text_lines[i].c_str(), presenter.cols);
  }
  wmove(stdscr, top, 0);
  wnoutrefresh(stdscr);
  doupdate();
  presenter.notice_up = true;
}

// Copies the remembered model into the window as the fit places it; ncurses then sends only what differs.
void paint_shown() {
  if (presenter.too_small) {
    paint_notice();
    return;
  }
  const int cols = presenter.cols < con_cols ? presenter.cols : con_cols;
  chtype line[con_cols + 1];
  for (int r = 0; r < con_rows; ++r) {
    const int at = presenter.terminal_row[r];
    if (at < 0) continue;
    for (int c = 0; c < cols; ++c) line[c] = cell_chtype(presenter.shown[r][c]);
    line[cols] = 0;
    mvaddchnstr(at, 0, line, cols);
  }
  park_cursor();
  wnoutrefresh(stdscr);
  doupdate();
  presenter.notice_up = false;
}

// After a resize or a resume: everything outside the shown area blank, and the whole terminal drawn anew.
void repaint_all() {
  werase(stdscr);
  clearok(curscr, TRUE);
  paint_shown();
}

// --- leaving and entering the screen -------------------------------------------------------------------

int capture_byte(int ch) {
  presenter.captured.push_back(static_cast<char>(ch));
  return ch;
}

void capture_cap(const char* cap) {
  if (cap != nullptr && cap != reinterpret_cast<const char*>(-1)) tputs(cap, 1, capture_byte);
}

void capture_text(std::string_view text) {
  for (const char c : text) capture_byte(static_cast<unsigned char>(c));
}

// Writes a terminal string at once. putp goes through the C library's buffer of standard output, which
// ncurses never flushes: unflushed, the string would reach the terminal only as the program ends, after
// all that ncurses wrote.
void send_now(const char* cap) {
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return;
  putp(cap);
  std::fflush(stdout);
}

void send_now(std::string_view bytes) { send_now(std::string(bytes).c_str()); }

// The terminal's own strings for leaving and entering the screen, handed to the terminal unit for the
// signal handlers and for Ctrl-Z.
void hand_over_screen_bytes() {
  presenter.captured.clear();
  capture_cap(exit_attribute_mode);
  capture_cap(orig_pair);
  if (LINES > 0) capture_cap(tiparm(cursor_address, LINES - 1, 0));
  capture_cap(keypad_local);
  capture_text(paste_mode_off);
  capture_cap(cursor_normal);
  capture_cap(exit_ca_mode);
  const std::string leave = presenter.captured;
  presenter.captured.clear();
  capture_cap(enter_ca_mode);
  capture_cap(keypad_xmit);
  capture_text(paste_mode_on);
  capture_cap(cursor_invisible);
  term_set_screen_bytes(leave, presenter.captured);
}

[[noreturn]] void refuse_terminal(const char* name, const char* why) {
  std::fflush(stdout);
  const std::string line = program_line(
      std::string(screen_refusal_head) +
      (name[0] == '\0' ? std::string(screen_refusal_no_term) : "TERM=" + printable_word(name) + " " + why));
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  end_program(255);
}

// Refuses a terminal that is unknown or cannot address the cursor, before ncurses touches anything.
void check_terminal_type(const char* name) {
  if (name == nullptr || name[0] == '\0') refuse_terminal("", "is not set");
  int err = 0;
  if (setupterm(name, 1, &err) != OK) refuse_terminal(name, "is an unknown terminal type");
  const bool addressable = cursor_address != nullptr && cursor_address != reinterpret_cast<char*>(-1) &&
                           cursor_address[0] != '\0' && !hard_copy;
  del_curterm(cur_term);
  if (!addressable) refuse_terminal(name, "cannot place the cursor");
}

// --- the device -----------------------------------------------------------------------------------------

bool take_screen() {
  if (::isatty(1) != 1) return false;
  const char* name = std::getenv("TERM");
  check_terminal_type(name);
  term_take(true);  // modes saved and handlers in place before ncurses changes anything
  std::fflush(stdout);
  presenter.screen = newterm(name, stdout, stdin);
  if (presenter.screen == nullptr) {
    term_give_back();
    refuse_terminal(name, "could not be set up");
  }
  set_term(presenter.screen);
  // A frame is always sent whole, even when a key is already waiting.
  typeahead(-1);
  presenter.on = true;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  // These modes, on top of the terminal unit's key modes, are the program's: ncurses puts them back
  // whenever it takes the terminal again after an endwin.
  def_prog_mode();
  curs_set(0);
  // The keypad in application mode, so that its keys type what they show.
  send_now(keypad_xmit);
  // Pastes come bracketed while the screen is up, so that the key reader can drop them.
  send_now(paste_mode_on);
  set_up_colours();
  hand_over_screen_bytes();
  read_terminal_size();
  for (auto& row : presenter.shown)
    for (auto& cell : row) cell = con_cell{};
  return true;
}

void show(const con_picture& picture) {
  if (!presenter.on) return;
  const bool moved = picture.row != presenter.cursor_row || picture.col != presenter.cursor_col;
  if (!picture.changed && !moved) return;
  std::memcpy(presenter.shown, picture.cells, sizeof presenter.shown);
  presenter.cursor_row = picture.row;
  presenter.cursor_col = picture.col;
  if (presenter.too_small) {
    if (!presenter.notice_up) repaint_all();
    return;
  }
  paint_shown();
}

void ring_bell() {
  if (presenter.on) beep();
}

// A resize or a resume that a wait reported; true when the wait is to go on.
bool handled(term_event event) {
  if (event == term_event::resized) {
    if (presenter.on) {
      read_terminal_size();
      repaint_all();
    }
    return true;
  }
  if (event == term_event::resumed) {
    if (presenter.on) {
      hand_over_screen_bytes();
      read_terminal_size();
      repaint_all();
    }
    return true;
  }
  return false;
}

std::string next_key() {
  for (;;) {
    const term_input in = term_wait_key(-1);
    if (handled(in.event)) continue;
    if (in.event == term_event::ended) raise_error(err_input_past_end);
    // While the notice stands the host cannot see what a key would do, so none does anything.
    if (in.event == term_event::key && presenter.on && presenter.too_small) continue;
    if (in.event == term_event::key) return in.key;
  }
}

void wait_in_pause(int ticks) {
  const int64_t deadline = term_pause_deadline(ticks);
  for (;;) {
    const term_input in = term_wait_pause(deadline);
    if (!handled(in.event)) return;
  }
}

void give_back() {
  if (presenter.on) {
    send_now(keypad_local);
    send_now(paste_mode_off);
    term_set_screen_bytes("", "");  // ncurses leaves the screen itself from here on
    endwin();
    delscreen(presenter.screen);
    presenter.screen = nullptr;
    presenter.on = false;
  }
  term_give_back();
}

constexpr con_device curses_device = {
    term_write_out,   take_screen,   show,      ring_bell,
    next_key,         wait_in_pause, give_back, term_both_streams_terminals,
    term_key_waiting,
};

}  // namespace

const con_device& screen_device(const screen_fit& fit) {
  presenter.fit = fit;
  return curses_device;
}

int screen_row_on_terminal(const screen_fit& fit, int term_rows, int row) {
  if (row < 1 || row > con_rows) return 0;
  if (term_rows >= con_rows) return row;
  const int leave_out = con_rows - term_rows;
  int shown_above = 0;
  for (int r = 1; r <= row; ++r) {
    bool out = false;
    for (size_t i = 0; i < fit.spare_row_count && static_cast<int>(i) < leave_out; ++i)
      if (fit.spare_rows[i] == r) out = true;
    if (out && r == row) return 0;
    if (!out) ++shown_above;
  }
  return shown_above <= term_rows ? shown_above : 0;
}

std::string too_small_notice(const screen_fit& fit, int cols, int rows) {
  return std::string(fit.program) + std::string(too_small_needs) + std::to_string(fit.min_cols) + " x " +
         std::to_string(fit.min_rows) + std::string(too_small_this_one) + std::to_string(cols) + " x " +
         std::to_string(rows);
}
