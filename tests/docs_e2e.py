#!/usr/bin/env python3
"""docs_e2e.py: the manual pages are clean and tell the truth about the programs, and the install and the
Debian package lay out the three programs with their pages.

Called as: python3 docs_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import gzip
import os
import re
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts  # noqa: E402
import harness_args  # noqa: E402
import little_endian as le  # noqa: E402
import skip_status  # noqa: E402

PROGRAMS = ("hullmix", "picmove", "opslabel")
# The sections a host scans first, in this order at the top of every page; the details follow them.
LEADING_SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXAMPLES", "EXIT STATUS", "FILES")
# What every page has after those: what others sharing the game directory can do to a run, what a kill, a
# crash or a power cut leaves, in one place.
DETAIL_SECTIONS = ("SHARED GAME DIRECTORIES", "AFTER A KILL, A CRASH OR A POWER CUT", "BACKUPS", "DIAGNOSTICS",
                   "ENVIRONMENT", "SEE ALSO")
EXTRA_SECTIONS = {"hullmix": ("KEYS",)}
NUMBER_WORDS = {11: "eleven", 12: "twelve", 13: "thirteen"}

ARGS = harness_args.take()
BIN = ARGS.bin
BUILD = os.path.dirname(BIN)
WORK = os.path.join(ARGS.work, "docs")
F = facts.load(BIN)
C = F.common
HM = F.hullmix
REPORT_LINE = re.compile(r"^(?P<message>.+?)" + re.escape(C.fatal_in_module) +
                         r"(?P<field>.{%d})" % C.module_field + re.escape(C.fatal_at_address) +
                         r"[0-9A-F]{4}:[0-9A-F]{4}$")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cache_value(name):
    """The value of one entry of the build directory's CMake cache, or None."""
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep and key.split(":")[0] == name:
                return value
    return None


def page_path(program):
    return os.path.join(BUILD, "man", program + ".1")


def page_source(program):
    with open(page_path(program), encoding="utf-8") as page:
        return page.read()


def plain(text):
    """The text a roff source line shows: font changes dropped, the escapes the pages use turned back."""
    text = re.sub(r"\\f[BIRP]", "", text)
    for escape, shown in (("\\(aq", "'"), ("\\(lq", '"'), ("\\(rq", '"'), ("\\(en", "-"), ("\\-", "-"),
                          ("\\ ", " "), ("\\~", " "), ("\\&", ""), ("\\e", "\\")):
        text = text.replace(escape, shown)
    return text


def macro_text(line):
    """The text a source line shows, for a font macro line (.B, .BR, ...: its arguments, quoted or not, run
    together, or for .B and .I joined by blanks) as for plain text."""
    m = re.match(r"^\.(B|I|BR|RB|BI|IB|RI|IR)(?:\s+(.*))?$", line)
    if not m:
        return plain(line)
    words = [quoted or bare for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', m.group(2) or "")]
    return plain((" " if m.group(1) in ("B", "I") else "").join(words))


def section(program, name):
    """The source lines of one .SH section of a page."""
    lines = page_source(program).splitlines()
    start = next(i for i, line in enumerate(lines) if line in (f".SH {name}", f'.SH "{name}"'))
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH ")), len(lines))
    return lines[start + 1:end]


def example_blocks(lines):
    """The .EX ... .EE blocks among `lines`, as lists of source lines."""
    blocks, current = [], None
    for line in lines:
        if line == ".EX":
            current = []
        elif line == ".EE":
            blocks.append(current)
            current = None
        elif current is not None:
            current.append(line)
    return blocks


def documented_messages(program):
    """The messages listed as .TP entries in the DIAGNOSTICS section."""
    lines = section(program, "DIAGNOSTICS")
    return [m.group(1) for prev, line in zip(lines, lines[1:]) if prev == ".TP"
            for m in [re.match(r'^\.B "(.+)"$', line)] if m]


def documented_options(program):
    """The tags of the OPTIONS section's entries as they show: "-S, --suffix SUFFIX"."""
    lines = section(program, "OPTIONS")
    return [macro_text(line) for prev, line in zip(lines, lines[1:]) if prev == ".TP"]


def help_text(program):
    result = run([os.path.join(BIN, program), "--help"], cwd=scratch("help"))
    assert result.returncode == 0, result.stderr
    return result.stdout.decode()


def help_options(program):
    """The option column of each row of the --help option block: "-S, --suffix SUFFIX"."""
    block = help_text(program).split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
    return [m.group(1) for line in block.splitlines()
            for m in [re.match(r"^  (?:    )?(-\S.*?)(?: {2,}|$)", line)] if m]


def run(args, cwd, stdin=subprocess.DEVNULL, shell=False):
    return subprocess.run(args, cwd=cwd, stdin=stdin, capture_output=True, timeout=60, shell=shell,
                          executable="/bin/bash" if shell else None)


def report_lines(output):
    lines = output.decode("latin-1").replace("\r\n", "\n").split("\n")
    return [m for m in map(REPORT_LINE.match, lines) if m]


def scratch(name):
    return tempfile.mkdtemp(prefix=name + "-", dir=WORK)


class ManualPages(unittest.TestCase):
    def test_pages_lint_clean(self):
        linters = []
        if shutil.which("groff"):
            linters.append(["groff", "-man", "-ww", "-z"])
        if shutil.which("mandoc"):
            linters.append(["mandoc", "-Tlint"])
        if not linters:
            self.skipTest("neither groff nor mandoc is installed, so the pages cannot be checked")
        for program in PROGRAMS:
            for linter in linters:
                with self.subTest(program=program, linter=linter[0]):
                    result = subprocess.run(linter + [page_path(program)], capture_output=True, timeout=60)
                    self.assertEqual(result.returncode, 0, result.stderr.decode() + result.stdout.decode())
                    self.assertEqual(result.stderr.decode() + result.stdout.decode(), "")

    def test_pages_and_programs_carry_the_project_version(self):
        version = cache_value("CMAKE_PROJECT_VERSION")
        self.assertTrue(version)
        for program in PROGRAMS:
            with self.subTest(program=program):
                source = page_source(program)
                self.assertNotIn("@", source, "a placeholder was left unconfigured")
                title = next(line for line in source.splitlines() if line.startswith(".TH "))
                self.assertIn(f'"hosttools {version}"', title)
                result = run([os.path.join(BIN, program), "--version"], cwd=scratch("version"))
                self.assertEqual(result.returncode, 0)
                self.assertIn(version, result.stdout.decode())

    def test_pages_have_their_sections(self):
        for program in PROGRAMS:
            headings = [plain(line[4:]).strip('"') for line in page_source(program).splitlines()
                        if line.startswith(".SH ")]
            with self.subTest(program=program):
                self.assertEqual(tuple(headings[:len(LEADING_SECTIONS)]), LEADING_SECTIONS)
                self.assertEqual(len(headings), len(set(headings)), headings)
            for name in DETAIL_SECTIONS + EXTRA_SECTIONS.get(program, ()):
                with self.subTest(program=program, section=name):
                    self.assertIn(name, headings[len(LEADING_SECTIONS):])
            self.assertEqual(headings[-1], "SEE ALSO")

    def test_options_are_those_of_the_help(self):
        # The same options with the same value names, as the help's option column writes them.
        for program in PROGRAMS:
            with self.subTest(program=program):
                documented, listed = documented_options(program), help_options(program)
                self.assertEqual(len(documented), len(set(documented)), documented)
                self.assertEqual(len(listed), len(set(listed)), listed)
                self.assertTrue({"--help", "--version", "--"} <= set(listed), listed)
                self.assertEqual(sorted(documented), sorted(listed))

    def test_help_fits_the_terminal(self):
        for program in PROGRAMS:
            for option in ("--help", "--version"):
                result = run([os.path.join(BIN, program), option], cwd=scratch("help"))
                for line in result.stdout.decode().splitlines():
                    with self.subTest(program=program, option=option, line=line):
                        self.assertLessEqual(len(line), C.usage_width)

    def test_the_label_count_is_said_alike_everywhere(self):
        # Eleven labels in a table of twelve rows: the README, the package description and the page agree.
        labels = {row.label for row in F.opslabel.label_table}
        eleven, twelve = NUMBER_WORDS[len(labels)], NUMBER_WORDS[len(F.opslabel.label_table)]
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = " ".join(f.read().split())
        with open(os.path.join(SOURCE, "cmake", "packaging.cmake"), encoding="utf-8") as f:
            description = " ".join(f.read().split())
        page = " ".join(plain(line) for line in section("opslabel", "LABELS") + section("opslabel", "DESCRIPTION"))
        self.assertIn(f"the {eleven} special-mission label texts", readme)
        self.assertIn(f"the {eleven} special-mission label texts", description)
        self.assertIn(f"the {eleven} special mission labels", page)
        self.assertIn(f"knows {eleven} labels", page)
        self.assertIn(f"a table of {twelve} rows", page)

    def test_diagnostics_list_the_reports_the_programs_give(self):
        # Each case makes one real failure; its report must be one the page lists, in the page's form.
        def empty_dir():
            return scratch("diag")

        def empty_picture_files():
            path = scratch("diag")
            for name in (F.picmove.library_file_name, F.picmove.resource_file_name):
                open(os.path.join(path, name), "wb").close()
            return path

        hullmix = shlex.quote(os.path.join(BIN, "hullmix"))
        picmove = [os.path.join(BIN, "picmove")]
        cases = [
            ("opslabel", "err_file_not_found", empty_dir, lambda d: [os.path.join(BIN, "opslabel")]),
            ("picmove", "err_file_not_found", empty_dir, lambda d: picmove),
            ("picmove", "err_bad_record_number", empty_picture_files, lambda d: picmove),
            ("hullmix", "err_input_past_end", empty_dir, lambda d: [os.path.join(BIN, "hullmix"), d]),
            ("hullmix", "err_path_not_found", empty_dir,
             lambda d: f"printf S | {hullmix} {shlex.quote(os.path.join(d, 'missing'))}"),
        ]
        for program, error, make_dir, command in cases:
            message = getattr(C.error_messages, error)
            with self.subTest(program=program, message=message):
                directory = make_dir()
                args = command(directory)
                result = run(args, cwd=directory, shell=isinstance(args, str))
                self.assertEqual(result.returncode, 255, result.stdout)
                reports = report_lines(result.stdout)
                self.assertEqual(len(reports), 1, result.stdout)
                self.assertEqual(reports[0]["message"], message)
                self.assertIn(message, documented_messages(program))
                form = [plain(line) for block in example_blocks(section(program, "DIAGNOSTICS"))
                        for line in block if C.fatal_in_module in line]
                documented_form = ("message" + C.fatal_in_module + reports[0]["field"] + C.fatal_at_address +
                                   "XXXX:XXXX")
                self.assertEqual(form, [documented_form])

    def test_each_script_mode_has_an_example_that_does_what_it_says(self):
        # The modes are the options that start a form of the help's usage ("hullmix --list | --check ...").
        usage = help_text("hullmix").split("\n\n", 1)[0]
        modes = [mode for form in usage.splitlines()
                 for mode in re.findall(r"(?<![\w[-])--[a-z-]+", form.split("hullmix", 1)[1].split("[", 1)[0])]
        self.assertTrue({HM.set_option, HM.defaults_option} <= set(modes), modes)
        examples = [plain(line) for block in example_blocks(section("hullmix", "EXAMPLES")) for line in block]
        for mode in modes:
            with self.subTest(mode=mode):
                lines = [line for line in examples if line.startswith("hullmix ") and mode in line.split()]
                self.assertTrue(lines, f"no example of {mode}")
                # Each runs as printed on a sample game1 in a folder of games; one that only reads answers
                # 0 or 1 (a save is due), one that saves 0 and leaves the races its words give: the default
                # assignment for --defaults, else the sample's, and the pairs of --set.
                for line in lines:
                    directory = scratch("example")
                    game = os.path.join(directory, "games", "game1")
                    subprocess.run([os.path.join(BIN, "make_sample_game"), game], capture_output=True,
                                   check=True, timeout=60)
                    listed = run([os.path.join(BIN, "hullmix"), "--list", game], cwd=directory)
                    races = [int(row.split("\t")[1]) for row in listed.stdout.decode().splitlines()]
                    script = line.replace("hullmix", shlex.quote(os.path.join(BIN, "hullmix")), 1)
                    words = line.split()
                    games = shlex.quote(os.path.dirname(game) + "/")
                    result = run(script.replace("/srv/games/", games), cwd=directory, shell=True)
                    saves = bool({HM.set_option, HM.defaults_option} & set(words))
                    self.assertIn(result.returncode, (0,) if saves else (0, 1),
                                  f"{line}: {result.stderr!r}")
                    if HM.defaults_option in words:
                        races = list(range(1, C.slot_count + 1))
                    for at, word in enumerate(words):
                        if word == HM.set_option:
                            for pair in words[at + 1].split(HM.set_pair_separator):
                                slot, race = pair.split(HM.set_pair_joiner)
                                races[int(slot) - 1] = int(race)
                    listed = run([os.path.join(BIN, "hullmix"), "--list", game], cwd=directory)
                    self.assertEqual([int(row.split("\t")[1]) for row in listed.stdout.decode().splitlines()],
                                     races, line)

    def test_scripted_example_writes_the_documented_hull_lists(self):
        # The example of the hullmix page, run as printed on an empty game directory, gives slot 3 race 7;
        # the ship list it writes must hold, slot by slot, the hull lists the page prints.
        examples = [plain(line) for block in example_blocks(section("hullmix", "EXAMPLES")) for line in block]
        script = next(line for line in examples if line.startswith("printf "))
        directory = scratch("example")
        script = script.replace("hullmix", shlex.quote(os.path.join(BIN, "hullmix")), 1)
        script = script.replace("/srv/games/game1", shlex.quote(directory))
        result = run(script, cwd=directory, shell=True)
        self.assertEqual(result.returncode, 0, result.stderr)

        with open(os.path.join(directory, HM.assignment_base_name), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), C.race_assignment_bytes)
        races = tuple(le.read_i16(data, C.slot_count))
        self.assertEqual(races, (1, 2, 7, 4, 5, 6, 7, 8, 9, 10, 11))

        # The page prints each race's list on two lines: the race number and the first half, then the rest.
        size = HM.hull_list_size
        table_block = next(block for block in example_blocks(section("hullmix", "FILES"))
                           if any(C.race_names[6] in line for line in block))
        numbers = [[int(n) for n in re.findall(r"-?\d+", line)] for line in table_block]
        documented = {}
        for first, second in zip(numbers[0::2], numbers[1::2]):
            self.assertEqual(len(first), 1 + size // 2)
            self.assertEqual(len(second), size - size // 2)
            documented[first[0]] = first[1:] + second
        self.assertEqual(sorted(documented), list(range(1, C.race_count + 1)))

        with open(os.path.join(directory, HM.ship_list_base_name), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), HM.ship_list_bytes)
        written = le.read_i16(data, C.slot_count * size)
        for slot, race in enumerate(races, start=1):
            with self.subTest(slot=slot, race=race):
                self.assertEqual(written[(slot - 1) * size:slot * size], documented[race])


def gzip_form(path):
    """(best compression, no name or time stamp, the decompressed bytes) of a gzip file."""
    with open(path, "rb") as f:
        data = f.read()
    flags, mtime, extra = data[3], struct.unpack("<I", data[4:8])[0], data[8]
    return extra == 2, not flags & 0x08 and mtime == 0, gzip.decompress(data)


class Installation(unittest.TestCase):
    def test_install_lays_out_the_programs_pages_and_documents(self):
        prefix = scratch("prefix")
        result = subprocess.run([cache_value("CMAKE_COMMAND"), "--install", BUILD, "--prefix", prefix],
                                capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))), sorted(PROGRAMS))
        pages = os.path.join(prefix, "share", "man", "man1")
        self.assertEqual(sorted(os.listdir(pages)), sorted(p + ".1.gz" for p in PROGRAMS))
        docs = os.path.join(prefix, "share", "doc", "hosttools")
        self.assertEqual(sorted(os.listdir(docs)), ["changelog.gz", "copyright"])
        for program in PROGRAMS:
            with self.subTest(program=program):
                mode = os.stat(os.path.join(prefix, "bin", program)).st_mode
                self.assertTrue(stat.S_ISREG(mode) and mode & stat.S_IXUSR)
                self.assertEqual(gzip_form(os.path.join(pages, program + ".1.gz")),
                                 (True, True, page_source(program).encode()))

    def test_debian_package_carries_programs_pages_licence_and_change_list(self):
        cpack = cache_value("CMAKE_CPACK_COMMAND")
        if not shutil.which("dpkg-deb") or not cpack:
            self.skipTest("dpkg-deb or cpack is not installed, so no Debian package can be made")
        out = scratch("package")
        result = subprocess.run([cpack, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB",
                                 "-B", out], capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        deb = os.path.join(out, debs[0])

        def field(name):
            return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, check=True,
                                  timeout=60).stdout.decode().strip()

        version = cache_value("CMAKE_PROJECT_VERSION")
        self.assertEqual(field("Package"), "hosttools")
        self.assertEqual(field("Section"), "utils")
        self.assertEqual(field("Version"), version)
        self.assertTrue(field("Maintainer"))
        self.assertRegex(field("Depends"), r"\blib(ncurses|ncursesw|tinfo)6\b")
        description = field("Description")
        for program in PROGRAMS:
            self.assertRegex(description, rf"(?m)^ +\* {program}\b")
        self.assertIn('" SPECIAL!! "', description)
        self.assertNotIn("blank", description)

        root = os.path.join(out, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], capture_output=True, check=True, timeout=60)
        files = sorted(os.path.relpath(os.path.join(d, name), root)
                       for d, _, names in os.walk(root) for name in names)
        self.assertEqual(files, sorted([f"usr/bin/{p}" for p in PROGRAMS] +
                                       [f"usr/share/man/man1/{p}.1.gz" for p in PROGRAMS] +
                                       [f"usr/share/bash-completion/completions/{p}" for p in PROGRAMS] +
                                       ["usr/share/doc/hosttools/changelog.gz",
                                        "usr/share/doc/hosttools/copyright"]))
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertEqual(gzip_form(os.path.join(root, "usr/share/man/man1", program + ".1.gz")),
                                 (True, True, page_source(program).encode()))
                sections = subprocess.run(["readelf", "-S", "-W", os.path.join(root, "usr/bin", program)],
                                          capture_output=True, check=True, timeout=60).stdout.decode()
                self.assertNotIn(".debug_info", sections, "the packaged program is not stripped")
                self.assertNotIn(".symtab", sections, "the packaged program is not stripped")
                self.assertNotIn(".comment", sections, "the packaged program keeps the compiler's notes")

        # The change list is debian/changelog as it is, its latest entry the package's version.
        best, plain_header, changelog = gzip_form(os.path.join(root, "usr/share/doc/hosttools/changelog.gz"))
        self.assertTrue(best and plain_header)
        with open(os.path.join(SOURCE, "debian", "changelog"), "rb") as source:
            self.assertEqual(changelog, source.read())
        self.assertTrue(changelog.startswith(f"hosttools ({version}) ".encode()), changelog[:80])

        # The copyright file is in Debian's machine-readable form and carries LICENSE's terms word for word.
        with open(os.path.join(root, "usr/share/doc/hosttools/copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as f:
            licence = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nFiles: *\nCopyright: 2026 hosttools developers\nLicense: Expat\n", copyright_text)
        terms = licence.split("hosttools developers\n\n", 1)[1].split()
        stanza = copyright_text.split("\n\nLicense: Expat\n", 1)[1]
        self.assertEqual([w for w in stanza.split() if w != "."], terms)


if __name__ == "__main__":
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    skip_status.main(argv=ARGS.rest)
