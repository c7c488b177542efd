// console_pipe_test.cc: the console on real descriptors in a child process: keys read from a pipe on
// standard input, the pause against that input, and stream output written to standard output; and keys
// read from a pseudo-terminal, where a paste and the byte 10 are no keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/console.h"
#include "terminal/keys.h"
#include "terminal/terminal.h"
#include "testing/fault_test_support.h"

namespace {

// How the child's standard input is fed.
enum class feed { all_then_close, all_then_hold_open, later_from_writer };

struct piped_run {
  int status;
  std::string out;  // what the child wrote to standard output
};

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Runs `body` in a child with a fresh console whose standard input is a pipe fed with `input` (for
// later_from_writer: `later` follows 100 ms after by a writer process) and whose standard
// output is a pipe collected here. The child has 20 s before an alarm ends it, so a hang fails the test.
template <typename F>
piped_run run_piped(const std::string& input, feed how, F body, const std::string& later = {}) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {-1, {}};
  write_all(in[1], input);
  pid_t writer = -1;
  if (how == feed::later_from_writer) {
    writer = ::fork();
    if (writer == 0) {
      ::close(in[0]);
      ::close(out[0]);
      ::close(out[1]);
      ::usleep(100'000);
      write_all(in[1], later);
      ::sleep(1);
      _exit(0);
    }
  }
  // Held open here, the input has no end while the child runs.
  if (how != feed::all_then_hold_open) ::close(in[1]);
  const int status = run_in_child([&] {
    ::alarm(20);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
    if (how == feed::all_then_hold_open) ::close(in[1]);
    con_attach(line_device);
    const int code = body();
    con_finish();
    return code;
  });
  if (how == feed::all_then_hold_open) ::close(in[1]);
  ::close(in[0]);
  ::close(out[1]);
  std::string collected;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    collected.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  if (writer > 0) ::waitpid(writer, nullptr, 0);
  return {status, collected};
}

// A log of the keys polled, written straight to standard output: each key as hex bytes, then "|".
// Polls until `count` keys came, the key `last` came or the input ended ("E62").
int log_keys(int count, const std::string& last = {}) {
  std::string log;
  try {
    for (int got = 0; got < count;) {
      const std::string key = con_poll_key();
      if (key.empty()) continue;
      for (const char ch : key) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(ch));
        log += hex;
      }
      log += "|";
      ++got;
      if (key == last) break;
    }
  } catch (const sys_error& e) {
    log += "E" + std::to_string(e.number);
  }
  write_all(1, log);
  return 0;
}

TEST(console_stream_keys, bytes_are_keys_and_a_zero_byte_starts_an_extended_key) {
  struct key_case {
    const char* what;
    std::string input;
    std::string log;
  };
  const key_case cases[] = {
      {"plain and extended", std::string("a\0H\0P\r", 6), "61|0048|0050|0d|E62"},
      {"zero and the byte zero", std::string("\0\0q", 3), "0000|71|E62"},
      {"a lone zero at the end", std::string("x\0", 2), "78|0000|E62"},
      {"nothing at all", "", "E62"},
      {"every byte value", std::string("\x01\xff\x7f", 3), "01|ff|7f|E62"},
  };
  for (const auto& c : cases) {
    const auto run = run_piped(c.input, feed::all_then_close, [] { return log_keys(100); });
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.out, c.log) << c.what;
  }
}

TEST(console_stream_keys, an_extended_key_split_across_reads_stays_one_key) {
  const auto run = run_piped(
      std::string(1, '\0'), feed::later_from_writer, [] { return log_keys(100); }, "H");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0048|E62");
}

// With nothing typed the poll sleeps until a key comes; it never hands back an empty key.
TEST(console_stream_keys, poll_waits_for_the_next_key) {
  const auto run = run_piped(
      "", feed::later_from_writer, [] { return con_poll_key() == "x" ? 0 : 1; }, "x");
  EXPECT_EQ(run.status, 0);
}

long elapsed_ms_of(void (*call)()) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

// Keys that are waiting when a pause starts stay for the key poll; only its timer or a new key ends it, or
// the end of the input, after which no key can end it any more.
TEST(console_stream_pause, waiting_keys_do_not_end_the_pause_and_stay_for_the_poll) {
  for (const feed how : {feed::all_then_hold_open, feed::all_then_close}) {
    const bool open = how == feed::all_then_hold_open;
    const auto run = run_piped("ab", how, [open] {
      const long ms = elapsed_ms_of([] { con_pause(1); });
      if (open && ms < 900) return 2;  // 18 ticks are 989 ms
      if (!open && ms >= 900) return 1;
      if (con_poll_key() != "a" || con_poll_key() != "b") return 3;
      return 0;
    });
    EXPECT_EQ(run.status, 0) << (open ? "open input" : "closed input");
  }
}

TEST(console_stream_pause, a_new_key_ends_the_pause_and_is_polled_next) {
  const auto run = run_piped(
      "", feed::later_from_writer,
      [] {
        con_pause(0);  // no timer: only the key ends it
        return con_poll_key() == "x" ? 0 : 1;
      },
      "x");
  EXPECT_EQ(run.status, 0);
}

TEST(console_stream_pause, at_end_of_input_a_pause_without_a_timer_returns) {
  const auto run = run_piped("", feed::all_then_close, [] {
    con_pause(0);
    con_pause(-5);
    return log_keys(1);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "E62");
}

TEST(console_stream_output, line_ends_become_cr_lf_and_bytes_go_out_at_line_ends) {
  const auto run = run_piped("", feed::all_then_close, [] {
    con_write_line("one");
    write_all(1, "X");  // "one" went out with its line end
    con_write("two");
    write_all(1, "Y");  // "two" is still held
    con_flush();
    con_write("a\nb");
    if (con_cursor_col() != 2) return 1;
    // No screen on redirected output: positioning, colours and clearing check their values and do nothing.
    con_locate(3, 3);
    con_set_color(1, 1);
    con_clear();
    if (error_number_of([] { con_locate(26, 1); }) != err_illegal_function_call) return 2;
    if (error_number_of([] { con_set_color(std::nullopt, std::nullopt); }) != err_illegal_function_call)
      return 3;
    if (con_cursor_col() != 2 || (con_model().row == 3 && con_model().col == 3)) return 4;
    con_write_number(5, num_form::single, true);
    con_beep();
    return 0;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "one\r\nXYtwoa\r\nb 5 \r\n\a");
}

// The bytes process `pid` has read so far, or -1 when /proc does not say.
long bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long value = -1;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return -1;
}

// Waits until `done` is true, 10 s at most.
template <typename F>
bool settles(F done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    ::usleep(1000);
  }
  return false;
}

// Runs `body` in a child whose standard input and output are a pseudo-terminal, taken for keys. Each of
// `parts` is written once the child has read every byte before it, `apart_ms` after that; a child that
// does not read them within 10 s is killed. The status is the child's, or -2 when no pseudo-terminal can be
// made or the child's reads cannot be followed (no /proc); the output is all the child wrote.
template <typename F>
piped_run run_on_terminal(const std::vector<std::string>& parts, int apart_ms, F body) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {-2, {}};
  if (pid == 0) {
    ::alarm(20);
    con_attach(line_device);
    term_take(false);
    const int code = body();
    con_finish();
    _exit(code);
  }
  bool read_in_time = settles([&] {
    termios modes{};
    return ::tcgetattr(master, &modes) == 0 && (modes.c_lflag & ECHO) == 0;
  });
  const long before = bytes_read_by(pid);
  long written = 0;
  for (const std::string& part : parts) {
    if (before < 0 || !read_in_time) break;
    if (&part != &parts.front()) ::usleep(static_cast<useconds_t>(apart_ms) * 1000);
    write_all(master, part);
    written += static_cast<long>(part.size());
    read_in_time = settles([&] { return bytes_read_by(pid) >= before + written; });
  }
  if (before < 0 || !read_in_time) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  ::close(master);
  if (before < 0) return {-2, out};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : child_signal_base + WTERMSIG(status), out};
}

#define SKIP_UNLESS_FOLLOWED(run) \
  if ((run).status == -2) GTEST_SKIP() << "no pseudo-terminal, or no /proc to follow the child's reads"

std::string paste_in(const std::string& text) {
  return std::string(paste_start) + text + std::string(paste_end);
}

// A paste is dropped from its start through its end: split across reads, slow, or with the bytes of keys
// inside (Enter, S, D, a digit, an arrow); the keys around it stay.
TEST(console_terminal_keys, a_paste_is_no_key_however_it_comes) {
  const std::string start(paste_start);
  const std::string end(paste_end);
  struct paste_case {
    const char* name;
    std::vector<std::string> parts;
    int apart_ms;
    std::string log;
  };
  const int slower_than_a_sequence = static_cast<int>(key_sequence_gap_ns / 1'000'000) + 100;
  const paste_case cases[] = {
      {"in one read", {"a" + paste_in("add notes here\r9\x1b[A") + "bq"}, 0, "61|62|71|"},
      {"split in its start, body and end",
       {"a" + start.substr(0, 3), start.substr(3) + "ds\r", "9\x1b[20", "1~", "bq"},
       0,
       "61|62|71|"},
      {"slower than a key sequence may be",
       {start + "s", "d\r\x1b[20", "1~bq"},
       slower_than_a_sequence,
       "62|71|"},
  };
  for (const paste_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_on_terminal(c.parts, c.apart_ms, [] { return log_keys(100, "q"); });
    SKIP_UNLESS_FOLLOWED(run);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.log);
  }
}

// Only the byte 13 is Enter: Ctrl-J is no key, and a Return sent as CR LF is one Enter.
TEST(console_terminal_keys, the_byte_10_is_no_key) {
  const auto run = run_on_terminal({"\n9\n\r\nq"}, 0, [] { return log_keys(100, "q"); });
  SKIP_UNLESS_FOLLOWED(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "39|0d|71|");
}

// A paste during a pause does not end it, and it is no key waiting after it; the next key typed ends it.
TEST(console_terminal_keys, a_paste_does_not_end_a_pause) {
  const auto run = run_on_terminal({paste_in("sd\r"), "x"}, 0, [] {
    con_pause(0);
    write_all(1, con_key_waiting() ? "key|" : "none|");
    return log_keys(1);
  });
  SKIP_UNLESS_FOLLOWED(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "key|78|");
}

// Whether a key is waiting, after the first key was polled: only whole keys count, no paste, no byte 10 and
// no sequence still coming.
TEST(console_terminal_keys, a_key_waiting_is_a_whole_key) {
  struct waiting_case {
    std::string after;
    bool waiting;
  };
  const waiting_case cases[] = {
      {"", false},   {"b", true},      {paste_in("s"), false}, {paste_in("s") + "b", true},
      {"\n", false}, {"\x1b[", false}, {"\x1b[A", true},
  };
  for (const waiting_case& c : cases) {
    SCOPED_TRACE(c.after);
    const auto run = run_on_terminal({"a" + c.after}, 0, [] {
      if (con_poll_key() != "a") return 1;
      return con_key_waiting() ? 10 : 11;
    });
    SKIP_UNLESS_FOLLOWED(run);
    EXPECT_EQ(run.status, c.waiting ? 10 : 11);
  }
}

// Output that nobody can take is dropped: the program neither dies of SIGPIPE nor keeps trying. A full
// device is kept as the failure the program ends with; a reader that went away is none.
TEST(console_stream_output, unwritable_output_is_dropped_and_a_failure_kept) {
  struct target_case {
    const char* target;
    int kept;
  };
  for (const target_case c : {target_case{"closed pipe", 0}, target_case{"/dev/full", ENOSPC}}) {
    const std::string where = c.target;
    const int full = where == "/dev/full" ? ::open("/dev/full", O_WRONLY) : -1;
    if (where == "/dev/full" && full < 0) GTEST_SKIP() << "no /dev/full to write to";
    const int status = run_in_child([&] {
      ::alarm(20);
      if (full >= 0) {
        ::dup2(full, 1);
      } else {
        int p[2];
        if (::pipe(p) != 0) return 100;
        ::dup2(p[1], 1);
        ::close(p[0]);
      }
      term_output_begin();
      con_attach(line_device);
      for (int i = 0; i < 1000; ++i) con_write_line("a line nobody reads");
      con_write("and a last one");
      con_finish();
      return term_output_error();
    });
    if (full >= 0) ::close(full);
    EXPECT_EQ(status, c.kept) << c.target;
  }
}

}  // namespace
