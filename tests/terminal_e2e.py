"""terminal_e2e: the console's terminal side end to end, through tmux on the console probe program.

    python3 tests/terminal_e2e.py --bin BUILD/bin --work DIR [unittest arguments]

Colours on an 8-colour, a 16-colour and a colourless terminal, key texts, the pause, resizes, suspend and
resume, signals, the fatal report after the screen was left, unusable terminals, and keys from a pipe or
from a terminal without the screen. Colours are read back as the terminal's own (ANSI) colour numbers.
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts  # noqa: E402
import harness_args  # noqa: E402
from tmux_harness import TmuxTerminal, tmux_available  # noqa: E402
import skip_status  # noqa: E402

ARGS = harness_args.take()
PROBE = os.path.join(ARGS.bin, "console_probe")
F = facts.load(ARGS.bin)
KEY_PROMPT = F.common.fatal_key_prompt
PROBE_MODULE = "PROBE"  # the module name console_probe runs under
# A CTest test each (tests/CMakeLists.txt reads the line), whose tests run side by side.
CTEST_GROUPS = "keys-and-pause screens-and-way-out"


def report_head(error):
    """The probe's fatal report line of error `error` up to its address."""
    return facts.fatal_report_head(F, error, PROBE_MODULE)

# PC colour number (mod 8) to the ANSI colour number the terminal shows.
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]

# The probe's screen: row, PC foreground, PC background, text (row 1 and the key row 10 are 7 on 1).
PROBE_ROWS = [
    (1, 7, 1, "console probe"),
    (3, 14, 1, "yellow on blue"),
    (4, 20, 0, "blinking red on black"),
    (5, 15, 12, "white on background 12"),
    (6, 0, 7, "black on light grey"),
    (7, 3, 6, "cyan on brown"),
    (8, 7, 0, "light grey on black"),
    (10, 7, 1, "key"),
]

KEY_ROW = 10
HISTORY_ROW = 12
STATUS_ROW = 14


def expected_look(fg, bg, kind):
    """(fg, bg, bold, blink, reverse) a PC colour pair shows as on a terminal of this colour kind."""
    blink = fg >= 16
    fg &= 15
    if kind == "sixteen":
        return (ANSI_OF_PC[fg & 7] + (fg & 8), ANSI_OF_PC[bg & 7], False, blink, False)
    if kind == "eight":
        return (ANSI_OF_PC[fg & 7], ANSI_OF_PC[bg & 7], bool(fg & 8), blink, False)
    return (None, None, bool(fg & 8), blink, (bg & 7) > 1)


def look(cell):
    return (cell.fg, cell.bg, cell.bold, cell.blink, cell.reverse)


def file_has(path, data):
    try:
        with open(path, "rb") as f:
            return data in f.read()
    except OSError:
        return False


def work_dir(name):
    path = os.path.join(ARGS.work, "terminal_e2e", name)
    os.makedirs(path, exist_ok=True)
    return path


def fresh_output(name):
    """A path for the probe's redirected output, with no output of an earlier run left in it."""
    path = os.path.join(work_dir("raw"), name)
    if os.path.exists(path):
        os.remove(path)
    return path


def probe(*args, **kw):
    kw.setdefault("cwd", work_dir("cwd"))
    return TmuxTerminal([PROBE] + list(args), **kw)


def ready(t):
    t.wait_for_row(25, "ready")
    return t


def press(t, key, expected_codes, hex_bytes=None):
    """Sends one key (a tmux key name, or raw bytes) and waits for the probe to show its codes."""
    # A different key first, so that the same key twice in a row is still seen to arrive.
    t.send_keys("x")
    t.wait_for_row(KEY_ROW, "key 120 ")
    if hex_bytes is not None:
        t.send_hex(hex_bytes)
    else:
        t.send_keys(key)
    t.wait_for_row(KEY_ROW, "key %s " % expected_codes, timeout=5)


def send_until_exit(t, key="a", timeout=10.0):
    """The fatal report's prompt drops keys typed in its first moments: keep typing until it ends."""
    deadline = time.monotonic() + timeout
    while t.status() is None and time.monotonic() < deadline:
        t.send_keys(key)
        time.sleep(0.1)
    return t.wait_exit()


@unittest.skipUnless(tmux_available(), "tmux is not installed")
class ColourTest(unittest.TestCase):
    group = "screens-and-way-out"

    CASES = [
        # TERM, environment, colour kind, whether the terminal has an alternate screen and hides the cursor
        # (vt100 has neither)
        ("screen", {}, "eight", True),
        ("tmux-256color", {}, "sixteen", True),
        ("tmux-256color", {"NO_COLOR": "1"}, "none", True),
        ("screen", {"NO_COLOR": ""}, "eight", True),  # set but empty: colours as usual
        ("vt100", {}, "none", False),
    ]

    def test_probe_rows_show_in_the_colours_of_the_terminal(self):
        for term, env, kind, alternate in self.CASES:
            with self.subTest(term=term, env=env):
                with probe(term=term, env=env) as t:
                    self._check_colours(t, kind, alternate)

    def _check_colours(self, t, kind, alternate):
        ready(t)
        cells = t.cells()
        for row, fg, bg, text in PROBE_ROWS:
            self.assertEqual(t.row_text(row)[:len(text)], text, "row %d" % row)
            want = expected_look(fg, bg, kind)
            for col in (1, len(text)):
                self.assertEqual(look(cells[row - 1][col - 1]), want, "row %d col %d" % (row, col))
        # Blanks of the clear in 7 on 1 fill the rest of the 80 x 25 screen, row 25 included.
        blank = expected_look(7, 1, kind)
        for row, col in ((2, 1), (2, 80), (24, 40), (25, 80), (3, 80)):
            self.assertEqual(cells[row - 1][col - 1].ch, " ")
            self.assertEqual(look(cells[row - 1][col - 1])[:2], blank[:2], "row %d col %d" % (row, col))
        self.assertEqual(t.alternate_screen(), alternate)
        self.assertEqual(t.cursor()[2], not alternate, "cursor hidden while the screen is up")


@unittest.skipUnless(tmux_available(), "tmux is not installed")
class KeyTest(unittest.TestCase):
    group = "keys-and-pause"

    # tmux key name or raw bytes, the codes the probe shows
    KEYS = [
        ("Up", None, "0 72"), ("Down", None, "0 80"), ("Left", None, "0 75"), ("Right", None, "0 77"),
        ("Home", None, "0 71"), ("End", None, "0 79"), ("PPage", None, "0 73"), ("NPage", None, "0 81"),
        ("IC", None, "0 82"), ("DC", None, "0 83"), ("F1", None, "0 59"), ("F10", None, "0 68"),
        ("F11", None, "0 133"), ("F12", None, "0 134"), ("Enter", None, "13"), ("BSpace", None, "8"),
        ("Tab", None, "9"), ("A", None, "65"), ("C-s", None, "19"),
        # What terminals under a mismatched TERM send
        ("BS", b"\x08", "8"), ("DEL", b"\x7f", "8"),
        ("ESC [ 1 ~", b"\x1b[1~", "0 71"), ("ESC [ 4 ~", b"\x1b[4~", "0 79"),
        ("ESC [ H", b"\x1b[H", "0 71"), ("ESC [ F", b"\x1b[F", "0 79"),
        ("ESC O A", b"\x1bOA", "0 72"), ("ESC [ B", b"\x1b[B", "0 80"), ("ESC O P", b"\x1bOP", "0 59"),
        ("ESC [ 24 ~", b"\x1b[24~", "0 134"),
    ]

    def test_keys_give_their_key_texts(self):
        for term in ("screen", "tmux-256color"):
            with self.subTest(term=term), probe(term=term) as t:
                ready(t)
                for name, raw, codes in self.KEYS:
                    with self.subTest(key=name):
                        press(t, name, codes, raw)
                t.send_keys("q")
                self.assertEqual(t.wait_exit(), 0)

    def test_a_lone_escape_is_dropped_and_a_slow_sequence_stays_one_key(self):
        with probe("history", term="tmux-256color") as t:
            ready(t)
            # Escape, then 300 ms later "OA": one Up, however slowly its bytes came.
            t.send_hex(b"\x1b")
            time.sleep(0.3)
            t.send_text("OA")
            t.wait_for_row(HISTORY_ROW, "keys 0 72,")
            # A lone Escape, an Alt-letter and an unknown sequence have no function: they are dropped whole;
            # a modified function key is its own scan code (Shift-F4), never its last byte.
            t.send_hex(b"\x1b")
            time.sleep(1.0)
            t.send_hex(b"\x1bs")
            t.send_hex(b"\x1b[1;2S")
            t.send_hex(b"\x1b[99;9~")
            t.send_text("y")
            t.wait_for_row(HISTORY_ROW, "keys 0 72,0 87,121,")
            # How long a lone Escape takes to vanish, beside a plain key (informative).
            start = time.monotonic()
            t.send_keys("Escape")
            time.sleep(1.0)
            t.send_text("x")
            t.wait_for_row(HISTORY_ROW, "keys 0 72,0 87,121,120,")
            print("\nEscape then x shown after %.0f ms" % ((time.monotonic() - start) * 1000), file=sys.stderr)

    def test_escdelay_in_the_environment_changes_nothing(self):
        with probe("history", term="tmux-256color", env={"ESCDELAY": "2000"}) as t:
            ready(t)
            t.send_hex(b"\x1b")
            time.sleep(0.3)
            t.send_text("OA")
            t.wait_for_row(HISTORY_ROW, "keys 0 72,")

    def test_keys_from_a_pipe_with_the_screen_up(self):
        keys = os.path.join(work_dir("pipe"), "keys")
        with open(keys, "wb") as f:
            f.write(b"\0H\0Pab\r")
        # "cat keys -" goes on passing what is typed in the pane, so the run can be ended with "q".
        with probe("history", term="screen", stdin_command="cat %s -" % keys) as t:
            t.wait_for_row(HISTORY_ROW, "keys 0 72,0 80,97,98,13,")
            t.send_keys("q")
            t.wait_for(lambda t: not t.alternate_screen(), what="the screen left")
            # cat ends at its next write into the closed pipe.
            self.assertEqual(send_until_exit(t, "Enter"), 0)
            self.assertEqual(t.stty_before(), t.stty_after())

    def test_end_of_piped_keys_ends_with_the_fatal_report(self):
        keys = os.path.join(work_dir("pipe"), "short")
        with open(keys, "wb") as f:
            f.write(b"\0Hz")
        with probe(term="screen", stdin_file=keys, stdin_pipe=True) as t:
            self.assertEqual(t.wait_exit(), 255)
            self.assertIn(report_head("err_input_past_end"), t.screen_text())
            self.assertNotIn(KEY_PROMPT, t.screen_text())
            self.assertEqual(t.stty_before(), t.stty_after())

    def test_keys_from_the_terminal_without_the_screen(self):
        out = fresh_output("out.txt")
        with probe(term="tmux-256color", stdout_file=out) as t:
            def shown(codes):
                t.wait_for(lambda _: file_has(out, ("key %s " % codes).encode()),
                           what="key %s in the output" % codes)
            for name, codes in (("Up", "0 72"), ("Home", "0 71"), ("F12", "0 134"), ("Enter", "13"),
                                ("BSpace", "8"), ("C-s", "19"), ("z", "122")):
                with self.subTest(key=name):
                    t.send_keys(name)
                    shown(codes)
            # Escape is no key of its own: the key after it is the next one read (once it can no longer be
            # taken for Alt-x).
            t.send_keys("Escape")
            time.sleep(1.0)
            t.send_keys("x")
            shown("120")
            with open(out, "rb") as f:
                self.assertNotIn(b"key 27 ", f.read())
            t.send_hex(b"\x1b[4~")
            shown("0 79")
            modes = t.stty_now().split()
            for flag in ("-icanon", "-echo", "isig", "-ixon"):
                self.assertIn(flag, modes)
            t.send_keys("q")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.stty_before(), t.stty_after())
            self.assertFalse(t.alternate_screen())


@unittest.skipUnless(tmux_available(), "tmux is not installed")
class PauseTest(unittest.TestCase):
    group = "keys-and-pause"

    def test_a_key_ends_the_pause_and_is_then_polled_else_the_timer_ends_it(self):
        with probe(term="tmux-256color") as t:
            ready(t)
            for ending_key in ("z", None):
                with self.subTest(ending_key=ending_key):
                    t.send_keys("p")
                    t.wait_for_row(STATUS_ROW, "pausing")
                    start = time.monotonic()
                    if ending_key:
                        t.send_keys(ending_key)
                    t.wait_for_row(STATUS_ROW, "pause done", timeout=10)
                    took = time.monotonic() - start
                    if ending_key:
                        self.assertLess(took, 2.5, "the key ended the pause, not its timer")
                        t.wait_for_row(KEY_ROW, "key 122 ")  # and was then polled
                    else:
                        self.assertGreater(took, 2.0)
                        self.assertIn("key 112 ", t.row_text(KEY_ROW))
                    press(t, "x", "120")




@unittest.skipUnless(tmux_available(), "tmux is not installed")
class BellTest(unittest.TestCase):
    group = "keys-and-pause"

    def test_the_bell_rings_the_terminal_bell(self):
        for term in ("screen", "tmux-256color"):
            with self.subTest(term=term), probe(term=term) as t:
                ready(t)
                press(t, "a", "97")
                self.assertFalse(t.bell_rung())
                press(t, "b", "98")
                t.wait_for(lambda t: t.bell_rung(), what="the bell")


@unittest.skipUnless(tmux_available(), "tmux is not installed")
class SizeTest(unittest.TestCase):
    group = "screens-and-way-out"

    def test_smaller_larger_and_back(self):
        with probe(term="tmux-256color") as t:
            ready(t)
            t.send_keys("Up")
            t.wait_for_row(KEY_ROW, "key 0 72 ")
            full_text = t.screen_lines()
            full_cells = t.cells()

            t.resize(50, 12)
            t.wait_for(lambda t: t.pane_size() == (50, 12))
            # The part that fits: the top left 50 x 12 of the same screen.
            t.wait_for(lambda t: t.screen_lines() == [line[:50] for line in full_text[:12]],
                       what="the top left part of the screen")
            self.assertEqual(t.cells(), [row[:50] for row in full_cells[:12]])

            t.resize(100, 30)
            t.wait_for(lambda t: t.pane_size() == (100, 30))
            t.wait_for(lambda t: [line[:80] for line in t.screen_lines()[:25]] == full_text,
                       what="the screen at the top left")
            lines = t.screen_lines()
            self.assertTrue(all(line[80:].strip() == "" for line in lines), "right of column 80 blank")
            self.assertTrue(all(line.strip() == "" for line in lines[25:]), "below row 25 blank")

            t.resize(80, 25)
            t.wait_for(lambda t: t.screen_lines() == full_text, what="the whole screen again")
            self.assertEqual(t.cells(), full_cells)
            press(t, "Down", "0 80")
            t.send_keys("q")
            self.assertEqual(t.wait_exit(), 0)

    def test_suspend_and_resume_repaint_the_screen(self):
        with probe(term="screen", job_control=True) as t:
            ready(t)
            press(t, "Up", "0 72")
            full_text = t.screen_lines()
            t.send_keys("C-z")
            t.wait_for(lambda t: t.stopped(), what="the program stopped")
            self.assertFalse(t.alternate_screen())
            self.assertTrue(t.cursor()[2], "cursor shown while stopped")
            self.assertEqual(t.stty_stopped(), t.stty_before())
            t.resume()
            t.wait_for(lambda t: t.alternate_screen() and t.screen_lines() == full_text,
                       what="the screen repainted")
            press(t, "C-s", "19")  # flow control stays off after the resume
            press(t, "Down", "0 80")
            t.send_keys("q")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.stty_before(), t.stty_after())


@unittest.skipUnless(tmux_available(), "tmux is not installed")
class WayOutTest(unittest.TestCase):
    group = "screens-and-way-out"

    def assert_terminal_given_back(self, t):
        self.assertEqual(t.stty_before(), t.stty_after())
        self.assertFalse(t.alternate_screen(), "alternate screen left")
        self.assertTrue(t.cursor()[2], "cursor shown")

    def test_signals_end_with_their_status_and_the_terminal_as_before(self):
        # Any signal whose default action ends the program, not only the four of the keyboard and the shell;
        # a fault's too, sent from outside.
        cases = [(signal.SIGINT, None), (signal.SIGTERM, None), (signal.SIGHUP, None),
                 (signal.SIGQUIT, None), (signal.SIGINT, "C-c"), (signal.SIGUSR1, None),
                 (signal.SIGALRM, None), (signal.SIGRTMIN, None), (signal.SIGSEGV, None)]
        for term in ("screen", "tmux-256color"):
            for signum, typed in cases:
                with self.subTest(term=term, signal=signum.name, typed=typed):
                    if harness_args.unsendable_signal(ARGS.emulator, signum):
                        self.skipTest(harness_args.unsendable_signal(ARGS.emulator, signum))
                    with probe(term=term) as t:
                        self._end_by_signal(t, signum, typed)

    def _end_by_signal(self, t, signum, typed):
        ready(t)
        if typed:
            t.send_keys(typed)
        else:
            t.signal(signum)
        self.assertEqual(t.wait_exit(), 128 + signum)
        self.assert_terminal_given_back(t)

    def test_suspend_without_the_screen_gives_the_modes_back_meanwhile(self):
        out = fresh_output("suspend.txt")
        with probe(term="screen", stdout_file=out, job_control=True) as t:
            t.send_keys("z")
            t.wait_for(lambda _: file_has(out, b"key 122"), what="the key in the output")
            t.send_keys("C-z")
            t.wait_for(lambda t: t.stopped(), what="the program stopped")
            self.assertEqual(t.stty_stopped(), t.stty_before())
            t.resume()
            t.wait_for(lambda t: not t.stopped() and "-icanon" in t.stty_now().split(), what="key modes again")
            t.send_keys("y")
            t.wait_for(lambda _: file_has(out, b"key 121"), what="a key after the resume")
            t.send_keys("q")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.stty_before(), t.stty_after())

    def test_a_program_that_only_writes_lines_leaves_the_screen_alone(self):
        with TmuxTerminal(["sh", "-c", 'echo before; exec "$0" lines', PROBE], term="tmux-256color",
                          cwd=work_dir("cwd")) as t:
            t.wait_for_row(4, "line three")
            t.send_keys("Up")
            t.wait_for_row(5, "key 0 72")
            self.assertFalse(t.alternate_screen())
            t.send_keys("q")
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual([line.rstrip() for line in t.screen_lines()[:7]],
                             ["before", "line one", " 7", "line three", "key 0 72", "key 113", ""])
            self.assertEqual(t.cursor()[:2], (7, 1))
            self.assert_terminal_given_back(t)

    def test_signals_without_the_screen_restore_the_modes(self):
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            out = fresh_output("signal.txt")
            with self.subTest(signal=signum.name), probe(term="screen", stdout_file=out) as t:
                t.send_keys("z")
                t.wait_for(lambda _: file_has(out, b"key 122"), what="the key in the output")
                t.signal(signum)
                self.assertEqual(t.wait_exit(), 128 + signum)
                self.assertEqual(t.stty_before(), t.stty_after())

    def test_a_hung_up_terminal_ends_the_program_even_when_sighup_is_ignored(self):
        out = fresh_output("hangup.txt")
        for mode, stdout_file in (("screen", None), ("keys without the screen", out)):
            with self.subTest(mode=mode), TmuxTerminal(
                    ["sh", "-c", 'trap "" HUP; exec "$0"', PROBE], term="screen", cwd=work_dir("cwd"),
                    stdout_file=stdout_file) as t:
                if stdout_file:
                    t.send_keys("z")
                    t.wait_for(lambda _: file_has(out, b"key 122"), what="the key in the output")
                else:
                    ready(t)
                t.hang_up()
                self.assertEqual(t.wait_exit(), 255)

    def test_normal_end(self):
        with probe(term="tmux-256color") as t:
            ready(t)
            t.send_keys("q")
            self.assertEqual(t.wait_exit(), 0)
            self.assert_terminal_given_back(t)

    def test_fatal_report_stays_visible_after_the_end(self):
        with probe(term="tmux-256color") as t:
            ready(t)
            t.send_keys("f")
            t.wait_for_text(KEY_PROMPT)
            self.assertFalse(t.alternate_screen(), "the report is written after leaving the screen")
            self.assertIn(report_head("err_path_not_found"), t.screen_text())
            self.assertEqual(send_until_exit(t), 255)
            lines = t.screen_lines()
            row = next(i for i, line in enumerate(lines) if report_head("err_path_not_found") in line)
            # Written after the colours were reset: the terminal's own colours.
            self.assertEqual({look(c) for c in t.cells()[row]}, {(None, None, False, False, False)})
            self.assert_terminal_given_back(t)

    def test_signal_during_the_report_prompt(self):
        with probe(term="screen") as t:
            ready(t)
            t.send_keys("f")
            t.wait_for_text(KEY_PROMPT)
            time.sleep(0.3)  # into the wait for the key, with its modes set
            t.signal(signal.SIGTERM)
            self.assertEqual(t.wait_exit(), 128 + signal.SIGTERM)
            self.assert_terminal_given_back(t)

    def test_unusable_terminals_give_one_line_and_status_255(self):
        for term, named in (("dumb", "TERM=dumb"), ("no-such-terminal", "TERM=no-such-terminal"),
                            ("", "TERM")):
            # Wide enough for the line, which starts with the program's name, not to wrap.
            with self.subTest(term=term), probe(term=term, width=120) as t:
                self.assertEqual(t.wait_exit(), 255)
                lines = [line for line in t.screen_lines() if line.strip()]
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(named, lines[0])
                self.assertEqual(t.stty_before(), t.stty_after())


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest, verbosity=2)
