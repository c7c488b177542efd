// terminal.cc: the one place that sets the terminal's modes and gives them back, reads keys from standard
// input and waits for them, and handles the signals that end, stop and continue a program or resize its
// terminal. The full-screen presenter builds on this; so does a program that only writes lines.
//
// The terminal record below is process-wide on purpose: the terminal and the signal handlers that must
// restore it are one per process, and a handler can reach nothing else.
//
// Waiting costs nothing: every wait is one ppoll(2) on standard input with the job-control signals let in
// only there, so the process sleeps in the kernel until a byte, a signal or a deadline it asked for. Those
// signals are otherwise held back, so Ctrl-Z, a resize and a continue are acted on at a wait, in plain code,
// never in the middle of drawing.
#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "process/signals.h"
#include "terminal/keys.h"

namespace {

// The signals of job control and resizing, acted on only at a wait.
constexpr int job_signals[] = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr size_t job_signal_count = sizeof job_signals / sizeof job_signals[0];

// The fatal report's prompt: keys typed this shortly before it are not its answer; the rest of a key's
// sequence after the answer goes too.
constexpr int64_t prompt_settle_ns = 200'000'000;
constexpr int64_t prompt_tail_ns = 25'000'000;

constexpr size_t screen_bytes_size = 256;

struct terminal_state {
  // Modes as they were before anything was changed, per descriptor 0 and 1, and the modes of reading keys.
  termios saved_modes[2];
  volatile sig_atomic_t have_saved_modes[2] = {0, 0};
  termios key_modes;
  bool have_key_modes = false;
  bool taken = false;                   // term_take was called and not yet given back
  volatile sig_atomic_t in_effect = 0;  // the key modes and the screen bytes are on the terminal now

  // What a handler writes to leave the screen, and what Ctrl-Z's continue writes to enter it again.
  // Precomputed by the presenter, since a handler may not call it. A byte is stored before the length that
  // publishes it, with a fence between, because the handlers may already be installed.
  char leave_bytes[screen_bytes_size];
  volatile sig_atomic_t leave_length = 0;
  char enter_bytes[screen_bytes_size];
  size_t enter_length = 0;

  // Signal handling while the terminal is taken: the handlers pushed, and the job signals this unit held
  // back (only those are let go again: another owner's hold stays).
  pushed_handler ending_handlers[NSIG];  // one for each signal whose default action ends the process
  size_t ending_handler_count = 0;
  pushed_handler job_handlers[job_signal_count];
  bool handlers_installed = false;
  signal_block job_block{};
  volatile sig_atomic_t stop_requested = 0;
  volatile sig_atomic_t continued = 0;
  volatile sig_atomic_t resized = 0;
  bool must_retake = false;  // stopped and continued: modes and screen to be taken again in the foreground

  // Keys: bytes read from descriptor 0 and not yet decoded, and what their decoding carries between keys.
  bool input_known = false;
  bool input_is_terminal = false;
  bool input_ended = false;
  std::string pending;
  key_stream keys;
  int64_t last_byte_ns = 0;
};

terminal_state terminal;

// --- small system helpers -------------------------------------------------------------------------------

// Async-signal-safe: writes all of `n` bytes to descriptor 1, giving up on an error.
void write_all_now(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(1, p, n);
    if (done > 0) {
      p += done;
      n -= static_cast<size_t>(done);
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// Async-signal-safe: whether this process group is the foreground of the terminal on `fd`, or `fd` is none.
bool foreground_on(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

bool foreground_now() {
  for (int fd = 0; fd < 2; ++fd)
    if (terminal.have_saved_modes[fd] && !foreground_on(fd)) return false;
  return true;
}

void sleep_ns(int64_t ns) {
  timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// --- modes -------------------------------------------------------------------------------------------------

void save_modes() {
  for (int fd = 0; fd < 2; ++fd) {
    if (terminal.have_saved_modes[fd]) continue;
    if (::isatty(fd) == 1 && ::tcgetattr(fd, &terminal.saved_modes[fd]) == 0)
      terminal.have_saved_modes[fd] = 1;
  }
}

// Async-signal-safe: leaves the screen and puts back the saved modes. A process that is not the terminal's
// foreground (continued in the background after Ctrl-Z, say) touches nothing: the shell has the terminal,
// and a background write or mode change would stop the process again.
void give_back_now() {
  if (!terminal.in_effect || !foreground_now()) return;
  const sig_atomic_t n = terminal.leave_length;
  if (n > 0) write_all_now(terminal.leave_bytes, static_cast<size_t>(n));
  for (int fd = 0; fd < 2; ++fd)
    if (terminal.have_saved_modes[fd]) ::tcsetattr(fd, TCSADRAIN, &terminal.saved_modes[fd]);
  terminal.in_effect = 0;
}

// Keys come one at a time, unechoed; the signal keys stay; Ctrl-S and Ctrl-Q are plain keys.
void compute_key_modes() {
  if (terminal.have_key_modes || !terminal.have_saved_modes[0]) return;
  termios t = terminal.saved_modes[0];
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
  t.c_lflag |= ISIG;
  t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ICRNL | INLCR | IGNCR));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  terminal.key_modes = t;
  terminal.have_key_modes = true;
}

void put_into_effect() {
  if (terminal.have_key_modes) ::tcsetattr(0, TCSADRAIN, &terminal.key_modes);
  if (terminal.enter_length > 0) write_all_now(terminal.enter_bytes, terminal.enter_length);
  terminal.in_effect = 1;
}

// --- signals ---------------------------------------------------------------------------------------------

void on_ending_signal(int sig) {
  const int saved_errno = errno;
  give_back_now();
  // The default action of the same signal ends the process, so the exit status is 128 + sig.
  signals_default_action_now(sig);
  errno = saved_errno;
}

void on_job_signal(int sig) {
  if (sig == SIGTSTP) terminal.stop_requested = 1;
  if (sig == SIGCONT) terminal.continued = 1;
  if (sig == SIGWINCH) terminal.resized = 1;
}

sigset_t job_signal_set() { return signal_set_of(job_signals, job_signal_count); }

// Pushes `handler` for every signal whose default action ends the process (as signals_hold holds them),
// with all of them held while it runs, into `pushed`; returns how many.
size_t push_for_ending_signals(void (*handler)(int), pushed_handler (&pushed)[NSIG]) {
  const sigset_t ending = signals_held_while_writing();
  size_t count = 0;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&ending, sig) == 1) pushed[count++] = signals_push(sig, handler, ending, true);
  return count;
}

void install_handlers() {
  if (terminal.handlers_installed) return;
  // Any signal that would end the program gives the terminal back first; its handler runs with the others
  // held, so that two give it back only once.
  terminal.ending_handler_count = push_for_ending_signals(on_ending_signal, terminal.ending_handlers);
  terminal.job_block = signals_block(job_signal_set());
  sigset_t none;
  sigemptyset(&none);
  // Ctrl-Z stays ignored where the caller ignores it (a shell without job control).
  for (size_t i = 0; i < job_signal_count; ++i)
    terminal.job_handlers[i] = signals_push(job_signals[i], on_job_signal, none, job_signals[i] == SIGTSTP);
  terminal.handlers_installed = true;
}

// Puts back the handlers and lets go of the job signals this unit held; a Ctrl-Z that arrived meanwhile then
// takes its default effect. A hold of the ending signals by another owner stays as it is.
void remove_handlers() {
  if (!terminal.handlers_installed) return;
  for (size_t i = 0; i < terminal.ending_handler_count; ++i) signals_pop(terminal.ending_handlers[i]);
  for (const pushed_handler& pushed : terminal.job_handlers) signals_pop(pushed);
  const bool stop = terminal.stop_requested != 0;
  terminal.stop_requested = 0;
  terminal.continued = 0;
  terminal.resized = 0;
  signals_unblock(terminal.job_block);
  terminal.handlers_installed = false;
  if (stop) ::raise(SIGTSTP);
}

// Ctrl-Z: gives the terminal back, stops, and on continuing takes it again once this is the foreground.
void stop_here() {
  terminal.stop_requested = 0;
  give_back_now();
  // With the terminal given back no handler has anything left to do: during the stop the ending signals take
  // their default action. The kernel acts on no signal sent to a stopped process but SIGKILL and SIGCONT, so
  // one sent meanwhile waits; the continue then ends the program before any of its code runs. One that the
  // caller's parent ignored, as under nohup, stays ignored.
  const bool given_back = terminal.in_effect == 0;
  pushed_handler defaults[NSIG];
  const size_t count = given_back ? push_for_ending_signals(SIG_DFL, defaults) : 0;
  signals_default_action_now(SIGTSTP);  // stopped here until continued
  for (size_t i = 0; i < count; ++i) signals_pop(defaults[i]);
  // The SIGCONT that continued the process waits behind the hold of the job signals; this return already
  // acts on it, so the screen is taken and drawn once, not again at the next wait.
  signals_discard_pending(SIGCONT);
  terminal.continued = 0;
  terminal.must_retake = true;
}

// Acts on the job signals that arrived; returns the event a wait must report, or `key` for none.
term_event job_control() {
  if (terminal.stop_requested) stop_here();
  if (terminal.continued) {
    terminal.continued = 0;
    if (terminal.taken) terminal.must_retake = true;
  }
  if (terminal.must_retake && foreground_now()) {
    terminal.must_retake = false;
    put_into_effect();
    terminal.resized = 0;
    return term_event::resumed;
  }
  if (terminal.resized) {
    terminal.resized = 0;
    return term_event::resized;
  }
  return term_event::key;
}

// --- reading keys ------------------------------------------------------------------------------------------

void know_input() {
  if (terminal.input_known) return;
  terminal.input_known = true;
  terminal.input_is_terminal = ::isatty(0) == 1;
}

bool wait_for_bytes(int64_t deadline_ns, bool for_sequence = true);

// What the bytes read from a terminal so far hold, decoded as the polls will decode them.
struct pending_look {
  bool key;      // a whole key with a text: a poll returns it at once
  bool pressed;  // bytes from the position asked about on that are a key, or the start of one, and no paste
  bool unfinished;  // they end inside a paste or in a sequence still coming
};

pending_look look_at_pending(size_t from) {
  pending_look look{false, false, false};
  key_stream stream = terminal.keys;
  const std::string_view bytes = terminal.pending;
  size_t at = 0;
  while (at < bytes.size()) {
    const bool in_paste = stream.in_paste;
    const key_decoding d = decode_stream_key(stream, bytes.substr(at), true);
    const size_t next = d.used == 0 ? bytes.size() : at + d.used;
    if (!in_paste && !stream.in_paste) {
      look.key = look.key || !d.text.empty();
      look.pressed = look.pressed || next > from;
    }
    if (d.used == 0) {
      look.unfinished = true;
      return look;
    }
    at = next;
  }
  look.unfinished = stream.in_paste;
  return look;
}

// The next key from the bytes read so far; "" with `none` set when they hold no whole key yet.
std::string decoded_key(bool& none) {
  none = true;
  while (!terminal.pending.empty()) {
    if (!terminal.input_is_terminal) {
      // A 0 byte and the byte after it are one extended key; a 0 at the very end is the key of two zeros.
      if (terminal.pending[0] != '\0') {
        std::string key(1, terminal.pending[0]);
        terminal.pending.erase(0, 1);
        none = false;
        return key;
      }
      if (terminal.pending.size() < 2 && !terminal.input_ended) return {};
      std::string key = terminal.pending.substr(0, 2);
      terminal.pending.erase(0, 2);
      key.resize(2, '\0');
      none = false;
      return key;
    }
    key_decoding d = decode_stream_key(terminal.keys, terminal.pending, true);
    if (d.used == 0) {
      // The rest of a paste is awaited however long it takes: no gap gives it up and lets it act as keys.
      if (terminal.keys.in_paste) {
        if (terminal.input_ended) terminal.pending.clear();
        return {};
      }
      if (!terminal.input_ended && term_now_ns() - terminal.last_byte_ns < key_sequence_gap_ns) return {};
      // The gap has passed, but the process may have been held up meanwhile (stopped, swapped out) while
      // the rest of the sequence came: bytes already waiting are read before the sequence is given up.
      if (wait_for_bytes(0, false)) continue;
      d = decode_stream_key(terminal.keys, terminal.pending, false);
    }
    terminal.pending.erase(0, d.used);
    if (!d.text.empty()) {
      none = false;
      return d.text;
    }
  }
  return {};
}

// Waits until `deadline_ns` (-1: none) for input or a signal; reads what came. With `for_sequence`, the
// rest of a started key sequence is awaited no longer than the gap its bytes may have (the rest of a paste
// has no such limit). Returns false when the wait ended without a byte (the deadline, or a signal to act
// on).
bool wait_for_bytes(int64_t deadline_ns, bool for_sequence) {
  if (terminal.input_ended) return false;
  timespec timeout{};
  timespec* timeout_arg = nullptr;
  int64_t limit = deadline_ns;
  if (for_sequence && terminal.input_is_terminal && !terminal.pending.empty() && !terminal.keys.in_paste) {
    const int64_t gap_end = terminal.last_byte_ns + key_sequence_gap_ns;
    if (limit < 0 || gap_end < limit) limit = gap_end;
  }
  if (limit >= 0) {
    const int64_t left = limit > term_now_ns() ? limit - term_now_ns() : 0;
    timeout = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    timeout_arg = &timeout;
  }
  // Input is read only in the foreground: reading the terminal from the background would stop the process.
  const bool may_read = !terminal.input_is_terminal || foreground_on(0);
  pollfd p{0, POLLIN, 0};
  const sigset_t mask = signals_mask_without(job_signal_set());
  const int ready = ::ppoll(&p, may_read ? 1 : 0, timeout_arg, &mask);
  if (ready <= 0) return false;  // the deadline, or a signal (EINTR)
  if ((p.revents & POLLIN) == 0) {
    terminal.input_ended = true;  // hung up, or no input at all: no key can come any more
    return false;
  }
  char buffer[512];
  ssize_t n;
  do n = ::read(0, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    terminal.pending.append(buffer, static_cast<size_t>(n));
    terminal.last_byte_ns = term_now_ns();
    return true;
  }
  if (n < 0 && errno == EAGAIN) return false;
  terminal.input_ended = true;  // end of file, or input that can no longer be read
  return false;
}

// Reads everything that is waiting on standard input now, without waiting.
void read_waiting_bytes() {
  while (wait_for_bytes(0)) {
  }
}

// Whether bytes read from `from` on hold a key pressed during a pause. On a terminal a paste is none, and
// bytes already waiting are read first, so that a paste's start split between two reads is seen whole.
bool key_pressed_after(size_t from) {
  if (!terminal.input_is_terminal) return terminal.pending.size() > from;
  read_waiting_bytes();
  return look_at_pending(from).pressed;
}

void line_pause(int ticks) {
  const int64_t deadline = term_pause_deadline(ticks);
  for (;;) {
    const term_input in = term_wait_pause(deadline);
    if (in.event != term_event::resized && in.event != term_event::resumed) return;
  }
}

std::string line_next_key() {
  for (;;) {
    term_input in = term_wait_key(-1);
    if (in.event == term_event::key) return in.key;
    if (in.event == term_event::ended) raise_error(err_input_past_end);
  }
}

void line_give_back() { term_give_back(); }

void take_input() {
  know_input();
  if (terminal.input_is_terminal && !terminal.taken) term_take(false);
}

}  // namespace

bool term_both_streams_terminals() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

int64_t term_now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

term_input term_wait_key(int64_t deadline_ns) {
  take_input();
  for (;;) {
    const term_event e = job_control();
    if (e != term_event::key) return {e, {}};
    bool none = true;
    std::string key = decoded_key(none);
    if (!none) return {term_event::key, key};
    if (terminal.input_ended && terminal.pending.empty()) return {term_event::ended, {}};
    if (deadline_ns == 0) {
      if (!wait_for_bytes(0)) {
        key = decoded_key(none);
        return none ? term_input{term_event::timeout, {}} : term_input{term_event::key, key};
      }
      continue;
    }
    if (deadline_ns > 0 && term_now_ns() >= deadline_ns) return {term_event::timeout, {}};
    wait_for_bytes(deadline_ns);
  }
}

int64_t term_pause_deadline(int ticks) {
  // One tick is 1/18.2 s: 10'000'000'000 / 182 ns.
  return ticks > 0 ? term_now_ns() + static_cast<int64_t>(ticks) * 10'000'000'000 / 182 : -1;
}

term_input term_wait_pause(int64_t deadline_ns) {
  take_input();
  read_waiting_bytes();  // what was typed before the pause neither ends it nor is lost
  const size_t before_pause = terminal.pending.size();
  for (;;) {
    const term_event e = job_control();
    if (e != term_event::key) return {e, {}};
    if (terminal.input_ended) return {term_event::ended, {}};
    if (deadline_ns >= 0 && term_now_ns() >= deadline_ns) return {term_event::timeout, {}};
    if (wait_for_bytes(deadline_ns, false) && key_pressed_after(before_pause)) return {term_event::key, {}};
  }
}

bool term_key_waiting() {
  take_input();
  read_waiting_bytes();
  if (!terminal.input_is_terminal) return !terminal.pending.empty();
  return look_at_pending(terminal.pending.size()).key;
}

void term_take(bool screen) {
  if (terminal.taken) return;
  know_input();
  save_modes();
  compute_key_modes();
  if (!screen) terminal.enter_length = 0;
  install_handlers();
  terminal.taken = true;
  put_into_effect();
}

void term_set_screen_bytes(std::string_view leave, std::string_view enter) {
  terminal.leave_length = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const size_t n = leave.size() < screen_bytes_size ? leave.size() : screen_bytes_size;
  std::memcpy(terminal.leave_bytes, leave.data(), n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminal.leave_length = static_cast<sig_atomic_t>(n);
  terminal.enter_length = enter.size() < screen_bytes_size ? enter.size() : screen_bytes_size;
  std::memcpy(terminal.enter_bytes, enter.data(), terminal.enter_length);
}

void term_give_back() {
  if (terminal.taken) {
    // Keys typed but not read are the program's, not the shell's; so is the rest of a key whose first
    // bytes have come (the one that ended a pause, say), however slowly it follows.
    // A paste under way is the program's too, as long as its bytes keep coming within the gap.
    if (terminal.input_is_terminal && foreground_now()) {
      read_waiting_bytes();
      while (!terminal.input_ended && look_at_pending(terminal.pending.size()).unfinished)
        if (!wait_for_bytes(terminal.last_byte_ns + key_sequence_gap_ns, false) &&
            term_now_ns() - terminal.last_byte_ns >= key_sequence_gap_ns)
          break;
      // Read, they are dropped below with the rest of what was read. A flush of the terminal's queue here
      // could only drop keys typed in the moment after that read, as the program ends: the shell's as much
      // as those typed a moment later.
    }
    give_back_now();
    terminal.leave_length = 0;
    terminal.enter_length = 0;
    remove_handlers();
    terminal.taken = false;
    terminal.must_retake = false;
  }
  for (int fd = 0; fd < 2; ++fd) terminal.have_saved_modes[fd] = 0;
  terminal.have_key_modes = false;
  terminal.pending.clear();
  terminal.keys = key_stream{};
}

void term_wait_any_key() {
  if (!term_both_streams_terminals()) return;
  know_input();
  term_take(false);
  sleep_ns(prompt_settle_ns);
  ::tcflush(0, TCIFLUSH);
  terminal.pending.clear();
  terminal.keys = key_stream{};
  for (;;) {
    const term_event e = job_control();
    if (e != term_event::key && e != term_event::resized) continue;
    if (terminal.input_ended || !terminal.pending.empty()) break;
    wait_for_bytes(-1);
  }
  sleep_ns(prompt_tail_ns);
  term_give_back();
}

namespace {

// Standard output as the program has used it: the one record of it. Every byte the programs write there
// passes write_to, so that a failure is seen wherever it happens and the end of the program can say so.
struct output_record {
  bool written = false;      // a byte was handed to the system
  int failed = 0;            // the errno of the first write that failed, 0 while none did
  bool reader_gone = false;  // a pipe's reader went away: nothing more is written, and it is no failure
};

output_record output;

// Writes all of `bytes` to `fd`; returns 0, or the errno of the error that stopped the write.
int write_to(int fd, std::string_view bytes) {
  signal_block spared = signals_spare_pipe();
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
        err = errno;
        break;
      }
      // An error or a hang-up is told by the next write, which no longer blocks.
      continue;
    }
    err = n < 0 ? errno : EIO;
    break;
  }
  signals_end_spare_pipe(spared, err == EPIPE);
  return err;
}

}  // namespace

void term_write_out(std::string_view bytes) {
  if (output.failed != 0 || output.reader_gone || bytes.empty()) return;
  output.written = true;
  const int err = write_to(1, bytes);
  if (err == EPIPE)
    output.reader_gone = true;
  else
    output.failed = err;
}

void term_write_err(std::string_view bytes) { write_to(2, bytes); }

void term_output_begin() { output = output_record{}; }

int term_output_error() {
  // What a file system reports only when the file is closed (NFS writes back then) comes from closing a
  // second descriptor of it: descriptor 1 itself stays open, for whatever runs after the frame.
  if (output.written && output.failed == 0 && !output.reader_gone) {
    const int copy = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR) output.failed = errno;
  }
  return output.failed;
}

const con_device line_device = {
    term_write_out,   nullptr,    nullptr,        nullptr,
    line_next_key,    line_pause, line_give_back, term_both_streams_terminals,
    term_key_waiting,
};
