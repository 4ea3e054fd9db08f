"""A file long enough for the selection pass to take it in several blocks (a block is 1 MiB,
30840 format-3 records): a first block kept whole, a second dropped whole, runs of kept records
of every length from 1 to 400 that end on either side of the block boundaries, one run of
kept records spanning a boundary, points on no-data cells and outside the grid among them.
The output must hold exactly the records a straightforward reading of the rule keeps, in
order, with a header true of them, and the progress lines must be those of one record in a
hundred, each the share of records done.
"""
import argparse
import os
import re
import subprocess
import sys

import readback
from readback import CELL, GRID, XLL, YLL

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
import lasfix  # noqa: E402

LOW, HIGH = 0.5, 2.0
BLOCK = (1 << 20) // 34

# The cells with a value, as (column, row from the south, value), and the no-data cell.
CELLS = [(c, 2 - r, v) for r, row in enumerate(GRID) for c, v in enumerate(row) if v != -9999.0]
NODATA_CELL = (2, 2)


def outcomes():
    """What each record should meet, in file order: 'in', 'above', 'nodata' or 'outside'."""
    seq = ["in"] * BLOCK + ["above"] * BLOCK
    for length in range(1, 401):
        seq += ["in"] * length + ["above"] * (length % 7 + 1)
        if length % 50 == 0:
            seq += ["nodata", "outside"]
    # A run of kept records over the next boundary, then a few records after it.
    seq += ["in"] * (BLOCK - len(seq) % BLOCK + 500) + ["above", "outside", "in"]
    # A whole number of hundreds, so that the progress lines show 0 to 99, one a percent.
    return seq + ["above"] * (-len(seq) % 100)


def records(seq):
    out = []
    for k, what in enumerate(seq):
        c, r, value = CELLS[k % len(CELLS)]
        if what == "nodata":
            c, r, value = NODATA_CELL[0], NODATA_CELL[1], 0.0
        x = XLL + CELL * c + 1 + k % 8
        y = YLL + CELL * r + 1 + k % 7
        if what == "outside":
            x = XLL - 1 - k % 5
        z = value + (1.25 if what == "in" else 3.0)
        stored = [round(v * 100) for v in (x - XLL, y - YLL, z)]
        out.append(lasfix.las_record(3, *stored, intensity=k & 0xFFFF, ret=1 + k % 3, nret=3,
                                     gps=1.0e6 + k, rgb=(k % 65536, 7, 9)))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--slabsift", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    grid_path, in_path, out_path = (os.path.join(a.work, n) for n in ("grid.asc", "in.las", "out.las"))
    with open(grid_path, "wb") as f:
        f.write(lasfix.asc_grid(GRID, xll=XLL, yll=YLL, cell=CELL))
    seq = outcomes()
    with open(in_path, "wb") as f:
        f.write(lasfix.las_file(records(seq), fmt=3, vlrs=lasfix.vlr(), scale=(0.01, 0.01, 0.01),
                                origin=(XLL, YLL, 0.0)))
    source = readback.read_las(in_path)
    grid = readback.AsciiGrid(grid_path)
    kept, counts = readback.select(source, grid, LOW, HIGH)
    n = len(source.records)
    failures = []
    expected = [seq.count(w) for w in ("in", "above", "nodata", "outside")]
    if counts != expected:
        failures.append(f"the fixture itself: the selection gives {counts}, it was built for {expected}")

    done = subprocess.run([a.slabsift, grid_path, in_path, out_path, str(LOW), str(HIGH)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0 or done.stderr:
        failures.append(f"exit status {done.returncode}, stderr {done.stderr[:200]!r}")
    elif readback.summary_counts(done.stdout) != counts:
        failures.append(f"summary {readback.summary_counts(done.stdout)}, expected {counts}")
    else:
        failures += readback.check_output(readback.read_las(out_path), source, kept)
        shown = [int(v) for v in re.findall(rb"\.\.\. processing \.\.\. \( (\d+)% done \)\r", done.stdout)]
        if shown != list(range(100)):
            failures.append(f"progress lines show {shown[:5]}... ({len(shown)} of them), "
                            f"expected 0 to 99, one every {n // 100} records")
    print(f"{n} records in {-(-n // BLOCK)} blocks, {len(kept)} kept")
    return readback.finish(failures)


if __name__ == "__main__":
    sys.exit(main())
