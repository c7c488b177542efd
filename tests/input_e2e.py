"""input_e2e: what reaches the editor as keys, end to end. On a real terminal (tmux) a paste is no key,
however it is split and however slowly it comes, and pastes are bracketed only while the screen is up;
Ctrl-J is no Enter and a Return sent as CR LF is one; an ending signal sent from elsewhere to a stopped
editor ends it as soon as it is continued, before it draws anything, with the terminal as the stop left it.
From a script, the number field writes its empty field only when no key was waiting.

    python3 tests/input_e2e.py --bin BUILD/bin --work DIR [unittest arguments]
"""

import os
import resource
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts  # noqa: E402
import harness_args  # noqa: E402
import little_endian as le  # noqa: E402
import skip_status  # noqa: E402
import tmux_harness  # noqa: E402
from facts import raw  # noqa: E402
from sample_support import snapshot  # noqa: E402

CTEST_GROUPS = "on-a-terminal from-a-script"

ARGS = harness_args.take()
BIN, WORK = ARGS.bin, ARGS.work
F = facts.load(BIN)
HM, K = F.hullmix, F.keys
HULLMIX = os.path.join(BIN, "hullmix")
SLOTS = F.common.slot_count
DEFAULTS = list(range(1, SLOTS + 1))
ASSIGNMENT = HM.assignment_base_name
# Longer than the bytes of one key sequence may lie apart: what comes this slowly is no longer one key.
SLOWER_THAN_A_KEY = K.key_sequence_gap_ms / 1000.0 + 0.2
HIGHLIGHT = (7, 4)  # the highlighted slot row, grey on red


def game_dir(name, races=None):
    path = os.path.join(WORK, "input", name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    if races is not None:
        with open(os.path.join(path, ASSIGNMENT), "wb") as f:
            f.write(le.i16(*races))
    return path


def races_in(game):
    with open(os.path.join(game, ASSIGNMENT), "rb") as f:
        return le.read_i16(f.read(), SLOTS)


def slot_row(k):
    return HM.first_slot_screen_row + k - 1


def slot_text(k, race):
    return (HM.slot_labels[k - 1] + F.common.race_names[race - 1]).rstrip()


def prompt(k):
    return HM.entry_prompts[k - 1]


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class on_a_terminal(unittest.TestCase):
    group = "on-a-terminal"

    def start(self, game, **kw):
        t = tmux_harness.TmuxTerminal([HULLMIX, game], term="tmux-256color", cwd=WORK, **kw)
        t.start()
        self.addCleanup(t.close)
        t.wait_for_row(25, HM.help_text.strip())
        return t

    def paste(self, t, text):
        """Pastes `text` as a terminal does: between the brackets when the program has asked for them."""
        t._tmux("set-buffer", "-b", "input-e2e", text)
        t._tmux("paste-buffer", "-p", "-b", "input-e2e", "-t", t.target)

    def highlight_on(self, t, k):
        t.wait_for(lambda t: tmux_harness.pc_colours(t.cell(slot_row(k), 1)) == HIGHLIGHT,
                   what="the highlight on slot %d" % k)

    def assert_shows(self, t, races):
        self.assertIsNone(t.status(), "the editor ended")
        for k in range(1, SLOTS + 1):
            self.assertEqual(t.row_text(slot_row(k)).rstrip(), slot_text(k, races[k - 1]))

    def test_a_paste_is_no_key_however_it_comes(self):
        races = [3, 8, 5, 1, 2, 6, 7, 4, 9, 10, 11]
        game = game_dir("paste", races)
        before = snapshot(game)
        t = self.start(game)
        # "d" would restore the defaults and "s" save them, "c" cancel; a key typed after the paste still
        # acts, so once it has, the paste before it has been read.
        self.paste(t, "add notes here")
        t.send_keys("Down")
        self.highlight_on(t, 2)
        self.assert_shows(t, races)
        # Split inside its start and its end, and slower than the bytes of one key may come.
        start, end = raw(K.paste_start), raw(K.paste_end)
        t.send_hex(start[:3])
        t.send_hex(start[3:] + b"dd")
        time.sleep(SLOWER_THAN_A_KEY)
        t.send_hex(b" s\r9" + end[:4])
        time.sleep(SLOWER_THAN_A_KEY)
        t.send_hex(end[4:])
        t.send_keys("Down")
        self.highlight_on(t, 3)
        self.assert_shows(t, races)
        # In the number field a pasted digit and Enter type nothing.
        t.send_keys("Enter")
        t.wait_for_row(HM.entry_bar_row, prompt(3).rstrip())
        self.paste(t, "9\rs")
        t.send_text("4")
        t.wait_for_row(HM.entry_bar_row, prompt(3) + "4   ")
        t.send_keys("Enter")
        t.wait_for_row(slot_row(3), slot_text(3, 4))
        self.assertEqual(snapshot(game), before)
        t.send_text("s")
        self.assertEqual(t.wait_exit(), 0)
        races[2] = 4
        self.assertEqual(races_in(game), races)

    def assert_pastes_plain(self, t):
        """A paste now reaches the terminal's line discipline without brackets: its echo (which shows an
        escape as ^[) holds the text alone."""
        self.assertNotIn("-echoctl", t.stty_now())
        self.paste(t, "xyz")
        t.wait_for_text("xyz")
        self.assertNotIn("[200~", t.screen_text())

    def test_pastes_are_plain_again_on_every_way_out(self):
        game = game_dir("ways-out")
        failing = game_dir("ways-out-failing")
        os.mkdir(os.path.join(failing, HM.ship_list_base_name))  # the save's open of the ship list fails
        # The way out, and whether a key ends it then: the notice's pause and the report's prompt wait for one.
        ways = [
            ("the end of a cancel", game, 0, True, lambda t: t.send_text("c")),
            ("the fatal report", failing, 255, True, lambda t: t.send_text("s")),
            ("Ctrl-C", game, 128 + signal.SIGINT, False, lambda t: t.send_keys("C-c")),
            ("SIGTERM from elsewhere", game, 128 + signal.SIGTERM, False, lambda t: t.signal(signal.SIGTERM)),
        ]
        for name, directory, status, key_ends, way_out in ways:
            with self.subTest(way=name):
                t = self.start(directory)
                way_out(t)
                if key_ends:
                    # The prompt drops keys typed too early, so one is typed until the program has ended.
                    deadline = time.monotonic() + 10
                    while t.status() is None and time.monotonic() < deadline:
                        t.send_text("x")
                        time.sleep(0.25)
                self.assertEqual(t.wait_exit(), status)
                self.assertFalse(t.alternate_screen())
                self.assert_pastes_plain(t)
        self.assertEqual(os.listdir(game), [])

    def test_pastes_are_plain_while_stopped_and_bracketed_again_after(self):
        races = [5] * SLOTS
        game = game_dir("stopped", races)
        t = self.start(game, job_control=True)
        t.send_keys("C-z")
        t.wait_for(lambda t: t.stopped(), what="the editor stopped")
        self.assert_pastes_plain(t)
        t.resume()
        t.wait_for(lambda t: t.alternate_screen() and HM.help_text.strip() in t.screen_text(),
                   what="the screen taken again")
        self.paste(t, "dc")
        t.send_keys("Down")
        self.highlight_on(t, 2)
        self.assert_shows(t, races)
        t.send_text("c")
        t.wait_for_row(23, HM.cancel_notice)
        t.send_text("x")
        self.assertEqual(t.wait_exit(), 0)

    def test_only_the_byte_13_is_enter(self):
        game = game_dir("enter")
        t = self.start(game)
        # Ctrl-J, 9, Ctrl-J: no field opens, so the 9 types nothing.
        t.send_hex(b"\n9\n")
        t.send_keys("Down")
        self.highlight_on(t, 2)
        self.assertEqual(t.row_text(HM.entry_bar_row).strip(), "")
        self.assert_shows(t, DEFAULTS)
        # A Return sent as CR LF, as some terminals and telnet links send it, is one Enter.
        t.send_keys("Up")
        self.highlight_on(t, 1)
        t.send_hex(b"\r\n")
        t.wait_for_row(HM.entry_bar_row, prompt(1).rstrip())
        t.send_text("7")
        t.wait_for_row(HM.entry_bar_row, prompt(1) + "7   ")
        t.send_hex(b"\r\n")
        t.wait_for_row(slot_row(1), slot_text(1, 7))
        t.wait_for(lambda t: t.row_text(HM.entry_bar_row).strip() == "", what="the entry bar closed")
        t.send_text("s")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(races_in(game), [7] + DEFAULTS[1:])

    def test_a_stopped_editor_ends_on_an_ending_signal_once_continued(self):
        # SIGQUIT's default action may dump core: none is wanted in the work directory.
        core = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, core[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, core)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                game = game_dir("stopped-" + sig.name)
                t = self.start(game, job_control=True)
                pid = t.program_pid()
                t.send_keys("C-z")
                t.wait_for(lambda t: t.stopped(), what="the editor stopped")
                os.kill(pid, sig)  # from elsewhere; no process acts on a signal while it is stopped
                os.kill(pid, signal.SIGCONT)  # as a shell's kill of a stopped job sends after the signal
                t.wait_for(lambda t: not tmux_harness._alive(pid), timeout=5, what="the stopped editor ended")
                t.resume()  # its shell finds no job left and ends too
                t.wait_exit()
                self.assertNotIn(HM.title_text, t.screen_text())  # it did not take the screen again
                self.assertEqual(t.stty_before(), t.stty_after())
                self.assertFalse(t.alternate_screen())
                self.assertEqual(os.listdir(game), [])


class from_a_script(unittest.TestCase):
    """The number field in the stream form, as a poll writes it: a poll that finds no key draws the field,
    one that finds a key draws only what the key changes."""

    group = "from-a-script"

    def test_the_empty_field_is_written_only_when_no_key_was_waiting(self):
        line = b"\r\n" + raw(prompt(1))
        game = game_dir("script")
        r = subprocess.run([HULLMIX, game], input=b"\r7\rS", capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(line + b"7   \r\n", r.stdout)
        # The same keys coming slowly: the field opens with no key waiting, so its empty form comes first.
        game = game_dir("slow-script")
        with subprocess.Popen([HULLMIX, game], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL) as p:
            p.stdin.write(b"\r")
            p.stdin.flush()
            out = b""
            deadline = time.monotonic() + 10
            while line + b"   " not in out and time.monotonic() < deadline:
                if select.select([p.stdout], [], [], 0.1)[0]:
                    out += os.read(p.stdout.fileno(), 65536)
            p.stdin.write(b"7\rS")
            p.stdin.close()
            out += p.stdout.read()
            self.assertEqual(p.wait(timeout=30), 0)
        self.assertIn(line + b"   7   \r\n", out)
        self.assertEqual(races_in(game), [7] + DEFAULTS[1:])


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest, verbosity=2)
