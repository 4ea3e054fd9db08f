#!/usr/bin/env python3
"""Slabsift on the real LAS 1.3 and 1.4 files in ../shared/data (and the files with extra bytes),
each over a terrain laid under its own points, read in place.

For each file a 3 x 4 grid of flat cells is laid over the western three quarters of its points
(one cell no-data), with a band from the median elevation to above the highest, so that a run
keeps some points, drops others, and finds points over no-data and outside the grid. The output
is checked against what this test's own reader (lasfix, at the standard's offsets) makes of the
input: the kept records byte for byte and in order, the header and VLRs copied, the counts
(legacy and extended) and bounds true of the kept records, and what followed the points (the
waveform data packet record, EVLRs) after them whole, with the header's positions moved to
where it now is. The table below gives each file's facts and outcome as literal values, and the
console's counts must be those. Each run's whole console is compared with its file in
tests/cli/expected/las14_data/ (see slabsift_cli).

Exit status 77 (skipped) when the folder is absent; 0 when refreshing with --set-exact-output.
"""
import hashlib
import os
import struct
import subprocess
import tempfile

from slabsift_cli import Consoles, counts_problems, finish, options, select, skip_without_data, terrain
from lasfix import LasFile, asc_grid, subset

opts = options()
skip_without_data(opts)
TOOL = os.path.abspath(opts.slabsift)

# file: version, format, record length, points, bytes after the points, and the run's outcome
# (kept, on no-data, outside); then the output's legacy count and its 64-bit count (None before
# 1.4).
TABLE = [
    ("las/simple_v13.las", (1, 3), 4, 57, 999, 160, (75, 423, 186), 75, None),
    ("las/vegetation_v13.las", (1, 3), 1, 28, 10683, 0, (4027, 1601, 0), 4027, None),
    ("las/test_v14.las", (1, 4), 6, 30, 1000, 0, (54, 106, 497), 0, 54),
    ("las14/pdal_v13_f1.las", (1, 3), 1, 28, 30000, 0, (7174, 3431, 7726), 7174, None),
    ("las14/pdal_v14_f3.las", (1, 4), 3, 34, 30000, 0, (7174, 3431, 7726), 7174, 7174),
    ("laz/1.2-with-color.copc.decoded.las", (1, 4), 7, 36, 1065, 0, (480, 84, 0), 0, 480),
    ("laz/pdal_v14_f6.decoded.las", (1, 4), 6, 30, 30000, 0, (7866, 3722, 7288), 0, 7866),
    ("laz/pdal_v14_f6_extra.decoded.las", (1, 4), 6, 34, 30000, 0, (7866, 3722, 7288), 0, 7866),
    ("laz/pdal_v14_f7.decoded.las", (1, 4), 7, 36, 30000, 0, (7866, 3722, 7288), 0, 7866),
    ("laz/pdal_v14_f8.decoded.las", (1, 4), 8, 38, 30000, 0, (7866, 3722, 7288), 0, 7866),
    ("laz/pdal_v12_f3_extra.decoded.las", (1, 2), 3, 38, 30000, 0, (7174, 3431, 7726), 7174, None),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


consoles = Consoles(opts, "las14_data")
problems = []
for name, version, fmt, reclen, n, after, outcome, legacy, count64 in TABLE:
    path = os.path.join(opts.data, name)
    data = read(path)
    digest = hashlib.sha256(data).hexdigest()
    las = LasFile(data)
    facts = ((data[24], data[25]), las.format, las.reclen, len(las.records), len(las.tail))
    if facts != (version, fmt, reclen, n, after):
        problems.append(f"{name}: version, format, length, points, bytes after them {facts}")
        continue
    xll, yll, cell, grid, low, high = terrain(las)
    kept, nodata, outside = select(las, xll, yll, cell, grid, low, high)
    if (len(kept), nodata, outside) != outcome:
        problems.append(f"{name}: this test's selection gives {(len(kept), nodata, outside)}, "
                        f"the table {outcome}")
    with tempfile.TemporaryDirectory(prefix="slabsift-las14-") as folder:
        with open(os.path.join(folder, "dem.asc"), "wb") as f:
            f.write(asc_grid(grid, xll=xll, yll=yll, cell=cell))
        r = subprocess.run([TOOL, "dem.asc", path, "out.las", low, high], cwd=folder,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        problems += [f"{name}: {p}" for p in consoles.check(name, r.stdout)]
        if r.returncode != 0 or r.stderr:
            problems.append(f"{name}: exit status {r.returncode}, stderr {r.stderr[:300]!r}, "
                            f"stdout ends {r.stdout[-300:]!r}")
            continue
        problems += [f"{name}: {p}" for p in counts_problems(r.stdout, n, outcome)]
        got = read(os.path.join(folder, "out.las"))
    want = subset(data, kept)
    if got != want:
        k = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        problems.append(f"{name}: the output differs from byte {k} ({len(got)} bytes, expected {len(want)})")
    out = LasFile(got)
    if (out.legacy_count, out.count if version[1] == 4 else None) != (legacy, count64):
        problems.append(f"{name}: counts {out.legacy_count} and {out.count}, the table {legacy}, {count64}")
    if version[1] >= 3 and las.waveform and out.waveform != las.waveform - (n - len(kept)) * reclen:
        problems.append(f"{name}: the waveform record is stated at {out.waveform}")
    if out.tail != las.tail or (las.waveform and got[out.waveform:out.waveform + 60] != data[las.waveform:las.waveform + 60]):
        problems.append(f"{name}: what follows the points is not the input's")
    if read(path) != data or hashlib.sha256(read(path)).hexdigest() != digest:
        problems.append(f"{name} was changed")
    print(("FAIL " if any(p.startswith(name) for p in problems) else "ok   ") + name)

finish(consoles, problems, f"{len(TABLE)} files")
