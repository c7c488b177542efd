#!/usr/bin/env python3
"""check_layers.py: the includes of the first-party sources point only down the layers; prints each one that
points up, or across into another program, and exits 1 when there is any.

    tools/check_layers.py [TOP]      # TOP: the top of the tree (default: this script's tree)

The layers of common/, from the bottom: the system's error, the operating system and byte-addressed files,
the console model, the terminal, the full-screen presenter, the program frame. Each program sits on top of
them, and its own units are layered too (hullmix: the hull lists, the editor's state, the screen, the entry
field, the key loop, main). A unit may include its own layer and those below; a test may also include the
test helpers of common/testing, which may use every layer of common/. tools/ and tests/ stand outside and
may include anything.
"""
import os
import re
import sys

COMMON_LAYERS = ["1_error", "2_files", "3_console", "4_terminal", "5_presenter", "6_frame"]
PROGRAMS = ("hullmix", "picmove", "opslabel")
# The units of each program from the bottom; a unit is a header with its source, named by its stem.
PROGRAM_UNITS = {
    "hullmix": ["hulls", "state", "screen", "entry", "editor", "main"],
    "picmove": ["library", "picmove", "main"],
    "opslabel": ["opslabel", "main"],
}
GENERATED = {"version.h": ("common", "6_frame")}  # written by the build beside its layer
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def place(path):
    """(area, layer, is_test) of a repository path: area "common", a program's name, or None outside."""
    parts = path.split("/")
    name = parts[-1]
    is_test = name.endswith("_test.cc") or name.startswith("test_") or "_test_support" in name
    if parts[0] == "common" and len(parts) == 3:
        if parts[1] == "testing":
            return "common", "testing", True
        return "common", parts[1], is_test
    if parts[0] in PROGRAMS and len(parts) == 2:
        return parts[0], name.rsplit(".", 1)[0], is_test
    return None, None, False


def rank(area, layer):
    if area == "common":
        return len(COMMON_LAYERS) if layer == "testing" else COMMON_LAYERS.index(layer)
    units = PROGRAM_UNITS[area]
    return units.index(layer) if layer in units else None


def sources(top):
    for area in ("common",) + PROGRAMS:
        for d, _, names in os.walk(os.path.join(top, area)):
            for name in names:
                if name.endswith((".h", ".cc", ".h.in")):
                    yield os.path.relpath(os.path.join(d, name), top).replace(os.sep, "/")


def violations(top):
    headers = dict(GENERATED)
    for path in sources(top):
        if path.endswith(".h"):
            area, layer, _ = place(path)
            headers[path.rsplit("/", 1)[-1]] = (area, layer)
    found = []
    for path in sorted(sources(top)):
        area, layer, is_test = place(path)
        if area is None:
            continue
        with open(os.path.join(top, path), encoding="utf-8") as f:
            text = f.read()
        for header in INCLUDE.findall(text):
            if header not in headers:
                continue  # a system header, or one the test harness provides
            h_area, h_layer = headers[header]
            why = None
            if h_area == "common" and h_layer == "testing":
                if not is_test:
                    why = "the test helpers, from product code"
            elif h_area == "common":
                if area == "common" and not is_test and rank("common", h_layer) > rank("common", layer):
                    why = "a layer above (%s over %s)" % (h_layer, layer)
                if area == "common" and is_test and layer != "testing" and \
                        rank("common", h_layer) > rank("common", layer):
                    why = "a layer above (%s over %s)" % (h_layer, layer)
            elif h_area != area:
                why = "another program (%s)" % h_area
            elif not is_test:
                mine, theirs = rank(area, layer), rank(area, h_layer)
                if mine is None or theirs is None:
                    why = "a unit missing from the list of %s's layers in tools/check_layers.py" % area
                elif theirs > mine:
                    why = "a unit above (%s over %s)" % (h_layer, layer)
            if why:
                found.append("%s includes %s: %s" % (path, header, why))
    return found


def main(argv):
    top = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = violations(top)
    for line in found:
        print("check_layers.py: " + line, file=sys.stderr)
    if not found:
        print("check_layers.py: every include points down")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
