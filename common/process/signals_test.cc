// signals_test.cc: the hold of the ending signals, blocks that undo exactly what they did, handlers pushed
// and popped, and a stop that comes back as it left; each in a forked child, since they change the process.
#include "process/signals.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "testing/fault_test_support.h"

namespace {

volatile sig_atomic_t signals_seen = 0;

void count_signal(int) { signals_seen = signals_seen + 1; }

bool blocked_now(int sig) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

// The signals whose default action does not end the process (it stops, continues or ignores), with the
// two nothing can catch or hold.
constexpr int not_ending_signals[] = {SIGCHLD, SIGCONT,  SIGTSTP, SIGTTIN, SIGTTOU,
                                      SIGURG,  SIGWINCH, SIGKILL, SIGSTOP};

// Every other signal: the kernel's own below 32, the faults among them, and the real-time ones the C
// library leaves to programs.
std::vector<int> signals_that_end_the_process() {
  std::vector<int> found;
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (std::count(std::begin(not_ending_signals), std::end(not_ending_signals), sig) == 0 &&
        (sig < 32 || sig >= SIGRTMIN))
      found.push_back(sig);
  return found;
}

// Every signal that would end the program from outside, a fault's sent by kill(2) among them, waits for
// the release; the signals that end nothing are let through.
TEST(signal_hold, held_signals_arrive_on_release) {
  // qemu-user keeps the top two real-time signals for itself: its kill() refuses them with EINVAL. It also
  // takes a SIGSEGV or SIGBUS sent with kill() for a fault of its own and may end by it. Those are left out
  // here and named in a skip once the others have been checked.
  const char* const emulator = std::getenv("HOSTTOOLS_TEST_EMULATOR");
  const bool emulated = emulator != nullptr && emulator[0] != '\0';
  std::vector<int> held;
  std::string unsendable;
  for (int sig : signals_that_end_the_process()) {
    if (emulated && (sig == SIGSEGV || sig == SIGBUS)) {
      unsendable += " " + std::to_string(sig);
      continue;
    }
    const int code = run_in_child([sig] {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      sigprocmask(SIG_BLOCK, &one, nullptr);
      return kill(getpid(), sig) == 0 ? 0 : errno == EINVAL ? 1 : 2;
    });
    ASSERT_NE(code, 2) << "signal " << sig;
    if (code == 0) held.push_back(sig);
    if (code == 1) unsendable += " " + std::to_string(sig);
  }
  const int code = run_in_child([&] {
    struct sigaction count {};
    count.sa_handler = count_signal;
    for (int sig : held) sigaction(sig, &count, nullptr);
    signals_hold();
    signals_hold();  // a second hold is the same hold
    for (int sig : fault_signals)
      if (!blocked_now(sig)) return 200;
    for (int sig : not_ending_signals)
      if (blocked_now(sig)) return 203;
    for (int sig : held) kill(getpid(), sig);
    if (signals_seen != 0) return 201;
    signals_release();
    const int seen = signals_seen;
    signals_release();  // nothing more to let go
    return seen == static_cast<int>(held.size()) ? 0 : 202;
  });
  EXPECT_EQ(code, 0);
  if (!unsendable.empty())
    GTEST_SKIP() << "this system cannot send the signals" << unsendable
                 << " to a program it runs (qemu-user refuses the two it keeps, and takes a SIGSEGV or SIGBUS"
                 << " sent with kill() for its own fault); the others were held and arrived";
}

// A real fault during the hold is not held: the program ends by it where it happens, by its default action
// even where a handler is set, and nothing after the faulting access runs.
TEST(signal_hold, a_real_fault_ends_the_program_at_once) {
  const int code = run_in_child([] {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction count {};
    count.sa_handler = count_signal;
    sigaction(SIGSEGV, &count, nullptr);
    const auto page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes no descriptor: -1 is the rule
    void* page = mmap(nullptr, page_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 201;
    signals_hold();
    *static_cast<volatile unsigned char*>(page) = 1;
    signals_release();
    return 202;
  });
  EXPECT_EQ(code, child_signal_base + SIGSEGV);
}

// A write to a closed pipe while the hold is in force (a fatal report whose reader has gone) is only the
// error it returns: the SIGPIPE it raised does not end the program when the hold lets go.
TEST(signal_hold, a_closed_pipe_met_during_the_hold_is_no_signal_after_it) {
  const int code = run_in_child([] {
    int ends[2];
    if (pipe(ends) != 0) return 201;
    close(ends[0]);
    signals_hold();
    signal_block spare = signals_spare_pipe();
    const bool broken = write(ends[1], "x", 1) < 0 && errno == EPIPE;
    signals_end_spare_pipe(spare, broken);
    signals_release();
    return broken ? 0 : 202;
  });
  EXPECT_EQ(code, 0);
}

// A scope's hold goes at its end, stays after a failure until the way out lets it go, and leaves a hold that
// was in force before it to that hold's owner.
TEST(signals_held_scope, ends_with_its_scope_but_outlasts_a_failure) {
  const int code = run_in_child([] {
    { const signals_held_scope held; }
    if (blocked_now(SIGTERM)) return 201;
    try {
      const signals_held_scope held;
      throw 1;
    } catch (int) {
    }
    if (!blocked_now(SIGTERM)) return 202;
    signals_release();
    signals_hold();
    { const signals_held_scope inner; }
    if (!blocked_now(SIGTERM)) return 203;
    signals_release();
    return blocked_now(SIGTERM) ? 204 : 0;
  });
  EXPECT_EQ(code, 0);
}

// Two owners of the mask: one that blocks what another holds already lets go of its own signals only, so
// the other's hold stays in force.
TEST(signal_block, an_undo_lets_go_of_what_it_blocked_and_nothing_else) {
  const int code = run_in_child([] {
    signals_hold();
    const int both[] = {SIGTERM, SIGWINCH};
    signal_block block = signals_block(signal_set_of(both, 2));
    if (sigismember(&block.added, SIGTERM) == 1 || sigismember(&block.added, SIGWINCH) != 1) return 201;
    signals_unblock(block);
    if (!blocked_now(SIGTERM)) return 202;  // the hold survives
    if (blocked_now(SIGWINCH)) return 203;
    signals_release();
    if (blocked_now(SIGTERM)) return 204;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(signal_handlers, a_pop_puts_back_what_the_push_replaced_and_an_ignored_signal_stays_ignored) {
  const int code = run_in_child([] {
    sigset_t none;
    sigemptyset(&none);
    signal(SIGUSR1, SIG_IGN);
    const pushed_handler kept = signals_push(SIGUSR1, count_signal, none, true);
    raise(SIGUSR1);
    if (signals_seen != 0 || kept.replaced) return 201;
    const pushed_handler taken = signals_push(SIGUSR1, count_signal, none, false);
    raise(SIGUSR1);
    if (signals_seen != 1) return 202;
    signals_pop(taken);
    signals_pop(kept);
    struct sigaction now {};
    sigaction(SIGUSR1, nullptr, &now);
    return now.sa_handler == SIG_IGN ? 0 : 203;
  });
  EXPECT_EQ(code, 0);
}

// A stop by its default action returns once the process is continued, with its mask and handler as
// before; the SIGCONT that continued it can be dropped unseen.
TEST(signal_stop, the_default_stop_comes_back_as_it_left) {
  std::fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A group of its own beside the test's: a stop signal to an orphaned group would be dropped.
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    const int held[] = {SIGTSTP, SIGCONT};
    signal_block block = signals_block(signal_set_of(held, 2));
    signals_push(SIGTSTP, count_signal, none, false);
    signals_push(SIGCONT, count_signal, none, false);
    signals_default_action_now(SIGTSTP);
    if (!blocked_now(SIGTSTP)) _exit(201);
    struct sigaction now {};
    sigaction(SIGTSTP, nullptr, &now);
    if (now.sa_handler != count_signal) _exit(202);
    signals_discard_pending(SIGCONT);
    signals_unblock(block);
    _exit(signals_seen == 0 ? 0 : 203);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
