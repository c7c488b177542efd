#!/usr/bin/env python3
"""make_corpus.py: writes the seed inputs of the fuzz targets into tools/fuzz/corpus/<target>/.

Each seed is a small input in the layout its target reads (see the comment at the top of each *_fuzz.cc):
the label patcher's seeds place labels at and around the ends of the scanned range, the picture installer's
seeds name usual and unusual record numbers, and the number seeds are the values at the edges of the two
number forms. The labels, sizes and positions come from print_facts in --bin (default build/bin). The
output is the same on every run, so the committed corpus can be rewritten at will:

    python3 tools/fuzz/make_corpus.py [--bin DIR] [--out DIR]
"""
import argparse
import math
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
import facts  # noqa: E402
import harness_args  # noqa: E402
import little_endian as le  # noqa: E402

# --- label patcher: header (mode, start, extra, filler) and payload -------------------------------------

OPS_BASE = 249940  # 0-based offset that a start value of 0 stands for, in opslabel_fuzz.cc's layout


def ops_seed(position, payload, repeat=False, end_with_region=False, extra=0, filler=b" "):
    """A payload whose first byte lands at 1-based `position` of the client file."""
    start = position - 1 - OPS_BASE
    assert 0 <= start < 10120
    mode = (1 if repeat else 0) | (2 if end_with_region else 0)
    return bytes([mode]) + le.u16(start) + bytes([extra]) + filler + payload


def ops_seeds(f):
    ops = f.opslabel
    rows = [(facts.raw(row.label), facts.raw(row.replacement)) for row in ops.label_table]
    labels = list(dict.fromkeys(label for label, _ in rows))  # each label once, in table order
    replacement = dict(rows)
    exploration, super_refit, hssss, super_spy, _, rob_ship, repair_self, lay_web_mines, dark_sense, \
        build_fighters, rebel_ground_attack = labels
    first_start = ops.scan_first_position
    last_start = ops.scan_last_position - ops.scan_window_size + 1  # the last start the window holds
    seeds = {}
    for i, label in enumerate(labels):
        seeds[f"label{i + 1:02d}-at-first-start"] = ops_seed(first_start, label)
    seeds["exploration-before-range"] = ops_seed(first_start - 1, exploration)
    seeds["exploration-at-last-start"] = ops_seed(last_start, exploration)
    seeds["exploration-past-last-start"] = ops_seed(last_start + 1, exploration)
    seeds["label-ends-the-file"] = ops_seed(last_start, rebel_ground_attack, end_with_region=True)
    seeds["label-cut-by-the-end"] = ops_seed(ops.scan_last_position - 10, lay_web_mines, end_with_region=True)
    seeds["dark-sense-overlaps-exploration"] = ops_seed(255000, dark_sense[:-1] + exploration)
    seeds["build-fighters-twice-rows"] = ops_seed(255000, build_fighters)
    seeds["adjacent-labels"] = ops_seed(256000, rob_ship + super_spy + hssss)
    # Near misses: another case, a letter too few, two too many.
    seeds["other-case-and-counts"] = ops_seed(
        252000, b" ".join([exploration.lower(), hssss[:-2] + b"!", hssss[:-1] + b"ss!", super_spy.title()]),
        filler=b"x")
    seeds["all-labels-tiled"] = ops_seed(OPS_BASE + 1, b" ".join(labels) + b" ", repeat=True, extra=60)
    seeds["all-labels-tiled-no-gap"] = ops_seed(249950, b"".join(labels), repeat=True, extra=31)
    seeds["replacements-tiled"] = ops_seed(
        OPS_BASE + 1, replacement[exploration] + replacement[rebel_ground_attack] + exploration[1:], repeat=True,
        extra=40)
    seeds["file-below-range"] = ops_seed(OPS_BASE + 1, b"", end_with_region=True)
    seeds["zero-filler"] = ops_seed(257000, super_refit + b"\0" + repair_self, filler=b"\0")
    seeds["label-filler"] = ops_seed(first_start, b"E", filler=b"E")
    return seeds


# --- picture installer: header, assignment, slot record table, resource bytes ----------------------------

def pic_seed(f, table, assignment=None, resource_records=None, library_length=None, has_resource=True,
             has_library=True, resource_head=b""):
    """A seed of picmove_fuzz.cc's layout; the resource file holds two records per slot unless told."""
    record = f.picmove.record_size
    if resource_records is None:
        resource_records = 2 * f.common.slot_count
    flags = (1 if assignment is not None else 0) | (2 if has_resource else 0) | (4 if has_library else 0)
    if library_length is not None:
        flags |= 8
    assignment = assignment or b""
    head = bytes([flags, len(assignment)]) + le.u32(library_length or 0)[:3]
    head += le.u16(resource_records * record // 3)
    table_bytes = b"".join(le.i32(a, b) for a, b in table)
    return head + assignment + table_bytes + resource_head


def paired(f, changes=None):
    """The slot record table that sends slot s to records 2s - 1 and 2s, with `changes` by slot."""
    t = [(2 * s - 1, 2 * s) for s in range(1, f.common.slot_count + 1)]
    for slot, pair in (changes or {}).items():
        t[slot - 1] = pair
    return t


def races(*values):
    return le.i16(*values)


def pic_seeds(f):
    pic = f.picmove
    highest, lowest = pic.highest_record_number, pic.lowest_record_number
    # A library holding the table and both pictures of every race, in whole records.
    full_library = pic.library_pictures_start - 1 + 2 * f.common.race_count * pic.record_size

    def seed(assignment=None, changes=None, **kw):
        return pic_seed(f, paired(f, changes), assignment, **kw)

    slots = f.common.slot_count
    return {
        "default-assignment": seed(),
        "races-without-a-race": seed(races(4, 0, 11, -1, 12, 1, 0, 0, 0, 0, 2)),
        "same-race-twice": seed(races(*[3] * slots)),
        "short-assignment": seed(races(5, 4, 3) + b"\x02"),
        "long-assignment": seed(races(*range(slots, 0, -1)) + b"more bytes"),
        "empty-assignment": seed(b""),
        "shared-records": seed(changes={2: (1, 2), 3: (4, 4), 5: (9, 1)}),
        "records-far-out": seed(changes={1: (highest, highest - 1), slots: (100000, 30)}, resource_records=2),
        "record-past-position-range": seed(changes={4: (7, highest + 1)}),
        "record-zero": seed(changes={6: (0, 12)}),
        "second-record-negative": seed(changes={3: (5, -1)}),
        "record-lowest-negative": seed(changes={1: (lowest, 2)}),
        "record-most-negative": seed(changes={1: (-2**31, 2)}),
        "library-one-byte-short": seed(library_length=full_library - 1),
        "library-empty": seed(library_length=0),
        "library-table-cut": seed(library_length=45),
        "library-cut-in-pictures": seed(library_length=60000),
        "resource-empty": seed(resource_records=0),
        "resource-head-bytes": seed(resource_records=3, resource_head=b"\xff" * 64),
        "no-resource-file": seed(has_resource=False),
        "no-library": seed(has_library=False),
        "no-files": seed(has_resource=False, has_library=False),
    }


# --- number texts: kind byte and value bytes ------------------------------------------------------------

FLT_MAX = le.read_f32(b"\xff\xff\x7f\x7f", 1)[0]


def num_seeds():
    seeds = {}
    doubles = [0.0, -0.0, 7, -12, 2.5, -2.5, 32767.5, -32768.5, 40000, math.nan, math.inf, -math.inf,
               11, 1234567, 12345678, 0.5, 0.0001, 1e-8, -2.25, 9999999.5, 1234567.5, 1e-7, 1.5e-7,
               1e38, 1e39, FLT_MAX, 1e-45, 1e-50, 1.0 / 3.0, 123.456]
    for i, v in enumerate(doubles):
        for kind in (0, 1):
            seeds[f"double{i:02d}-{'int16' if kind == 0 else 'single'}"] = bytes([kind]) + le.f64(v)
    floats = [b"\x01\x00\x00\x00", b"\xff\xff\x7f\x00", b"\x00\x00\x80\x00", b"\xff\xff\x7f\x7f",
              b"\x00\x00\x80\x7f", b"\x00\x00\xc0\x7f", le.f32(9999999.0), le.f32(0.1)]
    for i, b in enumerate(floats):
        seeds[f"float{i:02d}"] = bytes([2]) + b
        seeds[f"float{i:02d}-line-end"] = bytes([2 | 4]) + b
    for v in (-32768, -1, 0, 1, 10, 32767):
        seeds[f"int16-{v}"] = bytes([3]) + le.i16(v)
    return seeds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    harness_args.add_bin(parser)
    parser.add_argument("--out", default=os.path.join(HERE, "corpus"))
    args = parser.parse_args()
    f = facts.load(args.bin)
    for target, seeds in (("opslabel", ops_seeds(f)), ("picmove", pic_seeds(f)), ("number_text", num_seeds())):
        folder = os.path.join(args.out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in sorted(seeds.items()):
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
        print(f"{folder}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
