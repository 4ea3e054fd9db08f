#!/usr/bin/env python3
"""lasgen's points lie inside its grid, on the edges too.

A point's Y is drawn as (i + u) / n of the grid's height, below the north edge; for the last
point of a small file a u just below 1 rounds that share up to 1.0, which puts the point on the
north edge, outside the last row (and made lasgen read the cell before the grid's first). The
seed below was found by inverting lasgen's generator: with 16 points over 50 x 60 cells of 2
units, the last point's share is 1.0. Every stored coordinate must lie in the grid, as Slabsift
finds its cell: X in [0, 60 * 2 / 0.01) and Y in [0, 50 * 2 / 0.01) with the corner as offset.

Usage: lasgen_edge_test.py <lasgen> <work folder>
"""
import os
import shutil
import struct
import subprocess
import sys

lasgen, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
cases = [  # (seed, points, rows, columns): the first reaches the north edge
    (643734889762609, 16, 50, 60),
    (1, 1000, 50, 60),
]
failed = 0
for seed, n, rows, cols in cases:
    r = subprocess.run([lasgen, "-n", str(n), "-r", str(rows), "-c", str(cols), "-s", str(seed),
                        "-o", work], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0 or r.stderr:
        print(f"FAIL seed {seed}: lasgen ended with {r.returncode}: {r.stderr[:300]!r}")
        failed += 1
        continue
    with open(os.path.join(work, "sample.las"), "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 96)[0]
    length = struct.unpack_from("<H", data, 105)[0]
    outside = []
    for k in range(n):
        x, y = struct.unpack_from("<ii", data, offset + k * length)
        # Cells of 2 units at a scale of 0.01: 200 stored units a cell.
        if not (0 <= x < cols * 200 and 0 <= y < rows * 200):
            outside.append((k, x, y))
    if outside:
        print(f"FAIL seed {seed}: points outside the {rows} x {cols} grid (record, X, Y): {outside}")
        failed += 1
    else:
        print(f"ok   seed {seed}: {n} points inside the grid")
sys.exit(1 if failed else 0)
