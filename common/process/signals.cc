// signals.cc: the signal mask and the dispositions the programs change: every sigprocmask and sigaction
// of the three programs is here.
#include "process/signals.h"

#include <cerrno>
#include <ctime>
#include <exception>

namespace {

// The hold of the ending signals while files are written: the one record of it in a program.
struct hold_record {
  bool held = false;
  signal_block block{};
};

hold_record hold;

}  // namespace

sigset_t signal_set_of(const int* signals, size_t count) {
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < count; ++i) sigaddset(&set, signals[i]);
  return set;
}

signal_block signals_block(const sigset_t& set) {
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &set, &before);
  signal_block b{};
  sigemptyset(&b.added);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&set, sig) == 1 && sigismember(&before, sig) != 1) sigaddset(&b.added, sig);
  return b;
}

void signals_unblock(signal_block& block) {
  ::sigprocmask(SIG_UNBLOCK, &block.added, nullptr);
  sigemptyset(&block.added);
}

sigset_t signals_mask_without(const sigset_t& set) {
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&set, sig) == 1) sigdelset(&mask, sig);
  return mask;
}

void signals_discard_pending(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  const timespec no_wait{0, 0};
  for (;;) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, sig) != 1) return;
    if (::sigtimedwait(&set, nullptr, &no_wait) < 0 && errno != EINTR) return;
  }
}

sigset_t signals_held_while_writing() {
  sigset_t set = signal_set_of(ending_signals, ending_signal_count);
  for (const int sig : other_ending_signals) sigaddset(&set, sig);
  for (const int sig : fault_signals) sigaddset(&set, sig);
  // The C library keeps the lowest real-time signals for itself and numbers the others from SIGRTMIN.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

void signals_hold() {
  if (hold.held) return;
  hold.block = signals_block(signals_held_while_writing());
  hold.held = true;
}

void signals_release() {
  if (!hold.held) return;
  hold.held = false;
  signals_unblock(hold.block);
}

signals_held_scope::signals_held_scope() : took(!hold.held), exceptions(std::uncaught_exceptions()) {
  signals_hold();
}

signals_held_scope::~signals_held_scope() {
  if (std::uncaught_exceptions() == exceptions) release();
}

void signals_held_scope::release() {
  if (took) signals_release();
  took = false;
}

pushed_handler signals_push(int sig, void (*handler)(int), const sigset_t& during, bool keep_ignored) {
  pushed_handler pushed{sig, {}, false};
  ::sigaction(sig, nullptr, &pushed.previous);
  if (keep_ignored && pushed.previous.sa_handler == SIG_IGN) return pushed;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = during;
  ::sigaction(sig, &sa, nullptr);
  pushed.replaced = true;
  return pushed;
}

void signals_pop(const pushed_handler& pushed) {
  if (pushed.replaced) ::sigaction(pushed.sig, &pushed.previous, nullptr);
}

void signals_default_action_now(int sig) {
  struct sigaction dfl {};
  struct sigaction before {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, &before);
  sigset_t set;
  sigset_t mask_before;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, &mask_before);
  ::raise(sig);
  // Only a stop comes back here, once the process is continued.
  ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  ::sigaction(sig, &before, nullptr);
}

void signals_take_policy() { ::signal(SIGXFSZ, SIG_IGN); }

signal_block signals_spare_pipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return signals_block(set);
}

void signals_end_spare_pipe(signal_block& block, bool broken) {
  // The hold of the signals while files are written keeps out a SIGPIPE sent from outside, not the one
  // this write raised: that one is only the error return it already gave (a fatal report on a closed pipe).
  const bool held_by_hold = hold.held && sigismember(&hold.block.added, SIGPIPE) == 1;
  if (broken && (sigismember(&block.added, SIGPIPE) == 1 || held_by_hold)) signals_discard_pending(SIGPIPE);
  signals_unblock(block);
}
