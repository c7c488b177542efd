"""signals_e2e: the editor's signals on a real terminal. An interrupt that comes while a failing save holds
the ending signals back ends the program only after the fatal report is on the screen, whatever giving the
terminal back restores meanwhile; and Ctrl-Z then fg takes the screen back once, not twice.

Called as: python3 signals_e2e.py --bin BUILD/bin --work DIR [unittest options]"""

import os
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts  # noqa: E402
import harness_args  # noqa: E402
import skip_status  # noqa: E402
import strace_reader  # noqa: E402
import tmux_harness  # noqa: E402

CTEST_GROUPS = "on-a-terminal"
ARGS = harness_args.take()
BIN, WORK = ARGS.bin, ARGS.work
F = facts.load(BIN)
HM = F.hullmix
HULLMIX = os.path.join(BIN, "hullmix")
# What tmux-256color sends to enter the alternate screen (its smcup).
ENTER_SCREEN = b"\x1b[?1049h"


def game_dir(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def screen_up(t):
    t.wait_for(lambda t: HM.title_text in t.screen_text(), what="the editor's screen")


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class SignalsOnTheScreen(unittest.TestCase):
    group = "on-a-terminal"

    def test_an_interrupt_during_a_failing_save_comes_after_the_report(self):
        if strace_reader.unusable_reason():
            self.skipTest(strace_reader.unusable_reason())
        game = game_dir("failing-save")
        ship_list = os.path.join(game, HM.ship_list_base_name)
        os.mkdir(ship_list)  # the save's open of the ship list fails
        # The failing open is slowed down, so that the interrupt surely comes while the save holds it back;
        # the open before it is the save's look at what the ship list holds, which holds nothing back.
        argv = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", ship_list, "-e", "trace=openat",
                "-e", "inject=openat:delay_exit=1500000:when=2", HULLMIX, game]
        with tmux_harness.TmuxTerminal(argv, term="tmux-256color", cwd=WORK) as t:
            screen_up(t)
            pid = t.program_pid(name="hullmix")
            try:
                open("/proc/%d/syscall" % pid).close()
            except PermissionError:  # reading it takes the right to trace the editor (Yama, say)
                self.skipTest("the editor's system call cannot be read in /proc here")
            t.send_keys("s")
            t.wait_for(lambda t: ship_list_open_started(pid), what="the slowed open of the ship list")
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(t.wait_exit(timeout=20), 128 + signal.SIGTERM)
            report = facts.fatal_report_head(F, "err_path_file_access", facts.module_name(F, "hullmix"))
            self.assertIn(report, t.screen_text())
            self.assertFalse(t.alternate_screen())
            self.assertEqual(t.stty_before(), t.stty_after())
        self.assertEqual(os.listdir(game), [HM.ship_list_base_name])  # the new assignment file went again

    def test_ctrl_z_then_fg_takes_the_screen_once(self):
        game = game_dir("suspend")
        with tmux_harness.TmuxTerminal([HULLMIX, game], term="tmux-256color", cwd=WORK, job_control=True) as t:
            screen_up(t)
            log = os.path.join(t.dir, "output.log")
            t._tmux("pipe-pane", "-t", t.target, "-o", "cat >> %s" % log)
            t.send_keys("C-z")
            t.wait_for(lambda t: t.stopped(), what="the editor stopped")
            t.resume()
            t.wait_for(lambda t: t.alternate_screen() and HM.title_text in t.screen_text(),
                       what="the screen taken again")
            # A key answered after the resume: any second taking of the screen would have come before it.
            t.send_keys("Down")
            t.wait_for(lambda t: t.cell(5, 1).bg != t.cell(4, 1).bg, what="the highlight moved")
            time.sleep(0.2)
            t._tmux("pipe-pane", "-t", t.target)
            with open(log, "rb") as f:
                written = f.read()
            self.assertEqual(written.count(ENTER_SCREEN), 1, "%d bytes written" % len(written))
            t.send_keys("c")
            self.assertEqual(t.wait_exit(), 0)


def ship_list_open_started(pid):
    """Whether the editor is inside the slowed open: an openat that is still the same call a while later (the
    editor's other opens, of the lock's directory and of TALVOR.HST, take microseconds)."""
    def current_call():
        try:
            with open("/proc/%d/syscall" % pid) as f:
                return f.read().split()
        except OSError:
            return None
    first = current_call()
    if not first or first[0] != "257":  # openat
        return False
    time.sleep(0.3)
    return current_call() == first


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest, verbosity=2)
