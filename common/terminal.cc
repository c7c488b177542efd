// terminal.cc: the one place that drives the terminal. The console model (console.cc) decides what the
// 80 x 25 screen holds; this file shows it through ncurses (terminfo, key decoding, minimal updates),
// turns the terminal's keys into key texts, reads raw keys from a terminal when there is no screen, and
// gives the terminal back on every way out, signals included.
//
// The terminal record below is process-wide on purpose: the terminal, ncurses and the signal handlers that
// must restore it are one per process, and a handler can reach nothing else.
#include "terminal.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "console.h"
#include "error.h"
#include "program.h"

namespace {

// How colours are shown on this terminal.
enum class colour_kind : unsigned char {
  none,     // no colour (or NO_COLOR): backgrounds as normal or reverse video
  eight,    // 8 colours, 64 pairs: bright foregrounds as bold
  sixteen,  // 16 or more colours, at least 129 pairs
};

// The signals after which the terminal is restored before the process ends by the same signal.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];

constexpr int escape_delay_ms = 25;  // how long a lone Escape waits for the rest of a key sequence

struct terminal_state {
  // Set-up
  SCREEN* screen = nullptr;
  bool screen_on = false;    // ncurses owns the terminal
  bool raw_keys_on = false;  // standard input is in non-canonical mode without the screen
  colour_kind colours = colour_kind::none;
  bool have_model = false;
  con_cell shown[con_rows][con_cols];  // the model last presented, for repainting after a resize or resume

  // Terminal modes as they were before anything was changed, per descriptor 0 and 1.
  termios saved_modes[2];
  volatile sig_atomic_t have_saved_modes[2] = {0, 0};

  // What the signal handler writes to leave the screen: attributes off, keypad off, cursor shown,
  // alternate screen left. Precomputed from terminfo, since a handler may not call ncurses.
  char leave_bytes[256];
  volatile sig_atomic_t leave_length = 0;
  volatile sig_atomic_t handlers_installed = 0;
  struct sigaction previous_actions[ending_signal_count];
  bool have_previous_actions = false;
  struct sigaction tstp_before_screen;
  struct sigaction winch_before_screen;
  bool have_job_actions_before_screen = false;

  // Without the screen, Ctrl-Z puts the saved modes back before the stop and the key modes after it.
  termios key_modes;
  volatile sig_atomic_t key_modes_on = 0;
  struct sigaction previous_stop;
  bool stop_handler_installed = false;

  // Raw-key input without the screen: bytes read from descriptor 0 and not yet decoded.
  unsigned char raw_pending[64];
  int raw_pending_length = 0;
};

terminal_state terminal;

// --- terminal modes and signals ---

void save_modes() {
  for (int fd = 0; fd < 2; ++fd) {
    if (terminal.have_saved_modes[fd]) continue;
    if (::isatty(fd) == 1 && ::tcgetattr(fd, &terminal.saved_modes[fd]) == 0)
      terminal.have_saved_modes[fd] = 1;
  }
}

// Async-signal-safe: puts back the saved modes and leaves the screen.
void restore_terminal_now() {
  for (int fd = 0; fd < 2; ++fd)
    if (terminal.have_saved_modes[fd]) ::tcsetattr(fd, TCSANOW, &terminal.saved_modes[fd]);
  if (terminal.leave_length > 0) {
    const char* p = terminal.leave_bytes;
    size_t left = static_cast<size_t>(terminal.leave_length);
    while (left > 0) {
      const ssize_t n = ::write(1, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
}

// Async-signal-safe: the signal's default action, now (a stop returns once the process is continued).
void raise_with_default_action(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void on_ending_signal(int sig) {
  const int saved_errno = errno;
  restore_terminal_now();
  // The default action of the same signal ends the process, so the exit status is 128 + sig.
  raise_with_default_action(sig);
  errno = saved_errno;
}

void on_stop_signal(int sig) {
  const int saved_errno = errno;
  restore_terminal_now();
  raise_with_default_action(sig);  // stopped here until continued
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  if (terminal.key_modes_on) ::tcsetattr(0, TCSANOW, &terminal.key_modes);
  errno = saved_errno;
}

// Only while keys are read without the screen; with the screen up, ncurses handles the stop itself.
void install_stop_handler() {
  if (terminal.stop_handler_installed) return;
  ::sigaction(SIGTSTP, nullptr, &terminal.previous_stop);
  if (terminal.previous_stop.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTSTP, &sa, nullptr);
  terminal.stop_handler_installed = true;
}

void remove_stop_handler() {
  terminal.key_modes_on = 0;
  if (!terminal.stop_handler_installed) return;
  ::sigaction(SIGTSTP, &terminal.previous_stop, nullptr);
  terminal.stop_handler_installed = false;
}

// Remembers what the ending signals did before anything here (or ncurses) changed them.
void capture_previous_actions() {
  if (terminal.have_previous_actions) return;
  for (int i = 0; i < ending_signal_count; ++i)
    ::sigaction(ending_signals[i], nullptr, &terminal.previous_actions[i]);
  terminal.have_previous_actions = true;
}

void install_handlers() {
  if (terminal.handlers_installed) return;
  capture_previous_actions();
  for (int i = 0; i < ending_signal_count; ++i) {
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (terminal.previous_actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : ending_signals) sigaddset(&sa.sa_mask, s);
    ::sigaction(ending_signals[i], &sa, nullptr);
  }
  terminal.handlers_installed = 1;
}

void remove_handlers() {
  if (!terminal.handlers_installed) return;
  for (int i = 0; i < ending_signal_count; ++i)
    ::sigaction(ending_signals[i], &terminal.previous_actions[i], nullptr);
  terminal.handlers_installed = 0;
  terminal.have_previous_actions = false;
}

// Puts the saved modes back and forgets them.
void restore_modes() {
  for (int fd = 0; fd < 2; ++fd) {
    if (!terminal.have_saved_modes[fd]) continue;
    ::tcsetattr(fd, TCSADRAIN, &terminal.saved_modes[fd]);
  }
  terminal.have_saved_modes[0] = 0;
  terminal.have_saved_modes[1] = 0;
}

// Characters come one at a time and unechoed; the signal keys stay; Ctrl-S and Ctrl-Q are plain keys.
void set_key_modes(int fd, int min_bytes) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return;
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
  t.c_lflag |= ISIG;
  t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF));
  t.c_cc[VMIN] = static_cast<cc_t>(min_bytes);
  t.c_cc[VTIME] = 0;
  terminal.key_modes = t;
  terminal.key_modes_on = 1;
  ::tcsetattr(fd, TCSANOW, &t);
}

// --- leaving the screen ---

int append_leave_byte(int ch) {
  const sig_atomic_t n = terminal.leave_length;
  if (n < static_cast<sig_atomic_t>(sizeof terminal.leave_bytes)) {
    terminal.leave_bytes[n] = static_cast<char>(ch);
    terminal.leave_length = n + 1;
  }
  return ch;
}

void append_leave_cap(const char* cap) {
  if (cap != nullptr && cap != reinterpret_cast<const char*>(-1)) tputs(cap, 1, append_leave_byte);
}

// Computed while ncurses is running, for the signal handler.
void precompute_leave_bytes() {
  terminal.leave_length = 0;
  append_leave_cap(exit_attribute_mode);
  append_leave_cap(orig_pair);
  if (LINES > 0) append_leave_cap(tiparm(cursor_address, LINES - 1, 0));
  append_leave_cap(keypad_local);
  append_leave_cap(cursor_normal);
  append_leave_cap(exit_ca_mode);
}

// --- colours ---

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
  terminal.colours = colour_kind::none;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 129) {
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg) init_pair(pair_sixteen(fg, bg), curses_colour(fg), curses_colour(bg));
    terminal.colours = colour_kind::sixteen;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg) {
        const short p = pair_eight(fg, bg);
        if (p != 0) init_pair(p, curses_colour(fg), curses_colour(bg));
      }
    terminal.colours = colour_kind::eight;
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
  switch (terminal.colours) {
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

// Copies the whole remembered model into the window; ncurses then sends only what differs.
void paint_shown() {
  const int rows = LINES < con_rows ? LINES : con_rows;
  const int cols = COLS < con_cols ? COLS : con_cols;
  chtype line[con_cols + 1];
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) line[c] = cell_chtype(terminal.shown[r][c]);
    line[cols] = 0;
    mvaddchnstr(r, 0, line, cols);
  }
  wnoutrefresh(stdscr);
  doupdate();
}

// After a resize: everything outside the 80 x 25 area blank, and the whole terminal drawn anew.
void repaint_all() {
  werase(stdscr);
  clearok(curscr, TRUE);
  paint_shown();
}

// --- keys ---

std::string extended(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// Sequences some terminals send for keys their TERM description names differently.
struct extra_key {
  const char* sequence;
  int code;
};
constexpr extra_key extra_keys[] = {
    {"\033[1~", KEY_HOME},  {"\033[4~", KEY_END},    {"\033[7~", KEY_HOME},   {"\033[8~", KEY_END},
    {"\033[H", KEY_HOME},   {"\033[F", KEY_END},     {"\033OH", KEY_HOME},    {"\033OF", KEY_END},
    {"\033[A", KEY_UP},     {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},   {"\033[D", KEY_LEFT},
    {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},   {"\033OD", KEY_LEFT},
    {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
    {"\033OP", KEY_F(1)},   {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},
    {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)},  {"\033[14~", KEY_F(4)},
    {"\033[15~", KEY_F(5)}, {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
};

void define_extra_keys() {
  for (const auto& k : extra_keys)
    if (key_defined(k.sequence) == 0) define_key(k.sequence, k.code);
}

// The key text of an ncurses key code; "" for keys the programs have no use for.
std::string key_text_of_code(int code) {
  switch (code) {
    case 10:
    case 13:
    case KEY_ENTER: return "\r";
    case 8:
    case 127:
    case KEY_BACKSPACE: return "\b";
    case 0: return extended(3);  // Ctrl-@ (character code 0) on the PC keyboard
    case KEY_UP: return extended(72);
    case KEY_DOWN: return extended(80);
    case KEY_LEFT: return extended(75);
    case KEY_RIGHT: return extended(77);
    case KEY_HOME:
    case KEY_A1: return extended(71);
    case KEY_END:
    case KEY_C1: return extended(79);
    case KEY_PPAGE:
    case KEY_A3: return extended(73);
    case KEY_NPAGE:
    case KEY_C3: return extended(81);
    case KEY_B2: return extended(76);
    case KEY_IC: return extended(82);
    case KEY_DC: return extended(83);
    case KEY_BTAB: return extended(15);
    default: break;
  }
  if (code > 0 && code < 256) return std::string(1, static_cast<char>(code));
  // F1..F10, F11, F12; terminals send shifted and controlled function keys as F13..F24 and F25..F36.
  if (code >= KEY_F(1) && code <= KEY_F(36)) {
    const int n = code - KEY_F(0);
    if (n <= 10) return extended(58 + n);
    if (n <= 12) return extended(133 + n - 11);
    if (n <= 22) return extended(84 + n - 13);   // Shift-F1..F10
    if (n <= 24) return extended(135 + n - 23);  // Shift-F11, F12
    if (n <= 34) return extended(94 + n - 25);   // Ctrl-F1..F10
    return extended(137 + n - 35);               // Ctrl-F11, F12
  }
  return {};
}

// A key decoded from raw bytes: its text ("" for a sequence of no use) and the bytes it took.
struct decoded {
  std::string text;
  int used;
};

// The final byte of an ESC [ or ESC O sequence (after any parameters) and what key it is.
std::string csi_key(unsigned char intro, std::string_view params, unsigned char final_byte) {
  // Modifier parameters (ESC [ 1 ; 5 A) give the plain key.
  const size_t semi = params.find(';');
  const std::string_view first = params.substr(0, semi);
  switch (final_byte) {
    case 'A': return extended(72);
    case 'B': return extended(80);
    case 'C': return extended(77);
    case 'D': return extended(75);
    case 'H': return extended(71);
    case 'F': return extended(79);
    case 'E': return extended(76);
    case 'Z': return extended(15);
    case 'P': return extended(59);
    case 'Q': return extended(60);
    case 'R': return extended(61);
    case 'S': return extended(62);
    case 'M': return intro == 'O' ? std::string("\r") : std::string();
    case '~': break;
    default: return {};
  }
  int n = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return {};
    n = n * 10 + (c - '0');
  }
  switch (n) {
    case 1:
    case 7: return extended(71);
    case 2: return extended(82);
    case 3: return extended(83);
    case 4:
    case 8: return extended(79);
    case 5: return extended(73);
    case 6: return extended(81);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return extended(59 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return extended(64 + n - 17);
    case 23: return extended(133);
    case 24: return extended(134);
    default: return {};
  }
}

// Raw keys without the screen: decodes the first key of the pending bytes. `complete` tells that no more
// bytes of a sequence can arrive; until then the start of a sequence takes 0 bytes (wait for more).
decoded decode_raw(const unsigned char* b, int n, bool complete) {
  if (n == 0) return {{}, 0};
  if (b[0] != 27) {
    const int code = b[0];
    return {key_text_of_code(code), 1};
  }
  if (n == 1) return complete ? decoded{"\x1b", 1} : decoded{{}, 0};
  if (b[1] != '[' && b[1] != 'O') return {"\x1b", 1};
  // Linux console function keys: ESC [ [ A..E.
  if (b[1] == '[' && n >= 3 && b[2] == '[') {
    if (n == 3) return complete ? decoded{"\x1b", 1} : decoded{{}, 0};
    if (b[3] >= 'A' && b[3] <= 'E') return {extended(59 + b[3] - 'A'), 4};
    return {{}, 4};
  }
  int i = 2;
  while (i < n && b[i] >= 0x20 && b[i] <= 0x3F) ++i;
  if (i == n) return complete ? decoded{"\x1b", 1} : decoded{{}, 0};
  if (b[i] < 0x40 || b[i] > 0x7E) return {"\x1b", 1};
  const std::string_view params(reinterpret_cast<const char*>(b + 2), static_cast<size_t>(i - 2));
  return {csi_key(b[1], params, b[i]), i + 1};
}

// Whether the terminal on descriptor 0 has hung up (its other side closed): no key can come any more.
bool terminal_hung_up() {
  pollfd p{0, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Reads what descriptor 0 has within `wait_ms` (at most once) into the pending bytes; false on nothing.
// A terminal that hung up has no more keys, as a key file has none past its end: a key loop must not wait
// on it for ever (SIGHUP is not always delivered, e.g. when ignored by nohup).
bool read_raw_bytes(int wait_ms) {
  if (terminal.raw_pending_length >= static_cast<int>(sizeof terminal.raw_pending)) return true;
  pollfd p{0, POLLIN, 0};
  const int r = ::poll(&p, 1, wait_ms);
  if (r <= 0) return false;
  const ssize_t got = ::read(0, terminal.raw_pending + terminal.raw_pending_length,
                             sizeof terminal.raw_pending - static_cast<size_t>(terminal.raw_pending_length));
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) raise_error(err_input_past_end);
  if (got < 0) return false;
  terminal.raw_pending_length += static_cast<int>(got);
  return true;
}

void start_raw_keys() {
  if (terminal.raw_keys_on) return;
  save_modes();
  set_key_modes(0, 0);
  install_handlers();
  install_stop_handler();
  terminal.raw_keys_on = true;
}

std::string read_raw_key(int timeout_ms) {
  start_raw_keys();
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  bool looked = false;
  for (;;) {
    decoded d = decode_raw(terminal.raw_pending, terminal.raw_pending_length, false);
    if (d.used == 0 && terminal.raw_pending_length > 0) {
      // Part of a sequence: give the rest a moment, then take what is there as it is.
      if (read_raw_bytes(escape_delay_ms)) continue;
      d = decode_raw(terminal.raw_pending, terminal.raw_pending_length, true);
    }
    if (d.used > 0) {
      std::memmove(terminal.raw_pending, terminal.raw_pending + d.used,
                   static_cast<size_t>(terminal.raw_pending_length - d.used));
      terminal.raw_pending_length -= d.used;
      if (!d.text.empty()) return d.text;
      continue;
    }
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0 && looked) return {};
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    looked = true;
    if (!read_raw_bytes(wait) && timeout_ms < 0) return {};
  }
}

// --- starting ---

[[noreturn]] void refuse_terminal(const char* name, const char* why) {
  std::fflush(stdout);
  if (name[0] == '\0')
    std::fprintf(stderr, "cannot start the screen: TERM is not set\n");
  else
    std::fprintf(stderr, "cannot start the screen: TERM=%s %s\n", name, why);
  std::fflush(stderr);
  throw program_end{255};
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

}  // namespace

void term_start_screen(console_table& con) {
  if (terminal.screen_on) return;
  const char* name = std::getenv("TERM");
  check_terminal_type(name);
  if (terminal.raw_keys_on) {
    remove_stop_handler();
    restore_modes();
    terminal.raw_keys_on = false;
  }
  save_modes();
  capture_previous_actions();
  std::fflush(stdout);
  ::sigaction(SIGTSTP, nullptr, &terminal.tstp_before_screen);
  ::sigaction(SIGWINCH, nullptr, &terminal.winch_before_screen);
  terminal.have_job_actions_before_screen = true;
  terminal.screen = newterm(name, stdout, stdin);
  if (terminal.screen == nullptr) refuse_terminal(name, "could not be set up");
  set_term(terminal.screen);
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(escape_delay_ms);
  // A frame is always sent whole, even when a key is already waiting.
  typeahead(-1);
  terminal.screen_on = true;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  leaveok(stdscr, TRUE);
  // Ctrl-S and Ctrl-Q are keys, not flow control; ncurses keeps these modes across a suspend.
  termios t;
  if (::tcgetattr(1, &t) == 0) {
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF));
    ::tcsetattr(1, TCSANOW, &t);
    def_prog_mode();
  }
  curs_set(0);
  set_up_colours();
  define_extra_keys();
  precompute_leave_bytes();
  install_handlers();
  std::memcpy(terminal.shown, con.cells, sizeof terminal.shown);
  terminal.have_model = true;
  repaint_all();
}

void term_present(const console_table& con) {
  if (!terminal.screen_on) return;
  std::memcpy(terminal.shown, con.cells, sizeof terminal.shown);
  terminal.have_model = true;
  paint_shown();
}

std::string term_read_key(int timeout_ms) {
  if (!terminal.screen_on) {
    if (::isatty(0) != 1) return {};
    return read_raw_key(timeout_ms);
  }
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    timeout(wait);
    const int code = getch();
    if (code == ERR) {
      // ERR before the time was up: a signal, or a terminal that is gone. Only a hang-up shows on the
      // descriptor itself; asking it cannot take bytes ncurses has buffered.
      if (wait == 0 || clock::now() - start < std::chrono::milliseconds(wait / 2)) {
        if (terminal_hung_up()) raise_error(err_input_past_end);
      }
      return {};
    }
    if (code == KEY_RESIZE) {
      if (terminal.have_model) repaint_all();
    } else {
      std::string text = key_text_of_code(code);
      if (!text.empty()) return text;
    }
    if (timeout_ms >= 0 && clock::now() >= deadline) return {};
  }
}

std::string term_decode_key(std::string_view bytes, bool complete, size_t& used) {
  const decoded d = decode_raw(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()), complete);
  used = static_cast<size_t>(d.used);
  return d.text;
}

void term_beep() {
  if (terminal.screen_on) beep();
}

void term_stop() {
  if (terminal.screen_on) {
    endwin();
    delscreen(terminal.screen);
    terminal.screen = nullptr;
    terminal.screen_on = false;
    terminal.leave_length = 0;
    if (terminal.have_job_actions_before_screen) {
      ::sigaction(SIGTSTP, &terminal.tstp_before_screen, nullptr);
      ::sigaction(SIGWINCH, &terminal.winch_before_screen, nullptr);
      terminal.have_job_actions_before_screen = false;
    }
  }
  terminal.raw_keys_on = false;
  terminal.raw_pending_length = 0;
  remove_stop_handler();
  if (::isatty(0) == 1) ::tcflush(0, TCIFLUSH);
  restore_modes();
  remove_handlers();
}

void term_wait_any_key() {
  if (::isatty(0) != 1) return;
  save_modes();
  install_handlers();
  install_stop_handler();
  set_key_modes(0, 1);
  // Keys typed just before the report (e.g. to end a pause) must not answer its prompt.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::tcflush(0, TCIFLUSH);
  unsigned char byte;
  for (;;) {
    const ssize_t n = ::read(0, &byte, 1);
    if (n >= 0 || errno != EINTR) break;
  }
  // The rest of a key sequence (an arrow key sends several bytes) goes too.
  std::this_thread::sleep_for(std::chrono::milliseconds(escape_delay_ms));
  ::tcflush(0, TCIFLUSH);
  remove_stop_handler();
  restore_modes();
  remove_handlers();
}
