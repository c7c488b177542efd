"""keys_e2e: every key a terminal sends reaches hullmix as one key or none, on the terminal descriptions a
host commonly runs it under.

Each case sends the bytes of one key to hullmix in a tmux pane (raw bytes, or a tmux key name, so that
tmux itself produces them), then a plain key whose effect shows that the case's bytes have all been read.
The screen and the game directory then tell what the case did: the highlight may move only for Up and
Down, and nothing may be saved, reset to the defaults, cancelled or opened; in the entry field only the
digits the host typed may appear, and Left, Delete and Backspace remove one. The bytes of the known keys
and the key each stands for come from the program's own table (print_facts); the keys it must drop
(unknown sequences, Escape, Alt with a letter, sequences broken off) are listed here.

The program decodes what it reads without its terminal's description, so the raw bytes run under one
description; the keys tmux sends by name, whose bytes follow the modes the program set through the
description, run under each."""

import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts  # noqa: E402
import harness_args  # noqa: E402
import skip_status  # noqa: E402
import tmux_harness  # noqa: E402
from facts import raw  # noqa: E402
from sample_support import snapshot  # noqa: E402

ARGS = harness_args.take()
BIN, WORK = ARGS.bin, ARGS.work
F = facts.load(BIN)
HM, K = F.hullmix, F.keys
SLOTS = F.common.slot_count
NAMES = F.common.race_names
ASSIGNMENT = HM.assignment_base_name
BAR_ROW = HM.entry_bar_row
HELP = HM.help_text
# Longer than the program waits for the rest of a started sequence, so that what follows is a key of its own.
AFTER_GAP = K.key_sequence_gap_ms / 1000 + 0.4
# Between the bytes of a split sequence: far beyond a local terminal, within what a slow link gives.
SPLIT_DELAY = 0.4

# A CTest test each (tests/CMakeLists.txt reads the line): the raw bytes' cases in three, and the keys tmux sends
# by their names on each terminal description a host commonly runs the program under, the group's name.
CTEST_GROUPS = "raw-list raw-field raw-interrupted named-keys-1 named-keys-2"
# The terminal descriptions the keys tmux sends by name are tried on, and the group each one's cases run in:
# three descriptions to a group, their cases side by side.
TERMS = ("screen", "screen-256color", "tmux-256color", "xterm-256color", "vt100", "linux")
TERM_GROUPS = {term: "named-keys-%d" % (1 + i // 3) for i, term in enumerate(TERMS)}
# The program decodes bytes without its terminal's description: the raw bytes need only one, the one tmux
# itself is.
RAW_TERM = "tmux-256color"
# How many hullmix take the cases of a run side by side: enough that what the cases wait for on purpose
# overlaps.
RAW_SESSIONS, BY_NAME_SESSIONS = 6, 2

PC_KEYS = {k.name: k for k in K.pc_keys}
SEQUENCES = K.sequences
# xterm numbers a key's modifiers as 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8.
XTERM_MODIFIERS = {2: "shift", 3: "alt", 4: "several", 5: "ctrl", 6: "several", 7: "several", 8: "several",
                   9: "several"}
TMUX_PREFIXES = {"": "none", "S-": "shift", "M-": "alt", "C-": "ctrl", "C-S-": "several", "C-M-": "several"}
TMUX_NAMES = {"Up": "Up", "Down": "Down", "Left": "Left", "Right": "Right", "Home": "Home", "End": "End",
              "PPage": "Page Up", "NPage": "Page Down", "IC": "Insert", "DC": "Delete",
              **{"F%d" % n: "F%d" % n for n in range(1, 13)}}


def pc_key_text(name, modifier):
    """The key text of PC key `name` with `modifier`: code 0 and the scan code, or b"" where there is none."""
    scan = getattr(PC_KEYS[name], modifier) if modifier != "several" else 0
    return b"\0" + bytes([scan]) if scan else b""


def table_bytes(key):
    """The first bytes the table lists for `key` without a modifier."""
    for s in SEQUENCES:
        if s.key == key and s.modifier == "none":
            return raw(s.bytes)
    raise AssertionError("the key table has no sequence for %s" % key)


UP, DOWN, ENTER = table_bytes("Up"), table_bytes("Down"), raw(K.key_enter)
BACKSPACE = b"\x7f"  # what a terminal's Backspace sends; decoded as key_backspace
# The digits typed before and after a case in the entry field, in turns.
FIELD_DIGITS = (("2", "9"), ("3", "8"))
# How long a screen that is not the one expected must stand still before it is taken as the case's result.
SETTLED_S = 0.5


class Case:
    """One key. parts: the bytes to send, with SPLIT_DELAY between parts; or tmux: a tmux key name. key: the
    key text it must give (b"" for none). pause: the case ends with a started sequence that only the gap
    ends, so the next key waits for it."""

    def __init__(self, name, key, parts=(), tmux=None, pause=False):
        self.name, self.key, self.parts, self.tmux, self.pause = name, key, tuple(parts), tmux, pause

    def send(self, t, before=b""):
        """Sends the case, after the bytes `before` in the same write."""
        if self.tmux is not None:
            t.send_all(before, self.tmux)
        for i, part in enumerate(self.parts):
            if i > 0:
                time.sleep(SPLIT_DELAY)
            t.send_hex(before + part if i == 0 else part)
        if self.pause:
            time.sleep(AFTER_GAP)

    def shown(self):
        return self.tmux or " + ".join(repr(p) for p in self.parts)


def table_cases():
    """Every sequence of the table, as it stands."""
    cases = []
    for s in SEQUENCES:
        key = raw(s.text) if s.text else pc_key_text(s.key, s.modifier)
        cases.append(Case("table %s %s %r" % (s.key or repr(s.text), s.modifier, s.bytes), key, [raw(s.bytes)]))
    return cases


def xterm_modified(s, m):
    """The xterm form of table sequence `s` with modifier parameter m, or None when it has none: the key's
    final byte after 1;m for ESC [ X and ESC O X, ;m before the ~ of ESC [ n ~."""
    b = raw(s.bytes)
    if len(b) == 3 and b[1:2] in (b"[", b"O") and 0x41 <= b[2] <= 0x5A and b[2:] != b"Z":
        return b"\x1b[1;%d" % m + b[2:]
    if b[:2] == b"\x1b[" and b.endswith(b"~") and b[2:-1].isdigit():
        return b[:-1] + b";%d~" % m
    return None


def modified_bytes(key, m):
    """The xterm form of `key` with modifier parameter m."""
    for s in SEQUENCES:
        if s.key == key and s.modifier == "none" and xterm_modified(s, m) is not None:
            return xterm_modified(s, m)
    raise AssertionError("the key table has no sequence for %s that takes a modifier" % key)


def modified_cases():
    """Shift, Alt, Ctrl and their combinations on the keys of the table, as xterm and tmux send them: all of
    them on the cursor keys, the common ones elsewhere."""
    cases = {}
    for s in SEQUENCES:
        if s.text or s.modifier != "none":
            continue
        arrow = s.key in ("Up", "Down", "Left", "Right")
        for m in (range(2, 10) if arrow else (2, 3, 5, 6)):
            b = xterm_modified(s, m)
            if b is not None and b not in cases:
                cases[b] = Case("%s with modifier %d" % (s.key, m), pc_key_text(s.key, XTERM_MODIFIERS[m]), [b])
    return list(cases.values())


def tmux_cases():
    """Keys as tmux itself sends them to the program, by tmux's names."""
    cases = []
    for name, pc in TMUX_NAMES.items():
        arrow = pc in ("Up", "Down", "Left", "Right")
        for prefix, modifier in TMUX_PREFIXES.items():
            if arrow or prefix in ("", "S-", "C-") or (pc.startswith("F") and prefix == "M-"):
                cases.append(Case("tmux " + prefix + name, pc_key_text(pc, modifier), tmux=prefix + name))
    cases.append(Case("tmux BTab", pc_key_text("Shift-Tab", "shift"), tmux="BTab"))
    cases.append(Case("tmux Escape", b"", tmux="Escape", pause=True))
    for name, text in [("KP%d" % d, b"%d" % d) for d in range(10)] + [("KP.", b".")]:
        cases.append(Case("tmux " + name, text, tmux=name))
    return cases


# Keys the program must drop whole: no key of the table, Escape, Alt with a key.
DROPPED = [
    ("unknown editing key", b"\x1b[99~"),
    ("device status report", b"\x1b[5n"),
    ("private parameters", b"\x1b[?1;2c"),
    ("three parameters", b"\x1b[1;2;3D"),
    ("sub-parameters", b"\x1b[1:5C"),
    ("intermediate byte", b"\x1b[1 S"),
    ("count before a letter", b"\x1b[2D"),
    ("modifyOtherKeys Ctrl-S", b"\x1b[27;5;115~"),
    ("CSI u Ctrl-C", b"\x1b[99;5u"),
    ("CSI u Alt-D", b"\x1b[100;3u"),
    ("focus in", b"\x1b[I"),
    ("focus out", b"\x1b[O"),
    ("a paste", raw(K.paste_start) + b"ds\r9" + raw(K.paste_end)),
    ("unknown SS3 key", b"\x1bOz"),
    ("SS3 with a modifier and a digit key", b"\x1bO5w"),
    ("Linux console key beyond F5", b"\x1b[[F"),
    ("Alt-s", b"\x1bs"),
    ("Alt-S", b"\x1bS"),
    ("Alt-c", b"\x1bc"),
    ("Alt-C", b"\x1bC"),
    ("Alt-d", b"\x1bd"),
    ("Alt-D", b"\x1bD"),
    ("Alt-7", b"\x1b7"),
    ("Alt-Enter", b"\x1b\r"),
    ("Alt-Shift-Up as Escape and Shift-Up", b"\x1b\x1b[1;2A"),
    ("Escape Escape", b"\x1b\x1b"),
]
# Started sequences that never end: dropped once the gap has passed.
BROKEN_OFF = [
    ("lone Escape", b"\x1b"),
    ("CSI alone", b"\x1b["),
    ("SS3 alone", b"\x1bO"),
    ("modified Left without its final byte", b"\x1b[1;2"),
    ("Linux console function key without its letter", b"\x1b[["),
]


def dropped_cases():
    cases = [Case(name, b"", [b]) for name, b in DROPPED]
    cases += [Case(name, b"", [b], pause=True) for name, b in BROKEN_OFF]
    return cases


def kept_cases():
    """A key dropped right before another: the other stays whole, none of its bytes lost or taken alone."""
    left = table_bytes("Left")
    return [
        Case("Alt-O then Left", pc_key_text("Left", "none"), [b"\x1bO" + left]),
        Case("Alt-[ and [ then Left", pc_key_text("Left", "none"), [b"\x1b[[" + left]),
        Case("Alt-Escape then Down", pc_key_text("Down", "none"), [b"\x1b\x1b" + DOWN]),
        Case("Alt-Escape then Left", pc_key_text("Left", "none"), [b"\x1b\x1b" + left]),
        Case("a started sequence then Down", pc_key_text("Down", "none"), [b"\x1b[1;", DOWN]),
    ]


def split_cases():
    """Sequences whose bytes arrive apart, as over a slow link: one key all the same."""
    def one_by_one(b):
        return [b[i:i + 1] for i in range(len(b))]
    right, left = table_bytes("Right"), table_bytes("Left")
    return [
        Case("Right split after Escape", pc_key_text("Right", "none"), [right[:1], right[1:]]),
        Case("Down split byte by byte", pc_key_text("Down", "none"), one_by_one(DOWN)),
        Case("Left split byte by byte", pc_key_text("Left", "none"), one_by_one(left)),
        Case("Ctrl-Right split byte by byte", pc_key_text("Right", "ctrl"), one_by_one(modified_bytes("Right", 5))),
        Case("Shift-F4 split before its final byte", pc_key_text("F4", "shift"),
             [modified_bytes("F4", 2)[:-1], modified_bytes("F4", 2)[-1:]]),
        Case("Alt-Left as Escape and Left, split after the first", pc_key_text("Left", "alt"), [b"\x1b", left]),
        Case("keypad 7 split", b"7", [b"\x1bO", b"w"]),
        Case("Alt-d split", b"", [b"\x1b", b"d"]),
    ]


def all_cases():
    return table_cases() + modified_cases() + tmux_cases() + dropped_cases() + kept_cases() + split_cases()


def terminfo_present(term):
    if shutil.which("infocmp"):
        return subprocess.run(["infocmp", term], stdin=subprocess.DEVNULL, capture_output=True,
                              check=False).returncode == 0
    for d in ("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"):
        for sub in (term[0], "%02x" % ord(term[0])):
            if os.path.exists(os.path.join(d, sub, term)):
                return True
    return False


def keypad_switches(term):
    """Whether the description of `term` can switch the keypad to application mode (smkx). Without it the
    keypad stays numeric, and tmux sends its Enter as LF, which is no key."""
    if not shutil.which("tput"):
        return True
    return subprocess.run(["tput", "-T", term, "smkx"], stdin=subprocess.DEVNULL, capture_output=True,
                          check=False).returncode == 0


def text_of(cells):
    return ["".join(c.ch for c in row) for row in cells]


def slot_row(k):
    return HM.first_slot_screen_row + k - 1


def highlighted_slot(cells):
    """The slot whose row stands out from the others (its colours or its reverse video), or None."""
    looks = [cells[slot_row(k) - 1][0][2:] for k in range(1, SLOTS + 1)]
    odd = [k + 1 for k, look in enumerate(looks) if looks.count(look) == 1]
    return odd[0] if len(odd) == 1 else None


def slot_text(k, race):
    return (HM.slot_labels[k - 1] + NAMES[race - 1]).rstrip()


def wait_for(t, predicate, what, timeout=10.0):
    """Reads the screen until predicate(cells) is true and returns those cells; fails when the time runs
    out."""
    deadline = time.monotonic() + timeout
    while True:
        cells = t.cells_now()
        if predicate(cells):
            return cells
        if time.monotonic() > deadline:
            raise tmux_harness.HarnessError("timed out waiting for %s; screen:\n%s\nstatus: %s"
                                            % (what, "\n".join(text_of(cells)), t.status()))
        time.sleep(0.01)


class session:
    """hullmix on a fresh sample game in a tmux pane with one TERM: the game's files and races as they were
    made, the highlighted slot, and the checks of one case. A check gives None or what went wrong."""

    def __init__(self, term, place):
        self.term = term
        self.game = os.path.join(WORK, "keys", place, term)
        shutil.rmtree(self.game, ignore_errors=True)
        os.makedirs(os.path.dirname(self.game), exist_ok=True)
        subprocess.run([os.path.join(BIN, "make_sample_game"), self.game], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=30)
        self.files = snapshot(self.game)
        data = self.files[ASSIGNMENT]
        self.races = [int.from_bytes(data[2 * k:2 * k + 2], "little", signed=True) for k in range(SLOTS)]
        self.t = None
        self.current = 1
        self.field_open = False

    def start(self):
        self.close()
        self.t = tmux_harness.TmuxTerminal([os.path.join(BIN, "hullmix"), self.game], term=self.term)
        self.t.start()
        self.t.wait_for_row(25, HELP.strip())
        self.current = 1
        self.field_open = False

    def close(self):
        if self.t is not None:
            self.t.close()
            self.t = None

    def untouched(self, cells):
        """What was saved, reset, cancelled or opened, or None."""
        if self.t.status() is not None:
            return "the program ended"
        if snapshot(self.game) != self.files:
            return "the game directory changed"
        screen = text_of(cells)
        for row in sorted({22, 23, BAR_ROW} - ({BAR_ROW} if self.field_open else set())):
            if screen[row - 1].strip():
                return "row %d shows %r" % (row, screen[row - 1].strip())
        for k in range(1, SLOTS + 1):
            if screen[slot_row(k) - 1].rstrip() != slot_text(k, self.races[k - 1]):
                return "slot %d shows %r" % (k, screen[slot_row(k) - 1].rstrip())
        return None

    def in_slot_list(self, case):
        """Sends the case and then Up or Down; the highlight must end where the case and that key put it."""
        moves = {raw(K.key_up): -1, raw(K.key_down): +1}.get(case.key, 0)
        after = max(1, min(SLOTS, self.current + moves))
        follow, step = (DOWN, 1) if after <= SLOTS // 2 else (UP, -1)
        wanted = after + step
        case.send(self.t)
        self.t.send_hex(follow)

        def settled(cells):
            screen = text_of(cells)
            return (self.t.status() is not None or any(screen[r - 1].strip() for r in (22, 23, BAR_ROW))
                    or highlighted_slot(cells) == wanted)
        cells = wait_for(self.t, settled, "the highlight on slot %d" % wanted)
        wrong = self.untouched(cells)
        self.current = highlighted_slot(cells)
        if wrong is None and self.current != wanted:
            wrong = "the highlight is on slot %s, not %d" % (self.current, wanted)
        return wrong

    def open_field(self):
        self.t.send_hex(UP * SLOTS + ENTER)
        self.t.wait_for_row(BAR_ROW, HM.entry_prompts[0].rstrip())
        self.field_open = True
        self.cases_typed = 0

    def in_entry_field(self, case):
        """Empties the field of slot 1 of what the case before left there, and types a digit, the case and
        another digit: the field must show them as the case's key leaves them. The digits are 2 and 9, and 3
        and 8 for every other case, so that no screen of the case before, nor one on the way, shows what
        this case must."""
        prompt = HM.entry_prompts[0]
        t = self.t
        first, last = FIELD_DIGITS[self.cases_typed % 2]
        case.send(t, before=(BACKSPACE * 8 if self.cases_typed else b"") + first.encode())
        t.send_text(last)
        self.cases_typed += 1
        digit = case.key.decode("latin-1") if len(case.key) == 1 and case.key.isdigit() else ""
        removes = case.key in (raw(K.key_left), raw(K.key_delete), raw(K.key_backspace))
        wanted = ("" if removes else first) + digit + last
        shown = {}

        def settled(cells):
            row = text_of(cells)[BAR_ROW - 1]
            if row.rstrip() == (prompt + wanted).rstrip() or not row.startswith(prompt) or t.status() is not None:
                return True
            # Another field is judged once it has stood still for a while: keys may still be on their way.
            if shown.get("row") != row:
                shown.update(row=row, since=time.monotonic())
            return time.monotonic() - shown["since"] > SETTLED_S
        cells = wait_for(t, settled, "the field to show the last digit")
        row = text_of(cells)[BAR_ROW - 1].rstrip()
        wrong = self.untouched(cells)
        if wrong is None and row != (prompt + wanted).rstrip():
            wrong = "the field shows %r, not %r" % (row[len(prompt):], wanted)
        return wrong


def cost(case):
    """About how long a case waits on purpose: between its parts, and for the gap after them."""
    return (len(case.parts) - 1) * SPLIT_DELAY + (AFTER_GAP if case.pause else 0) + 0.02


def shares(cases, n):
    """The cases dealt out to at most n sessions so that each waits about as long as the others: the longest
    first, each to the share that waits least so far. A share keeps its cases in their order."""
    totals, dealt = [0.0] * n, [[] for _ in range(n)]
    for i in sorted(range(len(cases)), key=lambda i: -cost(cases[i])):
        k = totals.index(min(totals))
        totals[k] += cost(cases[i])
        dealt[k].append(i)
    return [[cases[i] for i in sorted(share)] for share in dealt if share]


def cases_without_enter():
    """Every case but Enter, which opens the entry field or stores the number: the keypad's test has it."""
    return [c for c in all_cases() if c.key != raw(K.key_enter)]


class key_cases:
    """The hullmix sessions of one terminal description and the runs of cases on them, for the classes
    below."""

    term = None

    def setUp(self):
        if not terminfo_present(self.term):
            self.skipTest("no terminfo entry for TERM=%s: its cases did not run" % self.term)

    def sessions(self, place, n=1):
        """n sessions started side by side, and the threads that drive them."""
        pool = concurrent.futures.ThreadPoolExecutor(n)
        self.addCleanup(pool.shutdown)
        sessions = [session(self.term, "%s-%d" % (place, i)) for i in range(n)]
        for s in sessions:
            self.addCleanup(s.close)
        list(pool.map(session.start, sessions))
        return pool, sessions

    def run_cases(self, place, cases, check, prepare=None, sessions=1):
        """Runs check(session, case) for every case: `sessions` hullmix side by side, each taking its share
        of the cases one after another, so that what one waits for on purpose overlaps the others' cases."""
        dealt = shares(cases, sessions)
        pool, sessions = self.sessions(place, len(dealt))
        if prepare:
            list(pool.map(prepare, sessions))

        def run_share(s, share):
            faults = []
            for case in share:
                try:
                    wrong = check(s, case)
                except tmux_harness.HarnessError as e:
                    wrong = str(e)
                if wrong is not None:
                    faults.append((case, wrong))
                    s.start()  # a fresh start, so that the next cases do not inherit the fault
                    if prepare:
                        prepare(s)
            return faults
        for faults in pool.map(run_share, sessions, dealt):
            for case, wrong in faults:
                with self.subTest(term=self.term, case=case.name, sent=case.shown()):
                    self.fail(wrong)


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class raw_keys_in_the_slot_list(key_cases, unittest.TestCase):
    group, term = "raw-list", RAW_TERM

    def test_keys_in_the_slot_list(self):
        cases = [c for c in cases_without_enter() if c.tmux is None]
        self.run_cases("raw-slot-list", cases, session.in_slot_list, sessions=RAW_SESSIONS)


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class raw_keys_in_the_entry_field(key_cases, unittest.TestCase):
    group, term = "raw-field", RAW_TERM

    def test_keys_in_the_entry_field(self):
        cases = [c for c in cases_without_enter() if c.tmux is None]
        self.run_cases("raw-entry-field", cases, session.in_entry_field, prepare=session.open_field,
                       sessions=RAW_SESSIONS)


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class raw_keys_interrupted(key_cases, unittest.TestCase):
    group, term = "raw-interrupted", RAW_TERM

    def test_a_sequence_interrupted_between_its_bytes_stays_one_key(self):
        """Between the bytes of Left the program is held up (stopped, as a busy or swapped-out machine
        holds it, and continued long after the rest came), or its terminal changes size twice: still Left,
        not a D of its own."""
        left = table_bytes("Left")

        def held_up(s):
            pid = s.t.program_pid()
            os.kill(pid, signal.SIGSTOP)
            s.t.send_hex(left[1:])
            time.sleep(AFTER_GAP)
            os.kill(pid, signal.SIGCONT)

        def resized(s):
            s.t.resize(90, 30)
            time.sleep(0.2)
            s.t.resize(s.t.width, s.t.height)
            time.sleep(0.2)
            s.t.send_hex(left[1:])

        interruptions = (("held up", held_up), ("resized", resized))
        pool, sessions = self.sessions("interrupted", len(interruptions))

        def check(s, interruption):
            s.t.send_hex(left[:1])
            time.sleep(0.2)
            interruption(s)
            return s.in_slot_list(Case("nothing more", b""))
        for (name, _), wrong in zip(interruptions, pool.map(check, sessions, [i for _, i in interruptions])):
            with self.subTest(term=self.term, interruption=name):
                self.assertIsNone(wrong)


class keys_by_name(key_cases):
    """The keys as tmux sends them by their names, which depend on the modes the program set through its
    terminal's description; a class of this for each description."""

    def test_keys_in_the_slot_list(self):
        cases = [c for c in cases_without_enter() if c.tmux is not None]
        self.run_cases("by-name-slot-list", cases, session.in_slot_list, sessions=BY_NAME_SESSIONS)

    def test_keys_in_the_entry_field(self):
        cases = [c for c in cases_without_enter() if c.tmux is not None]
        self.run_cases("by-name-entry-field", cases, session.in_entry_field, prepare=session.open_field,
                       sessions=BY_NAME_SESSIONS)

    def test_keypad_types_the_race_and_its_enter_stores_it(self):
        """The keypad in application mode, through tmux's own keypad keys and as raw bytes (keypad Enter
        split), then saved: the file holds what the keypad typed."""
        keypad = {s.text: raw(s.bytes) for s in SEQUENCES if s.text}
        _, (s,) = self.sessions("keypad")
        t = s.t
        t.send_hex(ENTER)
        t.wait_for_row(BAR_ROW, HM.entry_prompts[0].rstrip())
        t.send_keys("KP1", "KP0")
        t.wait_for_row(BAR_ROW, HM.entry_prompts[0] + "10")
        t.send_keys("KPEnter")
        if not keypad_switches(self.term):
            t.send_hex(ENTER)
        t.wait_for_row(slot_row(1), slot_text(1, 10))
        t.send_hex(DOWN + ENTER)
        t.wait_for_row(BAR_ROW, HM.entry_prompts[1].rstrip())
        t.send_hex(keypad["0"] + keypad["4"])
        t.wait_for_row(BAR_ROW, HM.entry_prompts[1] + "04")
        t.send_hex(keypad["\r"][:2])
        time.sleep(SPLIT_DELAY)
        t.send_hex(keypad["\r"][2:])
        t.wait_for_row(slot_row(2), slot_text(2, 4))
        t.wait_for(lambda t: t.row_text(BAR_ROW).strip() == "", what="the entry bar closed")
        self.assertEqual(snapshot(s.game), s.files, "saved before S")
        t.send_text("S")
        t.wait_for_row(22, HM.save_notice_lines[0])
        t.send_text("x")  # ends the notice's pause
        self.assertEqual(t.wait_exit(), 0)
        races = [10, 4] + s.races[2:]
        with open(os.path.join(s.game, ASSIGNMENT), "rb") as f:
            self.assertEqual(f.read(), b"".join(r.to_bytes(2, "little", signed=True) for r in races))


for _term in TERMS:
    _name = "keys_by_name_on_" + _term.replace("-", "_")
    globals()[_name] = unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")(
        type(_name, (keys_by_name, unittest.TestCase), {"group": TERM_GROUPS[_term], "term": _term}))


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class the_last_key(unittest.TestCase):
    """The key that ends the program (the answer to the fatal report's prompt, or the key that cuts the
    pause after Cancel or Save short) is Right with its bytes apart: whatever runs after the program, as a
    shell would, reads nothing of it."""

    group = "raw-interrupted"

    def test_its_rest_is_not_left_to_the_shell(self):
        endings = [
            ("the fatal report's prompt", "missing", "S", F.common.fatal_key_prompt),
            ("the pause after Cancel", "game", "c", HM.cancel_notice),
            ("the pause after Save", "game", "S", HM.save_notice_lines[0]),
        ]
        right = table_bytes("Right")

        def end(directory, key, notice):
            """Runs hullmix and then a shell's read of the terminal; gives the shell's status and what it
            read."""
            place = os.path.join(WORK, "keys", "last-key", directory + "-" + key)
            shutil.rmtree(place, ignore_errors=True)
            os.makedirs(place)
            game = os.path.join(place, "no", "such")
            if directory == "game":
                game = os.path.join(place, "game")
                subprocess.run([os.path.join(BIN, "make_sample_game"), game], check=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=30)
            leftover = os.path.join(place, "leftover")
            # After the program, the shell reads what reaches the terminal for a while.
            script = '"$1" "$2"; stty -icanon -echo min 0 time 15; cat > "$3"; stty icanon echo'
            with tmux_harness.TmuxTerminal(["sh", "-c", script, "sh", os.path.join(BIN, "hullmix"), game,
                                            leftover], term="screen") as t:
                t.wait_for(lambda t: notice in t.screen_text() or HELP.strip() in t.screen_text(),
                           what="the screen or the prompt")
                if notice not in t.screen_text():
                    t.send_text(key)
                    t.wait_for_text(notice)
                # Keys typed just as the prompt appears are discarded: answer a moment later.
                time.sleep(0.6 if directory == "missing" else 0.1)
                for i in range(len(right)):
                    t.send_hex(right[i:i + 1])
                    time.sleep(SPLIT_DELAY)
                status = t.wait_exit(timeout=15)
            with open(leftover, "rb") as f:
                return status, f.read()

        # Side by side, since each waits for its bytes and for the shell's read.
        with concurrent.futures.ThreadPoolExecutor(len(endings)) as pool:
            ends = [pool.submit(end, directory, key, notice) for _, directory, key, notice in endings]
            for (name, *_), ended in zip(endings, ends):
                with self.subTest(ending=name):
                    status, leftover = ended.result()
                    self.assertEqual(status, 0)  # the status of the shell's last command
                    self.assertEqual(leftover, b"")


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest)
