"""hullmix_e2e: the race assignment editor as a whole program.

Scripted runs feed keys on standard input (each byte one key, a 0 byte and the next one extended key);
the terminal runs drive it in a tmux pane of its own on an 8-colour and a 256-colour terminal description.
Every file the program reads is made here."""

import fcntl
import os
import shutil
import signal
import subprocess
import time
import unittest

import facts
import harness_args
from facts import raw
from hullmix_support import (ASSIGNMENT, BIN, DEFAULTS, F, HM, HULLS, NAMES, ROW_BYTES, SHIP_LIST, SLOTS,
                             WORK, game_dir_case, le16, name, read, saved_ship_list, wait_for_output, write)
import little_endian as le
import skip_status
import strace_reader
import tmux_harness
from tmux_harness import pc_colours

TITLE, HEADING, HELP = HM.title_text, HM.heading_text, HM.help_text
SAVED, CANCELLED = HM.save_notice_lines, HM.cancel_notice
BAR_ROW = HM.entry_bar_row
# A CTest test each (tests/CMakeLists.txt reads the line): the scripted runs with the suspended editor (a
# shell in a tmux of its own), and the runs in the test harness's terminals.
CTEST_GROUPS = "scripted terminals"


def label(slot):
    return HM.slot_labels[slot - 1]


def prompt(slot):
    return HM.entry_prompts[slot - 1]


def slot_row(slot):
    """The screen row of slot row `slot`."""
    return HM.first_slot_screen_row + slot - 1


class scripted(game_dir_case):
    group = "scripted"

    def run_keys(self, keys, *args):
        return subprocess.run([self.prog] + list(args), input=keys, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.dir, timeout=30)

    def test_typical_use_from_a_script(self):
        r = self.run_keys(b"\0P\0P\r7\rS", self.dir)
        self.assertEqual(r.returncode, 0, r.stdout)
        races = [1, 2, 7, 4, 5, 6, 7, 8, 9, 10, 11]
        self.assertEqual(read(os.path.join(self.dir, ASSIGNMENT)), le16(races))
        self.assertEqual(read(os.path.join(self.dir, SHIP_LIST)), saved_ship_list(races))

    def test_no_argument_means_the_current_directory(self):
        r = self.run_keys(b"\r11\rs")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(read(os.path.join(self.dir, ASSIGNMENT)), le16([11] + DEFAULTS[1:]))

    def test_script_running_out_of_keys(self):
        for keys in (b"", b"\0P\r5", b"\0"):
            with self.subTest(keys=keys):
                r = self.run_keys(keys, self.dir)
                self.assertEqual(r.returncode, 255)
                report = facts.fatal_report_head(F, "err_input_past_end", HM.hullmix_module)
                self.assertIn(raw(report), r.stdout)
                self.assertNotIn(raw(F.common.fatal_key_prompt), r.stdout)
                self.assertEqual(self.listing(), [])

    def test_options_that_are_not_known_are_refused_touching_nothing(self):
        strace = strace_reader.unusable_reason() is None
        trace = os.path.join(WORK, "hullmix-options.trace")
        for args, why in ((["-x"], "unknown option '-x'"), (["-n"], HM.preview_refusal),
                          (["--dry-run", self.dir], HM.preview_refusal),
                          (["-h"], "unknown option '-h'"), ([self.dir, "--HELP"], "unknown option '--HELP'")):
            with self.subTest(args=args):
                command = [self.prog] + args
                if strace:
                    command = ["strace", "-f", "-o", trace, "-e", "trace=open,openat,creat"] + command
                # LeakSanitizer cannot run under a tracer.
                env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                r = subprocess.run(command, input=b"S", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=self.dir, timeout=30, env=env)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.stderr.endswith(("hullmix: %s\nTry 'hullmix --help'.\n" % why).encode()),
                                r.stderr)
                self.assertEqual(self.listing(), [])
                if strace:
                    with open(trace, encoding="utf-8", errors="replace") as f:
                        opened = f.read()
                    self.assertNotIn(ASSIGNMENT, opened)
                    self.assertNotIn(SHIP_LIST, opened)
        if not strace:
            self.skipTest("strace cannot trace here, so that no file was opened went unchecked")

    def test_a_directory_named_like_an_option_is_reached_after_two_dashes(self):
        game = os.path.join(self.dir, "-game")
        os.makedirs(game)
        r = subprocess.run([self.prog, "--", "-game"], input=b"S", stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, cwd=self.dir, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.listing(game), sorted([SHIP_LIST, ASSIGNMENT]))

    def test_a_save_waits_for_another_programs_save_and_says_so(self):
        """Another program takes the lock alone once the editor has loaded: S says on standard error that it
        waits, writes nothing meanwhile, and saves once the lock is free."""
        p = subprocess.Popen([self.prog, self.dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(p.stderr.close)
        self.addCleanup(p.stdout.close)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        holder = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        try:
            wait_for_output(p, raw(HELP.rstrip()))  # loaded, the screen drawn, waiting for keys
            fcntl.flock(holder, fcntl.LOCK_EX)  # as another program's save in progress holds it
            p.stdin.write(b"\r4\rS")
            p.stdin.close()
            line = raw("hullmix: %s%s%s\n" % (F.common.lock_wait_head, F.common.lock_wait_for_any,
                                               os.path.realpath(self.dir)))
            self.assertEqual(p.stderr.read(len(line)), line)
            self.assertIsNone(p.poll(), "the save did not wait for the directory")
            self.assertEqual(self.listing(), [])
        finally:
            os.close(holder)
        self.assertIn(raw(SAVED[0]), p.stdout.read())
        self.assertEqual(p.wait(timeout=30), 0)
        self.assertEqual(read(os.path.join(self.dir, ASSIGNMENT)), le16([4] + DEFAULTS[1:]))

    def test_help_and_version_touch_nothing(self):
        for arg, wanted in (("--help", raw(SHIP_LIST)), ("--version", b"hullmix")):
            with self.subTest(arg=arg):
                r = subprocess.run([self.prog, arg], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   cwd=self.dir, timeout=10)
                self.assertEqual(r.returncode, 0)
                self.assertIn(wanted, r.stdout)
                self.assertEqual(self.listing(), [])
        r = subprocess.run([self.prog, "--help"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=10)
        for word in (raw(ASSIGNMENT), b"Enter", b"GAME_DIRECTORY"):
            self.assertIn(word, r.stdout)


class suspended(game_dir_case):
    group = "scripted"

    def test_a_suspended_editor_ends_on_kill_from_its_shell(self):
        """kill %1 on a stopped hullmix ends it with the signal's status instead of leaving it stopped in the
        terminal reset: a process outside the foreground must not wait on the terminal."""
        if not tmux_harness.tmux_available() or shutil.which("bash") is None:
            self.skipTest("needs tmux and bash")
        if harness_args.emulated_screen_fault():
            self.skipTest(harness_args.emulated_screen_fault())
        tmux = ["tmux", "-L", "hm-suspend-%d" % os.getpid(), "-f", "/dev/null"]
        status = os.path.join(self.dir, "status")
        # Separate words: tmux runs bash itself, so that the editor is the pane's shell's only child.
        shell = ["env", "PS1=$ ", "TERM=screen", "bash", "--norc", "--noprofile", "-i"]
        subprocess.run(tmux + ["new-session", "-d", "-s", "m", "-x", "80", "-y", "25"] + shell, check=True,
                       timeout=10)
        try:
            def send(*keys):
                subprocess.run(tmux + ["send-keys", "-t", "m"] + list(keys), check=True, timeout=10)

            def wait_for(what, condition):
                deadline = time.monotonic() + 10
                while not condition():
                    if time.monotonic() > deadline:
                        self.fail("timed out waiting for " + what)
                    time.sleep(0.02)

            def screen():
                return subprocess.run(tmux + ["capture-pane", "-p", "-t", "m"], capture_output=True, text=True,
                                      check=True, timeout=10).stdout
            send("%s %s" % (self.prog, self.dir), "Enter")
            wait_for("the editor's screen", lambda: HELP.strip() in screen())
            shell_pid = int(subprocess.run(tmux + ["display-message", "-p", "-t", "m", "#{pane_pid}"],
                                           capture_output=True, text=True, check=True, timeout=10).stdout)
            (editor,) = tmux_harness.children(shell_pid)
            send("C-z")
            wait_for("the editor stopped", lambda: tmux_harness.process_counts(editor).state == "T")
            # The shell takes a while to end the killed job: it is gone once the shell has seen it end.
            send("p=$(jobs -p %%1); kill %%1; for i in $(seq 100); do kill -0 $p 2>/dev/null || break; sleep 0.1;"
                 " done; if kill -0 $p; then echo alive; else echo gone; fi > %s" % status, "Enter")
            deadline = time.monotonic() + 10
            while not (os.path.exists(status) and os.path.getsize(status) > 0) and time.monotonic() < deadline:
                time.sleep(0.1)
            with open(status, encoding="ascii") as f:
                self.assertEqual(f.read().strip(), "gone")
        finally:
            subprocess.run(tmux + ["kill-server"], timeout=10)
        self.assertEqual(sorted(os.listdir(self.dir)), ["status"])


def expected_layout(names, current, bar_closed=False):
    """Rows of (text, [(fg, bg)] * 80) of the editor's screen after start-up (and after an edit, when row
    23 has become part of the blue area)."""
    rows = [[" " * 80, [(1, 1)] * 80] for _ in range(25)]

    def put(row, col, text, colours):
        r = rows[row - 1]
        r[0] = r[0][:col - 1] + text + r[0][col - 1 + len(text):]
        r[1] = r[1][:col - 1] + [colours] * len(text) + r[1][col - 1 + len(text):]

    put(1, 20, TITLE, (14, 1))
    put(3, 20, HEADING, (14, 1))
    for r in range(4, 23):
        put(r, 1, " " * 80, (7, 1))
    for k in range(1, SLOTS + 1):
        put(slot_row(k), 1, (label(k) + names[k - 1]).ljust(79), (7, 4) if k == current else (7, 1))
    if bar_closed:
        put(BAR_ROW, 1, " " * 80, (7, 1))
    put(25, 1, HELP, (14, 2))
    return rows


class terminal_runs:
    """The editor in a real terminal; mixed into one test class per terminal description."""

    term = None

    def start(self, *args, **kw):
        t = tmux_harness.TmuxTerminal([self.prog] + list(args), term=self.term, cwd=self.dir, **kw)
        t.start()
        self.addCleanup(t.close)
        return t

    def expect_screen(self, t, names, current, bar_closed=False):
        wanted = expected_layout(names, current, bar_closed)
        cells = t.cells()
        for r in range(25):
            text = "".join(c.ch for c in cells[r])
            self.assertEqual(text, wanted[r][0], "text of row %d" % (r + 1))
            for c in range(80):
                got = pc_colours(cells[r][c])
                if got != wanted[r][1][c]:
                    self.fail("row %d column %d: colours %s, expected %s" % (r + 1, c + 1, got, wanted[r][1][c]))

    def wait_started(self, t):
        t.wait_for_row(25, HELP.strip())
        t.wait_for_row(slot_row(SLOTS), label(SLOTS).strip())

    def end_and_check_modes(self, t, status=0):
        self.assertEqual(t.wait_exit(), status)
        self.assertEqual(t.stty_before(), t.stty_after())

    def end_the_pause_and_check_modes(self, t):
        """After the notice of a save or a cancel: a key ends its pause, which the test does not wait out."""
        t.send_text("x")
        self.end_and_check_modes(t)

    def test_layout_moves_entry_and_save(self):
        t = self.start(self.dir)
        self.wait_started(t)
        self.expect_screen(t, NAMES, 1)
        t.send_keys("Down", "Down")
        t.wait_for(lambda t: pc_colours(t.cell(slot_row(3), 1)) == (7, 4), what="slot row 3 highlighted")
        self.expect_screen(t, NAMES, 3)
        t.send_keys("Enter")
        t.wait_for_row(BAR_ROW, prompt(3))
        t.send_text("7")
        t.wait_for_row(BAR_ROW, prompt(3) + "7")
        self.assertEqual(pc_colours(t.cell(BAR_ROW, len(prompt(3)) + 1)), (12, 0))
        self.assertEqual(pc_colours(t.cell(BAR_ROW, 1)), (10, 0))
        t.send_keys("Enter")
        t.wait_for_row(slot_row(3), name(7))
        names = list(NAMES)
        names[2] = name(7)
        t.wait_for(lambda t: t.row_text(BAR_ROW).strip() == "", what="the entry bar closed")
        self.expect_screen(t, names, 3, bar_closed=True)
        self.assertEqual(self.listing(), [])
        t.send_text("S")
        t.wait_for_row(22, SAVED[0])
        t.wait_for_row(23, SAVED[1])
        self.assertEqual(pc_colours(t.cell(22, 10)), (15, 4))
        self.end_the_pause_and_check_modes(t)
        races = [1, 2, 7, 4, 5, 6, 7, 8, 9, 10, 11]
        self.assertEqual(read(os.path.join(self.dir, ASSIGNMENT)), le16(races))
        self.assertEqual(read(os.path.join(self.dir, SHIP_LIST)), saved_ship_list(races))

    def test_typical_use_on_a_generated_game(self):
        maker = os.path.join(BIN, "make_sample_game")
        if not os.path.exists(maker):
            self.skipTest("make_sample_game is not built")
        game = os.path.join(self.dir, "sample")
        subprocess.run([maker, game], check=True, stdout=subprocess.DEVNULL, timeout=30)
        before = {file: read(os.path.join(game, file)) for file in os.listdir(game)}
        races = le.read_i16(before[ASSIGNMENT], SLOTS)
        t = self.start(game)
        self.wait_started(t)
        for k in range(1, SLOTS + 1):
            self.assertEqual(t.row_text(slot_row(k)).rstrip(), (label(k) + name(races[k - 1])).rstrip())
        t.send_keys("Down", "Down", "Enter")
        t.send_text("7")
        t.send_keys("Enter")
        t.wait_for_row(slot_row(3), name(7))
        t.send_text("S")
        t.wait_for_row(22, SAVED[0])
        self.end_the_pause_and_check_modes(t)
        races[2] = 7
        after = {file: read(os.path.join(game, file)) for file in os.listdir(game)}
        self.assertEqual(after.pop(ASSIGNMENT), le16(races))
        self.assertEqual(after.pop(SHIP_LIST)[2 * ROW_BYTES:3 * ROW_BYTES], le16(HULLS[7 - 1]))
        del before[ASSIGNMENT]
        self.assertEqual(after, before)

    def test_races_without_name_and_longer_files(self):
        races = [0, -1, 12, 4, 5, 6, 7, 8, 9, 10, 3]
        assignment = le16(races) + b"tail of the assignment"
        old_list = bytes(range(200)) * 3
        write(os.path.join(self.dir, ASSIGNMENT), assignment)
        write(os.path.join(self.dir, SHIP_LIST), old_list)
        t = self.start(self.dir)
        self.wait_started(t)
        names = ["", "", ""] + NAMES[3:10] + [name(3)]
        self.expect_screen(t, names, 1)
        t.send_text("S")
        t.wait_for_row(22, SAVED[0])
        self.end_the_pause_and_check_modes(t)
        self.assertEqual(read(os.path.join(self.dir, ASSIGNMENT)), assignment)
        after = read(os.path.join(self.dir, SHIP_LIST))
        self.assertEqual(after, saved_ship_list(races, old_list))
        self.assertEqual(after[:3 * ROW_BYTES], old_list[:3 * ROW_BYTES])

    def test_mixed_case_directory_with_blanks(self):
        game = os.path.join(self.dir, "Game Files")
        os.makedirs(game)
        write(os.path.join(game, ASSIGNMENT.lower()), le16([2] * SLOTS) + b"xy")
        arg = "  " + os.path.join(self.dir, "gAME fILES") + "  "
        t = self.start(arg)
        self.wait_started(t)
        self.assertIn(name(2), t.row_text(slot_row(1)))
        t.send_keys("Down", "Enter")
        t.send_text("10")
        t.send_keys("Enter")
        t.wait_for_row(slot_row(2), name(10))
        t.send_text("s")
        t.wait_for_row(22, SAVED[0])
        self.end_the_pause_and_check_modes(t)
        self.assertEqual(read(os.path.join(game, ASSIGNMENT.lower())),
                         le16([2, 10] + [2] * (SLOTS - 2)) + b"xy")
        self.assertEqual(self.listing(game), [SHIP_LIST, ASSIGNMENT.lower()])

    def test_missing_directory_fails_at_start_with_the_report_left_visible(self):
        missing = os.path.join(self.dir, "no", "such")
        t = self.start(missing)
        t.wait_for_text(F.common.fatal_key_prompt)
        # Keys typed before the prompt's short delay has passed are discarded, so keep pressing one.
        deadline = time.monotonic() + 10
        while t.status() is None and time.monotonic() < deadline:
            t.send_text("q")
            time.sleep(0.25)
        self.end_and_check_modes(t, 255)
        # A long path wraps: read the screen as one run of its 80-column rows.
        screen = "".join(line.ljust(80) for line in t.screen_lines())
        head = facts.fatal_report_head(F, "err_path_not_found", HM.hullmix_module)
        note = "hullmix: %s: No such directory" % missing
        self.assertIn(head, screen)
        # The line naming the directory stands between the report and the prompt.
        self.assertLess(screen.index(head), screen.index(note))
        self.assertLess(screen.index(note), screen.index(F.common.fatal_key_prompt))
        self.assertNotIn(HELP.strip(), screen, "the editor's screen was drawn before the check")
        self.assertEqual(self.listing(), [])

    def test_cancel_writes_nothing(self):
        write(os.path.join(self.dir, ASSIGNMENT), le16([6] * SLOTS))
        t = self.start(self.dir)
        self.wait_started(t)
        t.send_keys("Enter")
        t.send_text("C9S")  # inside the field only the digit counts
        t.send_keys("Enter")
        t.wait_for_row(slot_row(1), name(9))
        t.send_text("c")
        t.wait_for_row(23, CANCELLED)
        self.assertEqual(pc_colours(t.cell(23, 10)), (14, 4))
        self.end_and_check_modes(t)  # the pause runs out by itself
        self.assertEqual(self.listing(), [ASSIGNMENT])
        self.assertEqual(read(os.path.join(self.dir, ASSIGNMENT)), le16([6] * SLOTS))

    def test_interrupt_writes_nothing(self):
        for how in ("C-c", "SIGTERM"):
            with self.subTest(how=how):
                t = self.start(self.dir)
                self.wait_started(t)
                t.send_keys("Enter")
                t.send_text("4")
                t.wait_for_row(BAR_ROW, prompt(1) + "4")
                if how == "C-c":
                    t.send_keys("C-c")
                    status = 128 + signal.SIGINT
                else:
                    t.signal(signal.SIGTERM)
                    status = 128 + signal.SIGTERM
                self.end_and_check_modes(t, status)
                self.assertEqual(self.listing(), [])

    def test_defaults_restored(self):
        write(os.path.join(self.dir, ASSIGNMENT), le16([8] * SLOTS))
        t = self.start(self.dir)
        self.wait_started(t)
        t.send_keys("Down")
        t.send_text("d")
        t.wait_for_row(slot_row(SLOTS), name(11))
        self.expect_screen(t, NAMES, 2)
        t.send_text("C")
        t.wait_for_row(23, CANCELLED)
        self.end_the_pause_and_check_modes(t)
        self.assertEqual(read(os.path.join(self.dir, ASSIGNMENT)), le16([8] * SLOTS))


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class terminal_screen(terminal_runs, game_dir_case):
    term, group = "screen", "terminals"


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class terminal_256(terminal_runs, game_dir_case):
    term, group = "tmux-256color", "terminals"


if __name__ == "__main__":
    skip_status.main()
