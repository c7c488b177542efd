// signals.h: the one owner of the process's signal mask and of the signal dispositions the programs set. A
// caller that blocks signals gets back a record of exactly the ones it blocked, and its undo unblocks those
// and no others, so that one owner's hold survives another's give-back; handlers are pushed and popped the
// same way. Also the policy for SIGPIPE and SIGXFSZ.
#pragma once
#include <signal.h>

#include <cstddef>

// The signals of the keyboard and the shell whose default action ends the process. With the others below
// they are held back while a program writes files, and a taken terminal is given back after any of them.
inline constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
inline constexpr size_t ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];

// A change of the mask: the signals it blocked that were not blocked before.
struct signal_block {
  sigset_t added;
};

// The set of the `count` signals at `signals`.
sigset_t signal_set_of(const int* signals, size_t count);
// Blocks `set`; the record names the signals of it that were not blocked already.
signal_block signals_block(const sigset_t& set);
// Unblocks exactly what `block` blocked; a signal that arrived meanwhile is delivered now.
void signals_unblock(signal_block& block);
// The mask as it is now without `set`, for a wait that lets those signals in and no others.
sigset_t signals_mask_without(const sigset_t& set);
// Discards the instances of the blocked signal `sig` that are pending, without acting on them.
void signals_discard_pending(int sig);

// Besides the ending signals, the others whose default action ends the process and that arrive from
// outside (another process, a timer, a resource limit); with the faults and the real-time signals they are
// held while files are written.
inline constexpr int other_ending_signals[] = {SIGABRT, SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM, SIGSTKFLT,
                                               SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
// The signals of a fault. Sent from outside (kill(2)) they are held like the others; a real fault of the
// program is not, whatever the mask: the kernel takes a blocked fault off the mask, puts back its default
// action and delivers it where it happened, so a fault still ends the program at once.
inline constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// The signals signals_hold holds: every one whose default action ends the process, but SIGKILL, which
// nothing can hold.
sigset_t signals_held_while_writing();

// Holds those signals back while files are written, so that no signal but SIGKILL ever ends a program
// between two writes that belong together; release delivers what arrived meanwhile. A second hold while one
// is in force, or a release without one, does nothing.
void signals_hold();
void signals_release();

// The hold for one scope of writes that belong together: in force from its making, let go at the end of the
// scope, or earlier by release(). A scope left by an exception leaves the signals held: the failure's report
// comes first, and the way out lets them go after it (release_process_state, process/way_out.h), so that an
// interrupt that came meanwhile does not end the program before the host reads why the write failed. A hold
// in force before the scope is its owner's, and the scope lets nothing go.
struct signals_held_scope {
  signals_held_scope();
  signals_held_scope(const signals_held_scope&) = delete;
  signals_held_scope& operator=(const signals_held_scope&) = delete;
  ~signals_held_scope();
  void release();

  bool took;       // this scope made the hold
  int exceptions;  // the exceptions under way when it was made
};

// A handler as it stood before a push: what pop puts back.
struct pushed_handler {
  int sig;
  struct sigaction previous;
  bool replaced;  // false: the signal was ignored and stays so
};

// Installs `handler` for `sig`, with `during` blocked while it runs; a signal the caller's parent chose to
// ignore (nohup, a shell without job control) stays ignored when `keep_ignored`.
pushed_handler signals_push(int sig, void (*handler)(int), const sigset_t& during, bool keep_ignored);
// Puts back the handler a push replaced.
void signals_pop(const pushed_handler& pushed);

// Async-signal-safe: the default action of `sig`, now. For a stop signal it returns once the process is
// continued, with the mask and the handler of `sig` as they were; for an ending signal it does not return.
void signals_default_action_now(int sig);

// The program-wide policy, set once at start: SIGXFSZ is ignored, so that a write past the file size limit
// fails with EFBIG (reported as "Disk full", "File too large") instead of ending the program; a SIGXFSZ
// sent from outside does nothing.
void signals_take_policy();
// Holds SIGPIPE back for a write whose reader may have gone away, so that a closed pipe is only an error
// return there: output nobody can read must not end the program.
signal_block signals_spare_pipe();
// Ends it; when the write met a closed pipe (`broken`), the SIGPIPE that raised is dropped, unless the
// caller held SIGPIPE already and so keeps it.
void signals_end_spare_pipe(signal_block& block, bool broken);
