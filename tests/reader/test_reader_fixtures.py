"""Outputs read back by loaders.gl, a LAS reader this project did not write: for each version and
point format, a LAS file built byte by byte goes through Slabsift over a small grid, and the
reader must find in the output the count, bounds and points that its bytes hold, and the
records a straightforward reading of the rule picks. Skips when the reader cannot run here.
"""
import argparse
import os
import subprocess
import sys

import readback
from readback import CELL, GRID, XLL, YLL

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
import lasfix  # noqa: E402

LOW, HIGH = 0.0, 2.0

CASES = [
    # name, version, format, scale, offsets, variable-length records
    ("v1.2 format 3, colours above 255, a VLR", (1, 2), 3, (0.001, 0.001, 0.001), (1000.0, 2000.0, 100.0),
     lasfix.vlr()),
    ("v1.2 format 2", (1, 2), 2, (0.01, 0.01, 0.01), (0.0, 0.0, 0.0), b""),
    ("v1.2 format 1", (1, 2), 1, (0.01, 0.01, 0.001), (0.0, 0.0, 0.0), b""),
    ("v1.2 format 0", (1, 2), 0, (0.01, 0.01, 0.01), (0.0, 0.0, 0.0), b""),
    ("v1.1 format 0, negative stored coordinates", (1, 1), 0, (0.01, 0.01, 0.01), (1015.0, 2015.0, 105.0), b""),
    ("v1.0 format 1, a VLR", (1, 0), 1, (0.01, 0.01, 0.01), (0.0, 0.0, 0.0), lasfix.vlr()),
    # LAS 1.3, the newest version loaders.gl reads (it refuses 1.4 and formats above 3).
    ("v1.3 format 1", (1, 3), 1, (0.01, 0.01, 0.01), (0.0, 0.0, 0.0), b""),
    ("v1.3 format 3, a VLR", (1, 3), 3, (0.001, 0.001, 0.001), (1000.0, 2000.0, 100.0), lasfix.vlr()),
]


def points():
    """(x, y, z) over every cell at heights below, inside and above the band, and two points
    outside the grid."""
    for r, row in enumerate(GRID):
        for c, cell in enumerate(row):
            base = -9999.0 + 100 if cell == -9999.0 else cell
            for k, dz in enumerate((-1.0, 0.5, 1.5, 3.0)):
                yield XLL + 10 * c + 2 + 2 * k, YLL + 10 * (2 - r) + 1 + 2 * k, base + dz
    yield XLL - 5, YLL + 5, 100.5
    yield XLL + 5, YLL + 35, 100.5


def las_input(version, fmt, scale, origin, vlrs):
    """A LAS file whose header is true of its records, as a careful writer leaves it."""
    records, extremes, by_return = [], [], [0] * 5
    for i, (x, y, z) in enumerate(points()):
        stored = [round((v - origin[k]) / scale[k]) for k, v in enumerate((x, y, z))]
        extremes.append(stored)
        by_return[i % 3] += 1
        records.append(lasfix.las_record(fmt, *stored, intensity=1000 + 37 * i, ret=1 + i % 3, nret=3,
                                         classification=i % 7, gps=1.5e8 + i,
                                         rgb=(300 * i, 65535 - 11 * i, 256 + i)))
    bounds = []
    for k in range(3):
        bounds += [max(e[k] for e in extremes) * scale[k] + origin[k], min(e[k] for e in extremes) * scale[k] + origin[k]]
    return lasfix.las_file(records, fmt=fmt, vlrs=vlrs, version=version, scale=scale, origin=origin,
                           bounds=bounds, by_return=by_return)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--slabsift", required=True)
    p.add_argument("--node-dir", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    why = readback.reader_unavailable(a.node_dir)
    if why:
        return readback.finish([], f"the independent LAS reader cannot run: {why}")

    os.makedirs(a.work, exist_ok=True)
    grid_path = os.path.join(a.work, "grid.asc")
    with open(grid_path, "wb") as f:
        f.write(lasfix.asc_grid(GRID, xll=XLL, yll=YLL, cell=CELL))
    grid = readback.AsciiGrid(grid_path)
    failures, read_back = [], []
    for k, (name, version, fmt, scale, origin, vlrs) in enumerate(CASES):
        in_path, out_path = os.path.join(a.work, f"in_{k}.las"), os.path.join(a.work, f"out_{k}.las")
        with open(in_path, "wb") as f:
            f.write(las_input(version, fmt, scale, origin, vlrs))
        source = readback.read_las(in_path)
        kept, counts = readback.select(source, grid, LOW, HIGH)
        # The reader's view of the input checks this test's own decoding of each format.
        read_back.append((f"{name}, input", in_path, source))
        done = subprocess.run([a.slabsift, grid_path, in_path, out_path, str(LOW), str(HIGH)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if done.returncode != 0:
            failures.append(f"{name}: exit status {done.returncode}")
            continue
        if readback.summary_counts(done.stdout) != counts:
            failures.append(f"{name}: summary {readback.summary_counts(done.stdout)}, expected {counts}")
        output = readback.read_las(out_path)
        failures += [f"{name}: {problem}" for problem in readback.check_output(output, source, kept)]
        read_back.append((f"{name}, output", out_path, output))
        print(f"{name}: {len(source.records)} points, {len(kept)} kept")
    seen = readback.read_with_reader(a.node_dir, [path for _, path, _ in read_back])
    for (label, _, las), view in zip(read_back, seen):
        failures += [f"{label} read by loaders.gl: {problem}" for problem in readback.reader_disagreements(view, las)]
    return readback.finish(failures)


if __name__ == "__main__":
    sys.exit(main())
