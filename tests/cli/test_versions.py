#!/usr/bin/env python3
"""Slabsift over every LAS version and point format: one run a version and format, plain, with
extra bytes, and (1.3, 1.4) with the records that follow the points (the waveform data packet
record, EVLRs). Each output must be the input's header and VLRs, the kept records byte for
byte, then what followed the points whole, with the header's counts (in 1.4 the 64-bit count and
15 by return, and the legacy fields by the standard's rule), bounds and positions made true of
it. Byte 14 takes the values 0, 7, 8, 15 and 0x21 in the kept records: return numbers 0, 7, 0,
7, 1 where it has three bits (formats 0 to 5), 0, 7, 8, 15, 1 where it has four.

Each run's whole console is compared with its file in tests/cli/expected/versions/ (see
slabsift_cli).

Usage: test_versions.py --slabsift PATH --maintainer M --organisation O --address A [-k NAME]
                        [--set-exact-output]
"""
import struct
import sys

from slabsift_cli import ABSENT, Case, options, run_table, subset
from lasfix import LasFile, RECORD_LENGTH, asc_grid, evlr, las_file, las_record

opts = options()
NAN = float("nan")

# The terrain of test_run.py: 3 rows of 4 cells of 10 units from (1000, 2000), listed north first.
NORTH_TO_SOUTH = [[300, 301, 302, -9999],
                  [200, 201, NAN, 203],
                  [100, 101, 102, 103]]
CELL = NORTH_TO_SOUTH[::-1]
DEM = {"dem.asc": asc_grid(NORTH_TO_SOUTH, xll=1000, yll=2000, cell=10)}
ARGS = ["dem.asc", "in.las", "out.las", "-1.5", "30"]
LAST_FORMAT = {0: 3, 1: 3, 2: 3, 3: 5, 4: 10}


def at(fmt, col, row, dz, byte14, reclen, k):
    """A record in cell (col, row) whose z is the cell's value plus dz; its extra bytes hold k."""
    cell = CELL[row][col] if 0 <= row < 3 and 0 <= col < 4 else 0
    base = 0 if cell != cell or cell == -9999 else cell
    extra = bytes((k + j) & 0xFF for j in range(reclen - RECORD_LENGTH[fmt]))
    return las_record(fmt, round((col + 0.5) * 40), round((row + 0.5) * 40), round((base + dz) * 4),
                      bitfield=byte14, gps=1000.5 + k, rgb=(row, col, k), reclen=reclen, extra=extra,
                      flags=0x3F, classification=200, nir=77, wave=(1, 8 * k, 8))


def records(fmt, reclen):
    return [
        at(fmt, 0, 0, 1, 0x00, reclen, 0),        # kept, return 0
        at(fmt, 1, 2, 29.75, 0x07, reclen, 1),    # kept, return 7
        at(fmt, 1, 0, 50, 0x01, reclen, 2),       # above the band
        at(fmt, 3, 2, 0, 0x01, reclen, 3),        # no-data cell
        at(fmt, 4, 0, 0, 0x01, reclen, 4),        # east of the grid
        at(fmt, 2, 2, -1.5, 0x08, reclen, 5),     # kept, return 8 (0 in three bits)
        at(fmt, 0, 0, 2, 0x0F, reclen, 6),        # kept, return 15 (7 in three bits)
        at(fmt, 1, 1, 0.5, 0x21, reclen, 7),      # kept, return 1
    ]


KEPT = [0, 1, 5, 6, 7]
WAVEFORM = evlr(b"LASF_Spec", 65535, bytes(range(64)), b"waveform samples")
EVLR = evlr(b"lasfix", 7, b"an extended record's data " * 3, b"after the waveform")


def las_of(minor, fmt, extra, after, header_size=None):
    """The input, and the positions its header states for what follows the points. A
    header_size above the version's makes the VLR bytes' first ones extra header bytes."""
    reclen = RECORD_LENGTH[fmt] + extra
    recs = records(fmt, reclen)
    header_bytes = {3: 235, 4: 375}.get(minor, 227)
    vlrs = b"VLR bytes, kept as they are"
    end = header_bytes + len(vlrs) + len(recs) * reclen
    positions = {}
    if after == "waveform":
        tail = WAVEFORM
        positions = {"waveform": end} if minor == 3 else {"waveform": end, "evlr": end, "nevlr": 1}
    elif after == "waveform and EVLR":
        tail = WAVEFORM + EVLR
        positions = {"waveform": end, "evlr": end, "nevlr": 2}
    elif after == "gap, then EVLR":
        tail = b"\x00" * 5 + EVLR
        positions = {"evlr": end + 5, "nevlr": 1}
    else:
        tail = b""
    return las_file(recs, fmt=fmt, vlrs=vlrs, nvlr=1, version=(1, minor), reclen=reclen,
                    scale=(0.25, 0.25, 0.25), origin=(1000.0, 2000.0, 0.0), after=tail,
                    header_size=header_size, **positions)


cases = []
for minor in range(5):
    for fmt in range(LAST_FORMAT[minor] + 1):
        afters = [None] + {3: ["waveform"], 4: ["waveform", "waveform and EVLR", "gap, then EVLR"]}.get(minor, [])
        for extra in (0, 3):
            for after in afters:
                data = las_of(minor, fmt, extra, after)
                name = f"LAS 1.{minor} format {fmt}" + (f", {extra} extra bytes" if extra else "") + \
                    (f", {after} after the points" if after else "")
                # 5 kept, 1 on no-data, 1 outside, 1 above the band
                cases.append(Case(name, ARGS, {**DEM, "in.las": data}, 0, subset(data, KEPT)))

# A HeaderSize above the version's: the bytes after the 375 of the 1.4 header are copied as
# they are, with the VLRs.
for minor, size in ((4, 390), (3, 240)):
    data = las_of(minor, 5, 0, "waveform", header_size=size)
    cases.append(Case(f"LAS 1.{minor} with a HeaderSize of {size}", ARGS, {**DEM, "in.las": data}, 0,
                      subset(data, KEPT)))

# The expectations above come from lasfix's own recomputation; a few of them as literal values,
# so that it cannot agree with a wrong run by a fault of its own. Three records of the format's
# length (extra bytes included) are dropped: what follows the points moves down by that much.
LITERAL = [
    # minor, format, extra, after: legacy count, legacy by return, 64-bit count and by return,
    # waveform and EVLR positions of the output
    (4, 6, 0, "waveform and EVLR", 0, [0] * 5, 5, [1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1], 552, 552),
    (4, 10, 3, "gap, then EVLR", 0, [0] * 5, 5, [1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1], 0, 757),
    (4, 3, 0, "waveform", 5, [1, 0, 0, 0, 0], 5, [1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0], 572, 572),
    (4, 5, 3, None, 5, [1, 0, 0, 0, 0], 5, [1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0], 0, 0),
    (3, 4, 3, "waveform", 5, [1, 0, 0, 0, 0], None, None, 562, None),
    (2, 3, 3, None, 5, [1, 0, 0, 0, 0], None, None, None, None),
]
literal_problems = []
for minor, fmt, extra, after, legacy, legacy_by, count, by15, wave, ev in LITERAL:
    out = LasFile(subset(las_of(minor, fmt, extra, after), KEPT))
    got = (out.legacy_count, out.legacy_by_return,
           out.count if minor == 4 else None, out.by_return if minor == 4 else None,
           out.waveform if minor >= 3 else None, out.evlr if minor == 4 else None)
    if got != (legacy, legacy_by, count, by15, wave, ev):
        literal_problems.append(f"1.{minor} format {fmt}: lasfix gives {got}")
    # The bounds of the kept records: X of columns 0 to 2, Y of rows 0 to 2, z 101 to 330.75.
    if (out.maxs, out.mins) != ([1025.0, 2025.0, 330.75], [1005.0, 2005.0, 101.0]):
        literal_problems.append(f"1.{minor} format {fmt}: bounds {out.maxs} {out.mins}")
for p in literal_problems:
    print("FAIL literal expectation: " + p)

# Versions and formats beyond what the standard defines are refused as before, with the numbers.
cases += [
    Case("LAS 1.5", ARGS, {**DEM, "in.las": las_of(4, 6, 0, None)[:25] + b"\x05" + las_of(4, 6, 0, None)[26:]}, 255,
         ABSENT),
    Case("format 6 in LAS 1.3", ARGS, {**DEM, "in.las": las_of(3, 5, 1, None)[:104] + b"\x06" +
                                       las_of(3, 5, 1, None)[105:]}, 255, ABSENT),
    Case("format 11 in LAS 1.4", ARGS, {**DEM, "in.las": las_of(4, 10, 0, None)[:104] + b"\x0b" +
                                        las_of(4, 10, 0, None)[105:]}, 255, ABSENT),
]

status = run_table(opts, cases, "versions")
sys.exit(1 if literal_problems else status)
