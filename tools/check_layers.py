#!/usr/bin/env python3
"""check_layers.py: what the build's include roots cannot see about the includes of the first-party sources;
prints each include that breaks a rule, and exits 1 when there is any.

    tools/check_layers.py [TOP]      # TOP: the top of the tree (default: this script's tree)

The build gives every part one include directory that holds only the parts it may see (cmake/hosttools.cmake,
the graph in common/CMakeLists.txt), so an include that points up a layer of common/, or across into a part
not linked, does not compile. Two things lie outside its sight, and are checked here:

- every include of a header of the tree is rooted ("files/binfile.h", "hullmix/editor.h"): a bare name or a
  relative path would be found beside the including file, past the include roots;
- a program's units reach the terminal only through the frame: the frame and the screen presenter are the
  terminal's users, and a program that includes a terminal/ header has gone round them;
- inside a program its units are layered too (hullmix: the hull lists, the editor's state, the save, the
  queries of scripts, the edits of scripts, the screen, the entry field, the key loop, main): a unit includes
  only its own header and those of units below it. A program's tests and test helpers stand above all of its
  units.
"""
import os
import re
import sys

# The units of each program from the bottom; a unit is a header with its source, named by its stem.
PROGRAM_UNITS = {
    "hullmix": ["hulls", "state", "save", "queries", "set", "screen", "entry", "editor", "main"],
    "picmove": ["library", "picmove", "main"],
    "opslabel": ["opslabel", "main"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def is_test(name):
    return name.endswith("_test.cc") or name.startswith("test_") or "_test_support" in name


def sources(top):
    for area in ("common",) + tuple(PROGRAM_UNITS) + ("tools", "tests"):
        for d, _, names in os.walk(os.path.join(top, area)):
            for name in names:
                if name.endswith((".h", ".cc", ".h.in")):
                    yield os.path.relpath(os.path.join(d, name), top).replace(os.sep, "/")


def headers_of(top):
    """Every header of a part: its file name -> its rooted names, as a hint ("binfile.h" -> "files/binfile.h";
    two parts may each have a header of one name: "a.h" -> "files/a.h or game/a.h"), and the set of every
    rooted name."""
    rooted = {"frame/version.h"}  # written by the build for the frame
    for path in sources(top):
        parts = path.split("/")
        if not path.endswith(".h"):
            continue
        if parts[0] == "common" and len(parts) == 3:
            rooted.add(parts[1] + "/" + parts[2])
        elif parts[0] in PROGRAM_UNITS and len(parts) == 2:
            rooted.add(path)
    hints = {}
    for name in sorted(rooted):
        base = name.rsplit("/", 1)[-1]
        hints[base] = hints[base] + " or " + name if base in hints else name
    return hints, rooted


def violations(top):
    headers, rooted = headers_of(top)
    found = []
    for path in sorted(sources(top)):
        parts = path.split("/")
        with open(os.path.join(top, path), encoding="utf-8") as f:
            text = f.read()
        for header in INCLUDE.findall(text):
            base = header.rsplit("/", 1)[-1]
            why = None
            if ".." in header.split("/") or header.startswith("./"):
                why = "a relative path: name it from its root (%s)" % headers.get(base, "part/" + base)
            elif header not in rooted and base in headers and header != base:
                why = "no header of the tree is named so (%s?)" % headers[base]
            elif header == base and base in headers:
                why = "a bare name: name it from its root (%s)" % headers[base]
            elif parts[0] in PROGRAM_UNITS and len(parts) == 2 and header.startswith("terminal/"):
                why = None if is_test(parts[1]) else "the terminal, past the frame"
            elif parts[0] in PROGRAM_UNITS and len(parts) == 2 and header.startswith(parts[0] + "/"):
                why = unit_order(parts[0], parts[1], base)
            if why:
                found.append("%s includes %s: %s" % (path, header, why))
    return found


def unit_order(program, name, header):
    if is_test(name):
        return None
    units = PROGRAM_UNITS[program]
    mine, theirs = name.rsplit(".", 1)[0], header.rsplit(".", 1)[0]
    if mine not in units or (theirs not in units and not is_test(header)):
        return "a unit missing from the list of %s's units in tools/check_layers.py" % program
    if is_test(header):
        return "a test helper, from product code"
    if units.index(theirs) > units.index(mine):
        return "a unit above (%s over %s)" % (theirs, mine)
    return None


def main(argv):
    top = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = violations(top)
    for line in found:
        print("check_layers.py: " + line, file=sys.stderr)
    if not found:
        print("check_layers.py: every include is rooted, and each program's units point down, past the terminal")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
