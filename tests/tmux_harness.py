"""tmux_harness: runs a program in a detached tmux terminal of its own for whole-program tests.

Each TmuxTerminal starts its own tmux server (`tmux -L <unique> -f /dev/null`, so no user configuration
leaks in) with one 80 x 25 pane and no status line. The program runs under a small shell wrapper that
records `stty -a` of the pane's terminal just before and just after the program, and the program's exit
status (128 + n when a signal n ended it). The pane is kept alive after the program has ended, so the
screen it left behind can still be read and nothing is written over it.

Typical use in a unittest.TestCase:

    with TmuxTerminal([prog, arg], term="screen") as t:
        t.wait_for_text("ready")
        t.send_keys("Down", "Enter")
        t.wait_for(lambda t: t.cell(3, 1).bg == 4, what="row 3 red")
        status = t.wait_exit()
        self.assertEqual(t.stty_before(), t.stty_after())

Rows and columns are 1-based, as on the console. Colours are the terminal's (ANSI) numbers: red is 1 and
blue is 4, bright ones 8..15. Also: raw bytes (send_hex, and send_all for bytes and key names in one tmux
call), cells_now() (one tmux call, for polling), resize(), signal() to the program, hang_up() of the
terminal, bell_rung(), alternate_screen(), cursor(), stty_now(), children(pid) for a process started in a
terminal of a test's own, a program fed from a pipe (stdin_command) or writing to a file (stdout_file), and
job_control=True for Ctrl-Z with stopped() and resume(). Teardown ends the program and kills the server.

For a program of the PC console: pc_colours(cell) turns a captured cell's colours back into PC colour
numbers, and process_counts(pid) reads how often a process has slept and woken and what it has read and
written, from /proc.
"""

import collections
import functools
import itertools
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness_args

# The tree's programs that take the terminal through curses: no test of them on a terminal can run under an
# emulator (harness_args.emulated_screen_fault).
FULL_SCREEN = ("hullmix", "console_probe")

# One screen cell. fg and bg: None for the terminal's default colour, else 0..255 (bright 8..15).
Cell = collections.namedtuple("Cell", "ch fg bg bold blink reverse underline dim")

DEFAULT_CELL = Cell(" ", None, None, False, False, False, False, False)

# Variables that change how a terminal program behaves; unset unless a test asks for them.
_CLEARED_VARIABLES = ("NO_COLOR", "ESCDELAY", "COLUMNS", "LINES", "TERMINFO", "TERMINFO_DIRS",
                      "NCURSES_NO_UTF8_ACS", "TMUX")

_counter = itertools.count()

_OTHER_ESCAPE = r"\x1b(?:\[[0-9;:?]*[A-Za-ln-z@`]|[()][0-9A-Za-z]|[=>78])"
# A capture line's parts: an SGR sequence (its parameters), another escape sequence, or a run of text (which
# an escape that is neither starts, as a character of its own).
_TOKEN = re.compile(r"\x1b\[([0-9;:]*)m|" + _OTHER_ESCAPE + r"|([^\x1b]+|\x1b)")


class HarnessError(AssertionError):
    """A wait ran out of time or the terminal did not behave; carries the screen for the message."""


def tmux_available():
    return shutil.which("tmux") is not None


class _Pen:
    """The SGR state while parsing a capture."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None
        self.bg = None
        self.bold = False
        self.blink = False
        self.reverse = False
        self.underline = False
        self.dim = False

    def apply(self, params):
        parts = [p for p in re.split(r"[;]", params)] if params else ["0"]
        i = 0
        while i < len(parts):
            p = parts[i]
            if ":" in p:  # sub-parameter form, e.g. 38:5:n or 4:3
                sub = [s for s in p.split(":")]
                head = int(sub[0] or 0)
                if head in (38, 48) and len(sub) >= 3 and sub[1] == "5":
                    self._set_colour(head, int(sub[2]))
                elif head in (38, 48) and len(sub) >= 5 and sub[1] == "2":
                    self._set_colour(head, ("rgb",) + tuple(int(x or 0) for x in sub[-3:]))
                elif head == 4:
                    self.underline = sub[1:] != ["0"]
                i += 1
                continue
            n = int(p) if p else 0
            if n == 0:
                self.reset()
            elif n == 1:
                self.bold = True
            elif n == 2:
                self.dim = True
            elif n == 4:
                self.underline = True
            elif n in (5, 6):
                self.blink = True
            elif n == 7:
                self.reverse = True
            elif n == 22:
                self.bold = False
                self.dim = False
            elif n == 24:
                self.underline = False
            elif n == 25:
                self.blink = False
            elif n == 27:
                self.reverse = False
            elif 30 <= n <= 37:
                self.fg = n - 30
            elif n == 39:
                self.fg = None
            elif 40 <= n <= 47:
                self.bg = n - 40
            elif n == 49:
                self.bg = None
            elif 90 <= n <= 97:
                self.fg = n - 90 + 8
            elif 100 <= n <= 107:
                self.bg = n - 100 + 8
            elif n in (38, 48) and i + 2 < len(parts) + 1 and i + 1 < len(parts):
                if parts[i + 1] == "5" and i + 2 < len(parts):
                    self._set_colour(n, int(parts[i + 2]))
                    i += 2
                elif parts[i + 1] == "2" and i + 4 < len(parts):
                    self._set_colour(n, ("rgb",) + tuple(int(x or 0) for x in parts[i + 2:i + 5]))
                    i += 4
            i += 1

    def _set_colour(self, which, value):
        if which == 38:
            self.fg = value
        else:
            self.bg = value

    def look(self):
        return (self.fg, self.bg, self.bold, self.blink, self.reverse, self.underline, self.dim)


@functools.lru_cache(maxsize=4096)
def _cell(ch, look):
    """The Cell of `ch` in the pen's `look`: one object for each pair, since a screen repeats few of them and
    polling parses many screens."""
    return Cell(ch, *look)


def parse_capture(text, width, height):
    """Turns `capture-pane -p -e` output into `height` rows of `width` Cells.

    The SGR state carries over from one line to the next, as tmux writes it; cells tmux left out at the
    end of a line are blanks in the default colours. An escape that is neither SGR nor another sequence
    tmux writes stays a cell of its own."""
    pen = _Pen()
    rows = []
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines[:height]:
        row = []
        for m in _TOKEN.finditer(line):
            sgr, run = m.group(1), m.group(2)
            if run is not None:
                look = pen.look()
                row.extend(map(_cell, run, itertools.repeat(look, len(run))))
            elif sgr is not None:
                pen.apply(sgr)
        row = row[:width]
        row.extend([DEFAULT_CELL] * (width - len(row)))
        rows.append(row)
    while len(rows) < height:
        rows.append([DEFAULT_CELL] * width)
    return rows


class TmuxTerminal:
    """A program running in a detached tmux pane of its own server."""

    def __init__(self, argv, *, term="tmux-256color", env=None, cwd=None, width=80, height=25,
                 stdin_file=None, stdin_pipe=False, stdin_command=None, stdout_file=None,
                 job_control=False):
        """argv: the program and its arguments. term: the TERM the program sees. env: variables to set
        (a value of None unsets it). stdin_file: standard input from this file instead of the terminal,
        through `cat | program` when stdin_pipe is true. stdin_command: a shell command whose output is piped
        into the program (e.g. "cat keys -", which also passes on what is typed in the pane).
        stdout_file: standard output to this file. job_control: run the program as a job of a shell with
        job control, so that Ctrl-Z really stops it (see stopped() and resume())."""
        self.argv = [str(a) for a in argv]
        self.term = term
        self.env = dict(env or {})
        self.cwd = str(cwd) if cwd else os.getcwd()
        self.width = width
        self.height = height
        self.stdin_file = stdin_file
        self.stdin_pipe = stdin_pipe
        self.stdin_command = stdin_command
        self.stdout_file = stdout_file
        self.job_control = job_control
        self.socket = "ht-%d-%d-%s" % (os.getpid(), next(_counter), os.urandom(3).hex())
        self.dir = None
        self.target = "main:0.0"
        self._started = False
        self._shell_pid = None

    # -- life cycle ------------------------------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        if harness_args.emulated_screen_fault() and any(os.path.basename(a) in FULL_SCREEN for a in self.argv):
            raise unittest.SkipTest(harness_args.emulated_screen_fault())
        self.dir = tempfile.mkdtemp(prefix="tmux-harness-")
        wrapper = os.path.join(self.dir, "run.sh")
        with open(wrapper, "w") as f:
            f.write(self._wrapper_script())
        os.chmod(wrapper, 0o755)
        env = dict(os.environ)
        env.pop("TMUX", None)
        shell = "/bin/bash" if self.job_control else "/bin/sh"
        # Given as separate words, the command is run by tmux itself rather than through the user's login
        # shell, which (dash, say) can stay as a process between the pane and the wrapper's shell.
        self._tmux("set-option", "-g", "status", "off", ";",
                   "set-option", "-g", "remain-on-exit", "on", ";",
                   "set-option", "-g", "remain-on-exit-format", "", ";",
                   "set-option", "-g", "history-limit", "0", ";",
                   "set-option", "-g", "escape-time", "0", ";",
                   "new-session", "-d", "-s", "main", "-x", str(self.width), "-y", str(self.height),
                   "-c", self.cwd, shell, wrapper, env=env)
        self._started = True
        self._shell_pid = int(self._tmux("display-message", "-p", "-t", self.target, "#{pane_pid}").strip())

    def close(self):
        if self._started:
            # Killing the server hangs up the pane's terminal, but only its session leader (the wrapper
            # shell, which ignores the hangup) gets SIGHUP from that: end the processes themselves first.
            if self._shell_pid:
                _end_process_tree(self._shell_pid)
            subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "kill-server"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._started = False
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def _wrapper_script(self):
        d = shlex.quote(self.dir)
        lines = ["#!/bin/sh", "# Runs one program for the test harness and records its terminal modes."]
        for name in _CLEARED_VARIABLES:
            if name not in self.env:
                lines.append("unset %s" % name)
        lines.append("TERM=%s; export TERM" % shlex.quote(self.term))
        for name, value in self.env.items():
            if value is None:
                lines.append("unset %s" % name)
            else:
                lines.append("%s=%s; export %s" % (name, shlex.quote(str(value)), name))
        if self.job_control:
            # The program gets a process group of its own in the foreground; its shell stays outside it,
            # so a stop signal stops it (in the pane's own group it would be discarded as orphaned).
            lines.append("set -m")
        else:
            # The shell itself must survive the signals the test sends to the program.
            lines.append("trap : INT TERM HUP QUIT")
        lines.append("stty -a > %s/stty_before 2>&1" % d)
        cmd = " ".join(shlex.quote(a) for a in self.argv)
        if self.stdin_command is not None:
            cmd = "%s | %s" % (self.stdin_command, cmd)
        elif self.stdin_file is not None and self.stdin_pipe:
            cmd = "cat %s | %s" % (shlex.quote(str(self.stdin_file)), cmd)
        elif self.stdin_file is not None:
            cmd += " < %s" % shlex.quote(str(self.stdin_file))
        if self.stdout_file is not None:
            cmd += " > %s" % shlex.quote(str(self.stdout_file))
        lines.append(cmd)
        lines.append("status=$?")
        if self.job_control:
            # 148: the job stopped (128 + SIGTSTP). Wait for resume(), then bring it back to the foreground.
            lines.append("while [ $status -eq 148 ]; do")
            lines.append("  stty -a > %s/stty_stopped 2>&1; touch %s/stopped" % (d, d))
            lines.append("  while [ ! -e %s/resume ]; do sleep 0.02; done" % d)
            lines.append("  rm -f %s/resume %s/stopped; fg > /dev/null; status=$?" % (d, d))
            lines.append("done")
        lines.append("stty -a > %s/stty_after 2>&1" % d)
        lines.append("echo $status > %s/status.tmp && mv %s/status.tmp %s/status" % (d, d, d))
        # Keep the pane (and its screen) as the program left it until the server is killed.
        lines.append("exec sleep 3600")
        return "\n".join(lines) + "\n"

    def _tmux(self, *args, env=None, check=True):
        r = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=env)
        if check and r.returncode != 0:
            raise HarnessError("tmux %s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout.decode("utf-8", errors="replace")

    # -- input -----------------------------------------------------------------------------------------

    def send_keys(self, *keys):
        """Sends tmux key names (e.g. "Up", "Enter", "F1", "C-c", "a")."""
        self._tmux("send-keys", "-t", self.target, *keys)

    def send_text(self, text):
        """Sends text literally, character by character."""
        self._tmux("send-keys", "-t", self.target, "-l", text)

    def send_hex(self, data):
        """Sends raw bytes to the program's terminal."""
        self._tmux("send-keys", "-t", self.target, "-H", *("%02x" % b for b in bytes(data)))

    def send_all(self, *items):
        """Sends raw bytes (a bytes item) and tmux key names (a str item) in their order with one tmux call,
        which costs a fraction of one call each; they reach the program as one write."""
        args = []
        for item in items:
            if item:
                args += [";"] if args else []
                args += ["send-keys", "-t", self.target]
                args += ["-H", *("%02x" % b for b in item)] if isinstance(item, bytes) else [item]
        if args:
            self._tmux(*args)

    # -- screen ----------------------------------------------------------------------------------------

    def pane_size(self):
        w, h = self._tmux("display-message", "-p", "-t", self.target,
                          "#{pane_width} #{pane_height}").split()
        return int(w), int(h)

    def capture_raw(self):
        return self._tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)

    def cells(self):
        """The whole pane as rows of Cells (list of lists; rows[0] is row 1)."""
        w, h = self.pane_size()
        return parse_capture(self.capture_raw(), w, h)

    def cells_now(self):
        """The whole pane as rows of Cells, read with one tmux call: for a pane that keeps the size it
        was started with, polled often."""
        return parse_capture(self.capture_raw(), self.width, self.height)

    def screen_lines(self):
        """The pane as text, one string per row, padded to the pane width."""
        w, h = self.pane_size()
        text = self._tmux("capture-pane", "-p", "-t", self.target)
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        lines = [line[:w].ljust(w) for line in lines[:h]]
        lines.extend([" " * w] * (h - len(lines)))
        return lines

    def screen_text(self):
        return "\n".join(self.screen_lines())

    def cell(self, row, col):
        return self.cells()[row - 1][col - 1]

    def row_text(self, row):
        return self.screen_lines()[row - 1]

    def cursor(self):
        """The pane's cursor as (row, col), 1-based, and whether it is shown."""
        x, y, flag = self._tmux("display-message", "-p", "-t", self.target,
                                "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y) + 1, int(x) + 1, flag == "1"

    def bell_rung(self):
        """Whether the program has rung the terminal bell (tmux keeps the flag until the window is seen)."""
        return self._tmux("display-message", "-p", "-t", self.target, "#{window_bell_flag}").strip() == "1"

    def alternate_screen(self):
        return self._tmux("display-message", "-p", "-t", self.target, "#{alternate_on}").strip() == "1"

    # -- waiting ---------------------------------------------------------------------------------------

    def wait_for(self, predicate, timeout=10.0, what="condition"):
        """Calls predicate(self) until it gives a true value, which is returned; fails after timeout s."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate(self)
            if value:
                return value
            if time.monotonic() > deadline:
                raise HarnessError("timed out waiting for %s; screen:\n%s\nstatus: %s"
                                   % (what, self.screen_text(), self.status()))
            time.sleep(0.02)

    def wait_for_text(self, text, timeout=10.0):
        return self.wait_for(lambda t: text in t.screen_text(), timeout, repr(text))

    def wait_for_row(self, row, text, timeout=10.0):
        """Waits until row `row` contains `text`."""
        return self.wait_for(lambda t: text in t.row_text(row), timeout, "%r on row %d" % (text, row))

    # -- the program -----------------------------------------------------------------------------------

    def status(self):
        """The exit status once the program has ended, else None."""
        try:
            with open(os.path.join(self.dir, "status")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def wait_exit(self, timeout=10.0):
        """Waits for the program to end and returns its exit status (128 + n after signal n)."""
        deadline = time.monotonic() + timeout
        while self.status() is None:
            if time.monotonic() > deadline:
                raise HarnessError("program did not end; screen:\n%s" % self.screen_text())
            time.sleep(0.02)
        return self.status()

    def _read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def stty_before(self):
        """`stty -a` of the pane's terminal just before the program started."""
        return self._read("stty_before")

    def stty_after(self):
        """`stty -a` of the pane's terminal just after the program ended (call after wait_exit)."""
        return self._read("stty_after")

    def tty_path(self):
        return self._tmux("display-message", "-p", "-t", self.target, "#{pane_tty}").strip()

    def stty_now(self):
        """`stty -a` of the pane's terminal at this moment."""
        with open(self.tty_path(), "rb+", buffering=0) as tty:
            r = subprocess.run(["stty", "-a"], stdin=tty, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return r.stdout.decode()

    def program_pid(self, timeout=10.0, name=None):
        """The pid of the program (the wrapper shell's child; the last one of a pipe), or of the process
        named `name` anywhere below the wrapper shell (a program that argv starts through another, such as
        strace)."""
        shell = self._shell_pid
        wanted = name or os.path.basename(self.argv[0])

        def find(_):
            for pid in (_descendants(shell) if name else children(shell)):
                try:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        words = f.read().split(b"\0")
                except OSError:
                    continue
                if os.path.basename(program_argv0(words)) == wanted:
                    return pid
            return None
        return self.wait_for(find, timeout, "the program's process")

    def stopped(self):
        """With job_control: whether the program is stopped now (its shell is waiting for resume())."""
        return os.path.exists(os.path.join(self.dir, "stopped"))

    def stty_stopped(self):
        """With job_control: `stty -a` while the program was stopped."""
        return self._read("stty_stopped")

    def resume(self):
        """With job_control: continues the stopped program in the foreground (like `fg`)."""
        open(os.path.join(self.dir, "resume"), "w").close()

    def signal(self, signum):
        os.kill(self.program_pid(), signum)

    def hang_up(self):
        """Closes the pane's terminal as a closed terminal window would; the wrapper still records the
        program's exit status (wait_exit) but the screen can no longer be read."""
        self._tmux("kill-pane", "-t", self.target)

    def resize(self, width, height):
        """Resizes the window (and its one pane); the program gets SIGWINCH."""
        self._tmux("resize-window", "-t", "main:0", "-x", str(width), "-y", str(height))


def program_argv0(words):
    """The argv[0] a program was given, from the words of its /proc/PID/cmdline. A program of a cross build
    runs inside the emulator's process (tests/CMakeLists.txt's wrappers), whose words are the emulator's:
    `qemu-ARCH LOADER --library-path DIRS --argv0 NAME PROGRAM ARGS`."""
    text = [w.decode(errors="replace") for w in words]
    if text and os.path.basename(text[0]).startswith("qemu-") and "--argv0" in text[:-1]:
        return text[text.index("--argv0") + 1]
    return text[0] if text else ""


def children(ppid):
    """The processes whose parent is ppid."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == ppid:
            found.append(int(name))
    return found


def _descendants(pid):
    found = []
    for child in children(pid):
        found.append(child)
        found.extend(_descendants(child))
    return found


def _end_process_tree(root, grace=1.0):
    """Ends everything below `root` with SIGHUP (so a program restores its terminal), giving it `grace`
    seconds, and then kills what is left, root (the wrapper shell) included."""
    programs = _descendants(root)
    for pid in programs:
        try:
            os.kill(pid, signal.SIGHUP)
            os.kill(pid, signal.SIGCONT)  # a stopped job must run to act on it
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(_alive(p) for p in programs):
        time.sleep(0.02)
    for pid in [root] + _descendants(root) + programs:
        if _alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def _alive(pid):
    """Whether pid still runs (a zombie no longer does)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2:].split()[0] != "Z"



# PC colour numbers 0..7 as the ANSI colour numbers a terminal shows them with, and back.
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
ANSI_TO_PC = {a: pc for pc, a in enumerate(PC_TO_ANSI)}


def pc_colours(cell):
    """The PC foreground and background of a captured cell: bright through 8..15 or through bold; the
    terminal's default colours count as 7 on 0."""
    fg = 7 if cell.fg is None else cell.fg
    bg = 0 if cell.bg is None else cell.bg
    if not isinstance(fg, int) or not isinstance(bg, int) or fg > 15 or bg > 7:
        return (fg, bg)
    return (ANSI_TO_PC[fg % 8] + (8 if fg >= 8 or cell.bold else 0), ANSI_TO_PC[bg])


ProcessCounts = collections.namedtuple("ProcessCounts", "state switches read_calls write_calls written")


def process_counts(pid):
    """What process `pid` has done so far: its state letter (S: asleep until something happens), its context
    switches (voluntary and not: every wake-up is one), its read and write calls and the bytes it has
    written. None for a figure that /proc does not give (io needs the right to trace the process)."""
    state = switches = None
    try:
        with open("/proc/%d/status" % pid) as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        state = status["State"].split()[0]
        switches = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
    except (OSError, KeyError, ValueError):
        pass
    io = {}
    try:
        with open("/proc/%d/io" % pid) as f:
            io = {k: int(v) for k, v in (line.split(":", 1) for line in f if ":" in line)}
    except (OSError, ValueError):
        pass
    return ProcessCounts(state, switches, io.get("syscr"), io.get("syscw"), io.get("wchar"))
