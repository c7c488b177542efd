// program_test.cc: the normal end, the fatal report and the frame that runs a program's body; whole-process
// behaviour runs in a forked child.
#include "frame/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "console/console.h"
#include "files/binfile.h"
#include "files/lock.h"
#include "frame/fatal.h"
#include "process/signals.h"
#include "process/way_out.h"
#include "testing/body_run.h"
#include "testing/console_memory.h"
#include "testing/fault_test_support.h"
#include "testing/test_support.h"

namespace {

class program_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = enter_scratch_dir();
    con_use_memory();
  }
  void TearDown() override {
    bin_close_all();
    dir_unlock();
    leave_scratch_dir(dir);
  }
  scratch_dir dir;
};

// Runs `body` in a child whose standard output is a file and whose standard input is /dev/null, with the
// console not yet set up; gives the exit status and what went to standard output.
template <typename F>
std::pair<int, std::string> run_redirected(F body) {
  const int code = run_in_child([&] {
    const int out = open("STDOUT.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(out, 1);
    dup2(in, 0);
    close(out);
    close(in);
    con_attach(line_device);
    return body();
  });
  return {code, read_whole_file("STDOUT.TXT")};
}

char program_name[] = "prog";
char* bare_argv[] = {program_name, nullptr};

TEST_F(program_test, end_program_closes_the_files_and_ends_with_status_zero) {
  open_test_file("A", 1);
  open_test_file("B", 2);
  try {
    end_program();
    FAIL() << "end_program returned";
  } catch (const program_end& end) {
    EXPECT_EQ(end.status, 0);
  }
  EXPECT_EQ(bin_next_handle(), 1);
  EXPECT_EQ(bin_next_handle(), 1);
  EXPECT_EQ(memory_output(), "");  // a normal end writes nothing
}

// Each step of the way out, as end_program takes it: the screen left (the console back in its stream form),
// every file closed, the game directory's lock let go (another process may take it alone), the held signals
// let go.
TEST_F(program_test, end_program_lets_go_of_every_piece_of_process_state) {
  const int code = run_in_child([] {
    begin_program(1, bare_argv);
    con_locate(1, 1);
    if (!con_screen_taken()) return 201;
    write_whole_file("A", "a");
    bin_open_as("A", 1, open_mode::existing);
    dir_lock("", lock_kind::exclusive);
    signals_hold();
    try {
      end_program(3);
    } catch (const program_end& end) {
      if (end.status != 3) return 202;
    }
    if (con_screen_taken()) return 203;
    if (bin_next_handle() != 1) return 204;
    const pid_t other = fork();
    if (other == 0) {
      const int fd = open(".", O_RDONLY | O_DIRECTORY);
      _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(other, &status, 0) != other || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 205;
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGTERM) == 1 ? 206 : 0;
  });
  EXPECT_EQ(code, 0);
}

// A console that fails on every write, for a fatal report that cannot be written.
void failing_write(std::string_view) { raise_error(err_device_fault); }
constexpr con_device failing_device = {failing_write, nullptr, nullptr, nullptr, nullptr,
                                       nullptr,       nullptr, nullptr, nullptr};

// A report that cannot be written still leaves the process as every way out does, and the status tells the
// failure; so does the tests' runner of a program body after a raised error.
TEST_F(program_test, the_way_out_is_taken_when_the_report_fails_and_after_a_body_run) {
  const int code = run_in_child([] {
    const int status = run_program(
        "HULLMIX", 1, bare_argv,
        [](int, char**) {
          write_whole_file("A", "a");
          bin_open_as("A", 1, open_mode::existing);
          signals_hold();
          raise_error(err_path_not_found);
        },
        failing_device);
    if (status != 255) return 201;
    if (bin_next_handle() != 1) return 202;
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGTERM) == 1 ? 203 : 0;
  });
  EXPECT_EQ(code, 0);

  write_whole_file("B", "b");
  const body_run r = run_body(
      [](int, char**) {
        bin_open_as("B", 1, open_mode::existing);
        raise_error(err_path_not_found);
      },
      {"prog"});
  EXPECT_EQ(r.error, err_path_not_found);
  EXPECT_EQ(bin_next_handle(), 1);
}

TEST_F(program_test, fatal_report_writes_one_line_in_the_module_field_and_closes_the_files) {
  open_test_file("A", 1);
  const auto here = source_place::current();
  const std::string address = error_address(here);
  const struct {
    int number;
    const char* module;
    std::string report;
  } cases[] = {
      {err_path_not_found, "HULLMIX", "\r\nPath not found in module HULLMIX  at address " + address + "\r\n"},
      {err_disk_full, "PICMOVE", "\r\nDisk full in module PICMOVE  at address " + address + "\r\n"},
      {err_path_file_access, "OPSLABEL",
       "\r\nPath/File access error in module OPSLABEL at address " + address + "\r\n"},
      {99, "HULLMIX", "\r\nUnprintable error in module HULLMIX  at address " + address + "\r\n"},
  };
  for (const auto& c : cases) {
    con_use_memory();
    fatal_report(sys_error{c.number, here, {}}, c.module);
    EXPECT_EQ(memory_output(), c.report);
  }
  EXPECT_EQ(bin_next_handle(), 1);
}

TEST_F(program_test, run_program_turns_each_end_into_its_status) {
  const struct {
    const char* what;
    void (*body)(int, char**);
    int status;
    std::string report;
  } cases[] = {
      {"end_program",
       [](int, char**) {
         open_test_file("A", 1);
         end_program();
       },
       0, ""},
      {"the body returns", [](int, char**) { open_test_file("A", 1); }, 0, ""},
      {"a system error",
       [](int, char**) {
         open_test_file("A", 1);
         bin_open_to_rewrite("NOSUCH/B", 2);
       },
       255, "\r\nPath not found in module HULLMIX  at address XXXX:XXXX\r\n"},
      {"memory exhausted",
       [](int, char**) {
         open_test_file("A", 1);
         throw std::bad_alloc();
       },
       255, "\r\nOut of memory in module HULLMIX  at address XXXX:XXXX\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    con_use_memory();
    EXPECT_EQ(run_program("HULLMIX", 1, bare_argv, c.body, memory_console()), c.status);
    EXPECT_EQ(masked_addresses(memory_output()), c.report);
    EXPECT_EQ(bin_next_handle(), 1);
  }
}

TEST_F(program_test, run_program_hands_the_arguments_to_the_body) {
  std::vector<std::string> storage{"prog", "  game1 "};
  auto argv = argv_of(storage);
  const int status = run_program("HULLMIX", 2, argv.data(), [](int argc, char** args) {
    if (argc != 2 || std::string(args[1]) != "  game1 ") raise_error(err_illegal_function_call);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(program_test, a_fatal_error_with_redirected_output_writes_the_report_and_no_prompt) {
  const auto [code, output] = run_redirected([] {
    return run_program("PICMOVE", 1, bare_argv, [](int, char**) { bin_open_to_rewrite("NOSUCH/B", 1); });
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(masked_addresses(output), "\r\nPath not found in module PICMOVE  at address XXXX:XXXX\r\n");
}

TEST_F(program_test, an_over_large_write_is_disk_full_not_a_killed_process) {
  const auto [code, output] = run_redirected([] {
    const rlimit limit{200, 200};  // the report to standard output must still fit
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 201;
    signal(SIGXFSZ, SIG_DFL);
    return run_program("HULLMIX", 1, bare_argv, [](int, char**) {
      open_test_file("F", 1);
      bin_write_at(1, 191, "0123456789abcdef", 16);
    });
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(masked_addresses(output), "\r\nDisk full in module HULLMIX  at address XXXX:XXXX\r\n");
  EXPECT_EQ(read_whole_file("F"), std::string(190, '\0') + "0123456789");
}

TEST_F(program_test, closed_standard_streams_are_opened_on_dev_null) {
  const int code = run_in_child([] {
    close(0);
    close(1);
    close(2);
    return run_program("HULLMIX", 1, bare_argv, [](int, char**) {
      open_test_file("F", 1);
      bin_write_at(1, 1, "x", 1);
      for (const char* link : {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}) {
        char target[64] = {};
        if (readlink(link, target, sizeof target - 1) < 0 || std::string(target) != "/dev/null")
          end_program(202);
      }
      con_write_line("to nowhere");
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_whole_file("F"), "x");
}

// A signal that arrives while files are written and the write then fails ends the program only once the
// report is out: the host learns what happened to the files.
TEST_F(program_test, a_signal_held_during_a_failing_write_comes_after_the_report) {
  const auto [code, output] = run_redirected([] {
    return run_program("HULLMIX", 1, bare_argv, [](int, char**) {
      signals_hold();
      raise(SIGTERM);
      bin_open_as("NOSUCH.DAT", 1, open_mode::existing);
    });
  });
  EXPECT_EQ(code, child_signal_base + SIGTERM);
  EXPECT_EQ(masked_addresses(output), "\r\nFile not found in module HULLMIX  at address XXXX:XXXX\r\n");
}

// After the report line, standard error names the file and the reason; the report itself is unchanged.
TEST_F(program_test, a_report_about_a_file_is_followed_by_a_line_naming_it) {
  const std::string here = std::filesystem::canonical(".").string();
  const int code = run_in_child([] {
    const int err = open("STDERR.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    close(err);
    char name[] = "/usr/bin/picmove";
    char* argv[] = {name, nullptr};
    return run_program("PICMOVE", 1, argv,
                       [](int, char**) { bin_open_as("RESOURCE.PLN", 1, open_mode::existing); });
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(read_whole_file("STDERR.TXT"), "picmove: RESOURCE.PLN: No such file in " + here + "\n");
  // A failure that is not about a file adds nothing.
  const int other = run_in_child([] {
    const int err = open("STDERR.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    close(err);
    return run_program("PICMOVE", 1, bare_argv, [](int, char**) { raise_error(err_bad_record_number); });
  });
  EXPECT_EQ(other, 255);
  EXPECT_EQ(read_whole_file("STDERR.TXT"), "");
}

// A wait for the game directory's lock is said in one line on standard error before it blocks, naming what
// the other program does; a lock that is free at once says nothing.
TEST_F(program_test, a_wait_for_the_lock_is_said_once_and_a_free_lock_says_nothing) {
  const std::string here = std::filesystem::canonical(".").string();
  const struct {
    bool other_writes;  // another process holds the lock alone until the wait for it is said
    lock_kind kind;
    std::string said;
  } cases[] = {
      {false, lock_kind::exclusive, ""},
      {true, lock_kind::shared, "prog: waiting for another program that is writing in " + here + "\n"},
      {true, lock_kind::exclusive,
       "prog: waiting for another program that is reading or writing in " + here + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::filesystem::remove("STDERR.TXT");  // the line of the case before
    pid_t holder = -1;
    if (c.other_writes) {
      holder = fork();
      ASSERT_GE(holder, 0);
      if (holder == 0) {
        dir_lock("", lock_kind::exclusive);
        (void)!write(ready[1], "x", 1);
        // Let go once the waiting program has said that it waits (10 s at most), so that it surely waited.
        for (int i = 0; i < 1000 && !read_whole_file("STDERR.TXT").ends_with('\n'); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        _exit(0);
      }
      char x;
      ASSERT_EQ(read(ready[0], &x, 1), 1);
    }
    const int code = run_in_child([&] {
      const int err = open("STDERR.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      close(err);
      name_program("prog");
      lock_game_directory("", c.kind);
      return dir_try_lock("", c.kind) ? 0 : 201;  // held now
    });
    if (holder > 0) waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_whole_file("STDERR.TXT"), c.said);
  }
}

// Reads what the child wrote to the terminal until `want` appears or the child has gone quiet for long.
bool read_until(int master, std::string& seen, const std::string& want) {
  while (seen.find(want) == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char buf[256];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST_F(program_test, on_a_terminal_the_report_waits_for_one_key) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) GTEST_SKIP() << "no pseudo-terminal";
  if (pid == 0) {
    _exit(run_program("OPSLABEL", 1, bare_argv, [](int, char**) { raise_error(err_disk_full); }));
  }
  std::string seen;
  const bool prompted = read_until(master, seen, "Hit any key to return to system");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  const bool waited = waitpid(pid, &status, WNOHANG) == 0;
  bool ended = !waited;
  for (int tries = 0; !ended && tries < 100; ++tries) {  // the prompt discards keys typed too early
    EXPECT_EQ(write(master, "x", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  EXPECT_TRUE(prompted) << seen;
  EXPECT_TRUE(waited) << "the prompt did not wait for a key";
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
  // The terminal's own output processing turns each LF into CR LF, hence the doubled CRs.
  EXPECT_NE(masked_addresses(seen).find("\r\r\nDisk full in module OPSLABEL at address XXXX:XXXX\r\r\n\r\r\n"
                                        "Hit any key to return to system"),
            std::string::npos)
      << seen;
}

// A script mode's game that failed: one line on standard error (the note, else the directory as typed and the
// message), its files, lock and held signals let go, and 255; a program_end is no failure and goes on.
TEST(script_game_failed, says_one_line_lets_everything_go_and_gives_255) {
  const scratch_dir dir = enter_scratch_dir();
  const std::string here = std::filesystem::canonical(".").string();
  write_whole_file("GAME.DAT", "x");
  const struct {
    void (*fail)();
    std::string typed;
    std::string line;
  } cases[] = {
      {[] { raise_error(err_path_file_access, "/srv/g1/TALVOR.HST: Permission denied"); }, "g1",
       "prog: /srv/g1/TALVOR.HST: Permission denied\n"},
      {[] { raise_error(err_bad_record_number); }, "g 2", "prog: g 2: Bad record number\n"},
      {[] { raise_error(err_disk_full); }, "", "prog: " + here + ": Disk full\n"},
      {[] { throw std::bad_alloc(); }, "g3", "prog: g3: Out of memory\n"},
  };
  for (const auto& c : cases) {
    const int code = run_in_child([&] {
      const int err = open("STDERR.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      close(err);
      con_attach(line_device);
      name_program("/usr/bin/prog");
      dir_lock(".", lock_kind::shared);
      bin_open_for_reading("GAME.DAT", bin_next_handle());
      signals_hold();
      int status = 0;
      try {
        c.fail();
      } catch (...) {
        status = script_game_failed(c.typed, std::current_exception());
      }
      sigset_t now;
      sigprocmask(SIG_BLOCK, nullptr, &now);
      if (sigismember(&now, SIGINT) == 1) return 201;
      if (bin_next_handle() != 1) return 202;
      const int probe = open(".", O_RDONLY | O_DIRECTORY);
      if (flock(probe, LOCK_EX | LOCK_NB) != 0) return 203;
      return status;
    });
    EXPECT_EQ(code, 255) << c.line;
    EXPECT_EQ(read_whole_file("STDERR.TXT"), c.line);
  }
  // The normal end of a game is thrown on as it is.
  try {
    try {
      throw program_end{1};
    } catch (...) {
      script_game_failed("g1", std::current_exception());
    }
    ADD_FAILURE() << "program_end was swallowed";
  } catch (const program_end& end) {
    EXPECT_EQ(end.status, 1);
  }
  leave_scratch_dir(dir);
}

}  // namespace
