#!/usr/bin/env python3
"""make_corpus.py: writes the seed inputs of the fuzz targets into tools/fuzz/corpus/<target>/.

Each seed is a small input in the layout its target reads (see the comment at the top of each *_fuzz.cc):
the label patcher's seeds place labels at and around the ends of the scanned range, the picture installer's
seeds name usual and unusual record numbers, and the number seeds are the values at the edges of the two
number forms. The output is the same on every run, so the committed corpus can be rewritten at will:

    python3 tools/fuzz/make_corpus.py [--out DIR]
"""
import argparse
import math
import os
import shutil
import struct

LABELS = [
    b"EXPLORATION", b"SUPER REFIT", b"Hssssss!", b"SUPER SPY", b"PILLAGE PLANET!", b"ROB SHIP",
    b"REPAIR SELF", b"LAY WEB MINES", b"DARK SENSE", b"BUILD FIGHTERS", b"REBEL GROUND ATTACK",
]

# --- label patcher: header (mode, start, extra, filler) and payload -------------------------------------

OPS_BASE = 249940  # 0-based offset that a start value of 0 stands for


def ops_seed(position, payload, repeat=False, end_with_region=False, extra=0, filler=b" "):
    """A payload whose first byte lands at 1-based `position` of PLANETS.EXE."""
    start = position - 1 - OPS_BASE
    assert 0 <= start < 10120
    mode = (1 if repeat else 0) | (2 if end_with_region else 0)
    return bytes([mode]) + struct.pack("<H", start) + bytes([extra]) + filler + payload


def ops_seeds():
    seeds = {}
    for i, label in enumerate(LABELS):
        seeds[f"label{i + 1:02d}-at-first-start"] = ops_seed(250000, label)
    seeds["exploration-before-range"] = ops_seed(249999, b"EXPLORATION")
    seeds["exploration-at-last-start"] = ops_seed(259981, b"EXPLORATION")
    seeds["exploration-past-last-start"] = ops_seed(259982, b"EXPLORATION")
    seeds["label-ends-the-file"] = ops_seed(259981, b"REBEL GROUND ATTACK", end_with_region=True)
    seeds["label-cut-by-the-end"] = ops_seed(259990, b"LAY WEB MINES", end_with_region=True)
    seeds["dark-sense-overlaps-exploration"] = ops_seed(255000, b"DARK SENS" + b"EXPLORATION")
    seeds["build-fighters-twice-rows"] = ops_seed(255000, b"BUILD FIGHTERS")
    seeds["adjacent-labels"] = ops_seed(256000, b"ROB SHIPSUPER SPYHssssss!")
    seeds["other-case-and-counts"] = ops_seed(252000, b"exploration Hsssss! Hssssssss! Super Spy", filler=b"x")
    seeds["all-labels-tiled"] = ops_seed(249941, b" ".join(LABELS) + b" ", repeat=True, extra=60)
    seeds["all-labels-tiled-no-gap"] = ops_seed(249950, b"".join(LABELS), repeat=True, extra=31)
    seeds["replacements-tiled"] = ops_seed(
        249941, b" SPECIAL!! " + b"-" * 19 + b"XPLORATION", repeat=True, extra=40)
    seeds["file-below-range"] = ops_seed(249941, b"", end_with_region=True)
    seeds["zero-filler"] = ops_seed(257000, b"SUPER REFIT\0REPAIR SELF", filler=b"\0")
    seeds["label-filler"] = ops_seed(250000, b"E", filler=b"E")
    return seeds


# --- picture installer: header, assignment, slot record table, resource bytes ----------------------------

FULL_LIBRARY = 99 + 22 * 5537


def pic_seed(table, assignment=None, resource_records=22, library_length=None, has_resource=True,
             has_library=True, resource_head=b""):
    flags = (1 if assignment is not None else 0) | (2 if has_resource else 0) | (4 if has_library else 0)
    if library_length is not None:
        flags |= 8
    assignment = assignment or b""
    head = bytes([flags, len(assignment)]) + struct.pack("<I", library_length or 0)[:3]
    head += struct.pack("<H", resource_records * 5537 // 3)
    table_bytes = b"".join(struct.pack("<ii", a, b) for a, b in table)
    return head + assignment + table_bytes + resource_head


def paired(changes=None):
    t = [(2 * s - 1, 2 * s) for s in range(1, 12)]
    for slot, pair in (changes or {}).items():
        t[slot - 1] = pair
    return t


def races(*values):
    return b"".join(struct.pack("<h", v) for v in values)


def pic_seeds():
    return {
        "default-assignment": pic_seed(paired()),
        "races-without-a-race": pic_seed(paired(), races(4, 0, 11, -1, 12, 1, 0, 0, 0, 0, 2)),
        "same-race-twice": pic_seed(paired(), races(3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3)),
        "short-assignment": pic_seed(paired(), races(5, 4, 3) + b"\x02"),
        "long-assignment": pic_seed(paired(), races(*range(11, 0, -1)) + b"more bytes"),
        "empty-assignment": pic_seed(paired(), b""),
        "shared-records": pic_seed(paired({2: (1, 2), 3: (4, 4), 5: (9, 1)})),
        "records-far-out": pic_seed(paired({1: (387843, 387842), 11: (100000, 30)}), resource_records=2),
        "record-past-position-range": pic_seed(paired({4: (7, 387844)})),
        "record-zero": pic_seed(paired({6: (0, 12)})),
        "second-record-negative": pic_seed(paired({3: (5, -1)})),
        "record-lowest-negative": pic_seed(paired({1: (-387841, 2)})),
        "record-most-negative": pic_seed(paired({1: (-2147483648, 2)})),
        "library-one-byte-short": pic_seed(paired(), library_length=FULL_LIBRARY - 1),
        "library-empty": pic_seed(paired(), library_length=0),
        "library-table-cut": pic_seed(paired(), library_length=45),
        "library-cut-in-pictures": pic_seed(paired(), library_length=60000),
        "resource-empty": pic_seed(paired(), resource_records=0),
        "resource-head-bytes": pic_seed(paired(), resource_records=3, resource_head=b"\xff" * 64),
        "no-resource-file": pic_seed(paired(), has_resource=False),
        "no-library": pic_seed(paired(), has_library=False),
        "no-files": pic_seed(paired(), has_resource=False, has_library=False),
    }


# --- number texts: kind byte and value bytes ------------------------------------------------------------

FLT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]


def num_seeds():
    seeds = {}
    doubles = [0.0, -0.0, 7, -12, 2.5, -2.5, 32767.5, -32768.5, 40000, math.nan, math.inf, -math.inf,
               11, 1234567, 12345678, 0.5, 0.0001, 1e-8, -2.25, 9999999.5, 1234567.5, 1e-7, 1.5e-7,
               1e38, 1e39, FLT_MAX, 1e-45, 1e-50, 1.0 / 3.0, 123.456]
    for i, v in enumerate(doubles):
        for kind in (0, 1):
            seeds[f"double{i:02d}-{'int16' if kind == 0 else 'single'}"] = bytes([kind]) + struct.pack("<d", v)
    floats = [b"\x01\x00\x00\x00", b"\xff\xff\x7f\x00", b"\x00\x00\x80\x00", b"\xff\xff\x7f\x7f",
              b"\x00\x00\x80\x7f", b"\x00\x00\xc0\x7f", struct.pack("<f", 9999999.0), struct.pack("<f", 0.1)]
    for i, b in enumerate(floats):
        seeds[f"float{i:02d}"] = bytes([2]) + b
        seeds[f"float{i:02d}-line-end"] = bytes([2 | 4]) + b
    for v in (-32768, -1, 0, 1, 10, 32767):
        seeds[f"int16-{v}"] = bytes([3]) + struct.pack("<h", v)
    return seeds


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "corpus"))
    args = parser.parse_args()
    for target, seeds in (("opslabel", ops_seeds()), ("picmove", pic_seeds()), ("number_text", num_seeds())):
        folder = os.path.join(args.out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in sorted(seeds.items()):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        print(f"{folder}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
