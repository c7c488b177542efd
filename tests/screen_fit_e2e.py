"""screen_fit_e2e: the editor on terminals of every size, its hidden cursor, and what it costs while it
waits, as a whole program in tmux panes of its own.

The expected screen is the 80 x 25 console model of the editor, built here from the editor's texts and
positions in the facts, then mapped onto the pane: a pane of fewer than 25 rows leaves out the spare rows
in their order and shows the rest from the top line down; a pane of fewer than 80 columns cuts the columns
from the right; a larger pane shows the model at the top left and blank elsewhere. Below the least size
the pane shows the notice instead. Every pane is compared cell by cell, text and colours."""

import concurrent.futures
import os
import shutil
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
from tmux_harness import HarnessError, TmuxTerminal, pc_colours, process_counts, tmux_available  # noqa: E402

ARGS = harness_args.take()
BIN, WORK = ARGS.bin, ARGS.work
F = facts.load(BIN)
HM = F.hullmix
ROWS, COLS = F.common.con_rows, F.common.con_cols
SLOTS = F.common.slot_count
NAMES = F.common.race_names
BAR_ROW = HM.entry_bar_row
FIELD_COL = len(HM.entry_prompts[0]) + 1
LEAST = (HM.fit_min_cols, HM.fit_min_rows)
TERM = "tmux-256color"  # sixteen colours: every PC colour shows as itself

# Sizes a screen is compared on, the least usable one among them.
USABLE_SIZES = [(80, 25), (80, 24), (79, 24), LEAST, (200, 60)]
TOO_SMALL_SIZES = [(LEAST[0] - 1, LEAST[1]), (LEAST[0], LEAST[1] - 1)]

IDLE_S = 1.0  # how long an idle program is watched; it must do nothing at all meanwhile

# The CTest test of this script (tests/CMakeLists.txt reads the line): one group, whose tests run side by side.
CTEST_GROUPS = "all"


def slot_row(slot):
    return HM.first_slot_screen_row + slot - 1


# --- the console model of the editor ---------------------------------------------------------------------

def editor_model(names, current, bar="never", digits="", reach=0, notice=None):
    """The 80 x 25 model as rows of [(character, (fg, bg))], backgrounds shown (mod 8).

    bar: "never" (row 23 still as the start-up clear left it), "open" (the entry bar of slot `current`
    with `digits` in its field, which has written `reach` columns in its own colour so far) or "closed"
    (row 23 back in the blue area). notice: None, "save" or "cancel"."""
    rows = [[(" ", (1, 1))] * COLS for _ in range(ROWS)]

    def put(row, col, text, fg, bg):
        for i, ch in enumerate(text):
            rows[row - 1][col - 1 + i] = (ch, (fg, bg % 8))

    put(HM.title_row, HM.title_col, HM.title_text, 14, 1)
    put(HM.heading_row, HM.title_col, HM.heading_text, 14, 1)
    for r in range(HM.blank_area_first_row, HM.blank_area_last_row + 1):
        put(r, 1, " " * COLS, 7, 1)
    for k in range(1, SLOTS + 1):
        text = (HM.slot_labels[k - 1] + names[k - 1]).ljust(COLS - 1)
        put(slot_row(k), 1, text, 7, 12 if k == current else 1)
    if bar == "open":
        put(BAR_ROW, 1, " " * COLS, 10, 0)
        put(BAR_ROW, 1, HM.entry_prompts[current - 1], 10, 0)
        put(BAR_ROW, FIELD_COL, digits.ljust(reach), 12, 0)
    elif bar == "closed":
        put(BAR_ROW, 1, " " * COLS, 7, 1)
    put(HM.help_row, 1, HM.help_text, 14, 2)
    if notice == "save":
        put(HM.save_notice_row, HM.notice_col, HM.save_notice_lines[0], 15, 12)
        put(HM.save_notice_row + 1, 1, HM.save_notice_lines[1], 15, 12)
    elif notice == "cancel":
        put(HM.cancel_notice_row, HM.notice_col, HM.cancel_notice, 14, 12)
    return rows


def shown_rows(height):
    """The model rows a pane of `height` rows shows, from its top line down."""
    if height >= ROWS:
        return list(range(1, ROWS + 1))
    left_out = set(HM.spare_screen_rows[:ROWS - height])
    return [r for r in range(1, ROWS + 1) if r not in left_out]


def on_pane(model, width, height):
    """The model as a pane of width x height shows it: rows of cells (character, (fg, bg)), or None for a
    cell outside the model, which must be a blank in light grey on black (the terminal's own colours, or
those colours set)."""
    pane = []
    for r in shown_rows(height)[:height]:
        row = model[r - 1][:width]
        pane.append(row + [None] * (width - len(row)))
    while len(pane) < height:
        pane.append([None] * width)
    return pane


def pane_position(model_row, col, height):
    """Where the pane shows model cell (row, col), 1-based."""
    return shown_rows(height).index(model_row) + 1, col


def differences(cells, want):
    """One line per pane row that differs from `want`, naming its first differing cell."""
    out = []
    if len(cells) != len(want):
        return ["%d rows, expected %d" % (len(cells), len(want))]
    for r, (got_row, want_row) in enumerate(zip(cells, want), 1):
        for c, (cell, w) in enumerate(zip(got_row, want_row), 1):
            if w is None:
                ok = cell.ch == " " and pc_colours(cell) == (7, 0)
                expected = "a blank in the terminal's own colours"
            else:
                ok = cell.ch == w[0] and pc_colours(cell) == w[1]
                expected = "%r in %s" % w
            if not ok:
                out.append("row %d column %d: %r in %s, expected %s; row text %r"
                           % (r, c, cell.ch, pc_colours(cell), expected, "".join(x.ch for x in got_row)))
                break
    return out


def file_holds(path, text):
    """Whether the file at `path` exists and holds `text` (a text fact) somewhere."""
    try:
        with open(path, "rb") as f:
            return facts.raw(text) in f.read()
    except FileNotFoundError:
        return False


def too_small_notice(width, height):
    return "%s%s%d x %d%s%d x %d" % (HM.fit_program, HM.too_small_needs, LEAST[0], LEAST[1],
                                     HM.too_small_this_one, width, height)


# --- the program in a pane -------------------------------------------------------------------------------

class pane_case(unittest.TestCase):
    """Each test gets an empty game directory of its own (the editor starts from the default assignment)."""

    def setUp(self):
        if not tmux_available():
            self.skipTest("tmux is not installed")
        self.dir = os.path.join(WORK, "screen_fit", self.id().split(".", 1)[1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.prog = os.path.join(BIN, "hullmix")

    def start(self, width, height, game=None, **kw):
        """The editor in a pane of its own on the test's game directory, or on `game`."""
        game = game or self.dir
        t = TmuxTerminal([self.prog, game], term=TERM, cwd=game, width=width, height=height, **kw)
        t.start()
        self.addCleanup(t.close)
        return t

    def expect_pane(self, t, model, cursor=None, what="the screen"):
        """Waits until the pane shows `model` mapped onto its size and, when given, its cursor stands at
        model cell `cursor` (row, col), hidden."""
        width, height = t.pane_size()
        want = on_pane(model, width, height)
        at = None if cursor is None else pane_position(cursor[0], cursor[1], height)

        def right(t):
            return not differences(t.cells(), want) and (at is None or t.cursor() == (at[0], at[1], False))
        try:
            t.wait_for(right, what=what)
        except HarnessError:
            found = differences(t.cells(), want)
            self.fail("%s on %d x %d:\n%s\ncursor %s, expected %s"
                      % (what, width, height, "\n".join(found[:8]) or "every cell right", t.cursor(), at))

    def expect_notice(self, t, width, height):
        """Waits until the pane shows the notice for its size, alone, centred line by line."""
        text = too_small_notice(width, height)

        def lines(t):
            return [(i, line) for i, line in enumerate(t.screen_lines()) if line.strip()]
        t.wait_for(lambda t: " ".join(line.strip() for _, line in lines(t)) == text,
                   what="the notice %r" % text)
        shown = lines(t)
        top = (height - len(shown)) // 2
        self.assertEqual([i for i, _ in shown], list(range(top, top + len(shown))), "lines together, centred")
        for _, line in shown:
            words = line.strip()
            self.assertEqual(line.index(words), (width - len(words)) // 2, "centred: %r" % line)

    def wait_keys_taken(self, t, before):
        """Waits until the program has read input since `before` (its counts then) and sleeps again."""
        pid = t.program_pid()

        def taken(_):
            now = process_counts(pid)
            return now.read_calls > before.read_calls and now.state == "S"
        t.wait_for(taken, what="the keys read")

    def counts_or_skip(self, pid):
        counts = process_counts(pid)
        if None in counts:
            self.skipTest("/proc does not give this process's counts (%s)" % (counts,))
        return counts

    def end_with_save(self, t, model):
        """S, the save notice over `model`, a key to end its pause, and the exit status 0."""
        t.send_text("S")
        self.expect_pane(t, model, what="the save notice")
        t.send_text("x")
        self.assertEqual(t.wait_exit(), 0)

    def saved_races(self):
        with open(os.path.join(self.dir, HM.assignment_base_name), "rb") as f:
            return le.read_i16(f.read(), SLOTS)


class usable_sizes(pane_case):
    group = "all"

    def test_every_screen_on_every_usable_size(self):
        for width, height in USABLE_SIZES:
            with self.subTest(size="%d x %d" % (width, height)):
                self.setUp()
                t = self.start(width, height)
                names = list(NAMES)
                self.expect_pane(t, editor_model(names, 1), what="the first screen")
                t.send_keys("Down", "Down")
                self.expect_pane(t, editor_model(names, 3), what="slot 3 highlighted")
                t.send_keys("Enter")
                self.expect_pane(t, editor_model(names, 3, "open", "", 3), what="the entry bar")
                t.send_text("7")
                self.expect_pane(t, editor_model(names, 3, "open", "7", 4), what="a digit typed")
                t.send_keys("Enter")
                names[2] = NAMES[6]
                self.expect_pane(t, editor_model(names, 3, "closed"), what="the new race")
                self.end_with_save(t, editor_model(names, 3, "closed", notice="save"))
                self.assertEqual(self.saved_races(), [1, 2, 7] + list(range(4, SLOTS + 1)))
                t.close()

    def test_cancel_notice_on_the_least_size(self):
        t = self.start(*LEAST)
        self.expect_pane(t, editor_model(NAMES, 1))
        t.send_text("C")
        self.expect_pane(t, editor_model(NAMES, 1, notice="cancel"), what="the cancel notice")
        t.send_text("x")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(os.listdir(self.dir), [])


class too_small(pane_case):
    group = "all"

    def test_the_notice_stands_and_keys_do_nothing_until_a_usable_size(self):
        for width, height in TOO_SMALL_SIZES:
            with self.subTest(size="%d x %d" % (width, height)):
                self.setUp()
                t = self.start(width, height)
                self.expect_notice(t, width, height)
                before = self.counts_or_skip(t.program_pid())
                # Each would change the screen or end the program if it were not dropped.
                t.send_keys("Down", "Enter", "S", "D")
                self.wait_keys_taken(t, before)
                self.expect_notice(t, width, height)
                t.resize(80, 25)
                self.expect_pane(t, editor_model(NAMES, 1), what="the screen back whole")
                self.assertIsNone(t.status())
                t.send_text("C")
                self.expect_pane(t, editor_model(NAMES, 1, notice="cancel"), what="the cancel notice")
                t.send_text("x")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(os.listdir(self.dir), [])
                t.close()

    def test_ctrl_c_still_ends_the_program_under_the_notice(self):
        width, height = TOO_SMALL_SIZES[0]
        t = self.start(width, height)
        self.expect_notice(t, width, height)
        t.send_keys("C-c")
        self.assertEqual(t.wait_exit(), 130)
        self.assertEqual(os.listdir(self.dir), [])
        self.assertEqual(t.stty_before(), t.stty_after())

    def test_resize_from_too_small_to_usable_in_the_middle_of_the_race_entry(self):
        t = self.start(80, 25)
        self.expect_pane(t, editor_model(NAMES, 1))
        t.send_keys("Down", "Enter")
        t.send_text("4")
        self.expect_pane(t, editor_model(NAMES, 2, "open", "4", 4), what="the field with 4")
        t.resize(40, 10)
        self.expect_notice(t, 40, 10)
        before = self.counts_or_skip(t.program_pid())
        t.send_text("5")
        self.wait_keys_taken(t, before)
        t.resize(80, 24)
        self.expect_pane(t, editor_model(NAMES, 2, "open", "4", 4), (BAR_ROW, FIELD_COL + 1),
                         what="the field back as it was")
        t.send_keys("Enter")
        names = list(NAMES)
        names[1] = NAMES[3]
        self.expect_pane(t, editor_model(names, 2, "closed"), what="race 4 on slot 2")
        self.end_with_save(t, editor_model(names, 2, "closed", notice="save"))
        self.assertEqual(self.saved_races(), [1, 4] + list(range(3, SLOTS + 1)))


class cursor(pane_case):
    group = "all"

    def test_the_hidden_cursor_stands_where_the_host_works(self):
        defaults = list(NAMES)
        edited = list(NAMES)
        edited[2] = NAMES[1]  # slot 3 is given race 2 below
        # (keys, model after them, model cell of the cursor): every kind of key in the loop and the field.
        steps = [
            ((), editor_model(defaults, 1), (slot_row(1), 1)),
            (("Down",), editor_model(defaults, 2), (slot_row(2), 1)),
            (("Up",), editor_model(defaults, 1), (slot_row(1), 1)),
            (("Up",), editor_model(defaults, 1), (slot_row(1), 1)),
            (("Down", "Down"), editor_model(defaults, 3), (slot_row(3), 1)),
            (("Enter",), editor_model(defaults, 3, "open", "", 3), (BAR_ROW, FIELD_COL)),
            (("1",), editor_model(defaults, 3, "open", "1", 4), (BAR_ROW, FIELD_COL + 1)),
            (("2",), editor_model(defaults, 3, "open", "12", 5), (BAR_ROW, FIELD_COL + 2)),
            (("BSpace",), editor_model(defaults, 3, "open", "1", 5), (BAR_ROW, FIELD_COL + 1)),
            (("BSpace",), editor_model(defaults, 3, "open", "", 5), (BAR_ROW, FIELD_COL)),
            (("2",), editor_model(defaults, 3, "open", "2", 5), (BAR_ROW, FIELD_COL + 1)),
            (("Enter",), editor_model(edited, 3, "closed"), (slot_row(3), 1)),
            (("Down",), editor_model(edited, 4, "closed"), (slot_row(4), 1)),
            (("D",), editor_model(defaults, 4, "closed"), (slot_row(4), 1)),
        ]
        for width, height in [(80, 25), (80, 24), LEAST]:
            with self.subTest(size="%d x %d" % (width, height)):
                self.setUp()
                t = self.start(width, height)
                for keys, model, at in steps:
                    if keys:
                        t.send_keys(*keys)
                    self.expect_pane(t, model, at, what="after %s" % (" ".join(keys) or "the start"))
                t.send_text("C")
                t.send_text("x")
                self.assertEqual(t.wait_exit(), 0)
                t.close()


class idle(pane_case):
    group = "all"

    def watch_idle(self, pid):
        """Waits until the program sleeps and its counts stand still, then watches it for IDLE_S seconds;
        returns (wake-ups, bytes written) over that time."""
        before = self.counts_or_skip(pid)
        deadline = time.monotonic() + 10
        while True:
            time.sleep(0.1)
            now = process_counts(pid)
            if now == before and now.state == "S":
                break
            if time.monotonic() > deadline:
                self.fail("the program did not settle: %s then %s" % (before, now))
            before = now
        time.sleep(IDLE_S)
        after = process_counts(pid)
        return after.switches - before.switches, after.written - before.written

    def idle_costs(self, redirected):
        """The editor's (wake-ups, bytes written) while idle in the key loop, then in the entry field; its
        output on the terminal or redirected to a file."""
        game = os.path.join(self.dir, "redirected" if redirected else "terminal")
        os.makedirs(game)
        out = os.path.join(game, "screen.out")
        t = self.start(80, 25, game, **({"stdout_file": out} if redirected else {}))
        if redirected:
            t.wait_for(lambda _: file_holds(out, HM.help_text), what="the screen's text in the file")
        else:
            self.expect_pane(t, editor_model(NAMES, 1))
        pid = t.program_pid()
        in_the_loop = self.watch_idle(pid)
        t.send_keys("Enter")
        if redirected:
            t.wait_for(lambda _: file_holds(out, HM.entry_prompts[0]), what="the prompt in the file")
        else:
            self.expect_pane(t, editor_model(NAMES, 1, "open", "", 3))
        return in_the_loop, self.watch_idle(pid)

    def test_waiting_wakes_nothing_and_writes_nothing(self):
        # Both at once, since each watch takes its time.
        cases = [("on the terminal", False), ("output redirected", True)]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            costs = [pool.submit(self.idle_costs, redirected) for _, redirected in cases]
            for (name, _), cost in zip(cases, costs):
                with self.subTest(name):
                    in_the_loop, in_the_field = cost.result()
                    self.assertEqual(in_the_loop, (0, 0), "idle in the key loop: wake-ups, bytes")
                    self.assertEqual(in_the_field, (0, 0), "idle in the entry field: wake-ups, bytes")


class scripted(pane_case):
    group = "all"

    def setUp(self):
        # No terminal needed here.
        self.dir = os.path.join(WORK, "screen_fit", self.id().split(".", 1)[1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.prog = os.path.join(BIN, "hullmix")

    def test_a_script_that_has_ended_ends_the_pause_at_once(self):
        cases = [
            ("save", b"S", list(range(1, SLOTS + 1))),
            ("edit and save", b"\0P\r7\rS", [1, 7] + list(range(3, SLOTS + 1))),
        ]
        for name, keys, races in cases:
            with self.subTest(name):
                self.setUp()
                started = time.monotonic()
                r = subprocess.run([self.prog, self.dir], input=keys, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, timeout=60)
                took = time.monotonic() - started
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.saved_races(), races)
                self.assertEqual(os.path.getsize(os.path.join(self.dir, HM.ship_list_base_name)),
                                 HM.ship_list_bytes)
                # The notice's timer is the other way the pause ends; the script must not wait for it.
                self.assertLess(took, HM.notice_seconds, "the pause waited for its timer")

    def test_a_script_still_open_keeps_the_pause_until_its_next_key(self):
        p = subprocess.Popen([self.prog, self.dir], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        p.stdin.write(b"S")
        p.stdin.flush()
        ship_list = os.path.join(self.dir, HM.ship_list_base_name)
        deadline = time.monotonic() + 10
        while not (os.path.exists(ship_list) and os.path.getsize(ship_list) == HM.ship_list_bytes):
            self.assertLess(time.monotonic(), deadline, "the save did not happen")
            time.sleep(0.02)
        # Asleep in the pause with the files written: an ended pause would have ended the program by now.
        while process_counts(p.pid).state != "S":
            self.assertLess(time.monotonic(), deadline, "the program did not wait")
            time.sleep(0.02)
        time.sleep(0.2)
        self.assertIsNone(p.poll(), "the pause ended although the script could still send a key")
        p.stdin.write(b"x")
        p.stdin.close()
        self.assertEqual(p.wait(timeout=10), 0)


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest, verbosity=2)
