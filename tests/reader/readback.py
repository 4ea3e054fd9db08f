"""What the reader tests share: LAS bytes decoded at the standard's offsets, an ASCII grid read
as text, a straightforward selection over them, and the independent LAS reader (loaders.gl on
Node.js) whose view of an output is compared with that output's bytes.

Nothing here goes through the project's library: a fault there cannot hide behind its own
reading of the file.
"""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from lasfix import read_las  # noqa: E402,F401  (the tests' one LAS decoder)

SKIP = 77

# The small grid that the fixture tests run over: 3 x 3 cells of 10 units, corner (1000, 2000),
# rows north to south, one no-data cell.
GRID = [[100.0, 101.25, -9999.0], [102.0, 103.5, 104.0], [105.0, 106.75, 107.0]]
XLL, YLL, CELL = 1000.0, 2000.0, 10.0


def to_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


class AsciiGrid:
    """An ESRI ASCII grid read as text: six pairs, then the cells from north to south."""

    def __init__(self, path):
        with open(path) as f:
            tokens = f.read().split()
        self.ncols, self.nrows = int(tokens[1]), int(tokens[3])
        self.xll, self.yll, self.cellsize = float(tokens[5]), float(tokens[7]), float(tokens[9])
        self.nodata = to_float32(float(tokens[11]))
        cells = [to_float32(float(t)) for t in tokens[12:]]
        assert len(cells) == self.nrows * self.ncols, f"{path}: {len(cells)} cells"
        # rows[0] is the southernmost, the last row in the file
        self.rows = [cells[(self.nrows - 1 - r) * self.ncols:(self.nrows - r) * self.ncols]
                     for r in range(self.nrows)]


def select(las, grid, low, high):
    """The records a straightforward reading of the rule keeps, and the four counts: kept, over a
    valid cell but outside the band, over a no-data cell, outside the raster."""
    kept, counts = [], [0, 0, 0, 0]
    for record in las.records:
        x, y, z = las.position(record)
        row = math.floor((y - grid.yll) / grid.cellsize)
        col = math.floor((x - grid.xll) / grid.cellsize)
        if not (0 <= row < grid.nrows and 0 <= col < grid.ncols):
            counts[3] += 1
            continue
        cell = grid.rows[row][col]
        if cell == grid.nodata:
            counts[2] += 1
        elif cell + low <= z <= cell + high:
            kept.append(record)
            counts[0] += 1
        else:
            counts[1] += 1
    return kept, counts


_SUMMARY = re.compile(rb"^ *(\d+) points \( [0-9.]+% of input\) "
                      rb"(meet selection criteria|do not|on NODATA raster cells|outside the raster)$",
                      re.M)


def summary_counts(stdout):
    """The four counts of the run's summary, in the order select() gives them."""
    found = {m.group(2): int(m.group(1)) for m in _SUMMARY.finditer(stdout.replace(b"\r", b"\n"))}
    return [found.get(k) for k in (b"meet selection criteria", b"do not", b"on NODATA raster cells",
                                   b"outside the raster")]


def check_output(out, source, kept):
    """The output holds exactly `kept`, keeps the source's header bytes and variable-length
    records, and its rewritten header fields are true of its records."""
    problems = []
    if out.records != kept:
        problems.append(f"{len(out.records)} records written, {len(kept)} expected (or other ones)")
    if out.data[out.offset + len(out.records) * out.reclen:]:
        problems.append("bytes after the last whole record")
    if out.data[227:out.offset] != source.data[227:source.offset] or out.offset != source.offset:
        problems.append("variable-length records differ from the input's")
    # Bytes 107-130 (counts) and 179-226 (bounds) are rewritten; everything else is the input's.
    if out.data[:107] != source.data[:107] or out.data[131:179] != source.data[131:179]:
        problems.append("header fields other than counts and bounds differ from the input's")
    if out.count != len(out.records):
        problems.append(f"header states {out.count} points, file holds {len(out.records)}")
    by_return = [0] * 5
    for record in out.records:
        if 1 <= record[14] & 7 <= 5:
            by_return[(record[14] & 7) - 1] += 1
    if out.by_return != by_return:
        problems.append(f"points by return {out.by_return}, records give {by_return}")
    if out.records:
        stored = [out.stored(r) for r in out.records]
        for k in range(3):
            low = min(s[k] for s in stored) * out.scale[k] + out.origin[k]
            high = max(s[k] for s in stored) * out.scale[k] + out.origin[k]
            if (out.mins[k], out.maxs[k]) != (low, high):
                problems.append(f"axis {k} bounds {out.mins[k]}..{out.maxs[k]}, records give {low}..{high}")
    return problems


# ---------------------------------------------------------------------------------------------
# The independent reader
# ---------------------------------------------------------------------------------------------

def reader_unavailable(node_dir):
    """Why the independent reader cannot run here, or None when it can."""
    if shutil.which("node") is None:
        return "Node.js is not installed"
    if not os.path.exists(os.path.join(node_dir, "loaders_gl.installed")):
        return "loaders.gl is not installed in the build tree (see the reader.npm_setup test's output)"
    return None


def read_with_reader(node_dir, paths):
    """The independent reader's view of each file, in one Node.js process."""
    run = subprocess.run(["node", os.path.join(node_dir, "read_las.mjs"), *paths], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=300)
    if run.returncode != 0:
        raise AssertionError(f"the independent reader failed on {paths}: {run.stderr.decode(errors='replace')}")
    return json.loads(run.stdout)


def reader_disagreements(seen, las):
    """Where the independent reader's view of a file differs from the file's bytes."""
    problems = []
    n = len(las.records)
    for what, got, want in (("point count", seen["pointsCount"], las.count),
                            ("points returned", seen["vertexCount"], n),
                            ("point data offset", seen["pointsOffset"], las.offset),
                            ("point format", seen["pointsFormatId"], las.format),
                            ("record length", seen["pointsStructSize"], las.reclen),
                            ("scale factors", seen["scale"], las.scale),
                            ("offsets", seen["offset"], las.origin),
                            ("header minima", seen["mins"], las.mins),
                            ("header maxima", seen["maxs"], las.maxs),
                            ("bounding box of the points", seen["boundingBox"], [las.mins, las.maxs])):
        if got != want:
            problems.append(f"{what}: reader {got}, file {want}")
    positions = [c for r in las.records for c in las.position(r)]
    if seen["positions"] != positions:
        bad = next(k // 3 for k, (a, b) in enumerate(zip(seen["positions"], positions)) if a != b) \
            if len(seen["positions"]) == len(positions) else None
        problems.append(f"positions differ (first at point {bad})")
    if seen["intensity"] != [struct.unpack_from("<H", r, 12)[0] for r in las.records]:
        problems.append("intensities differ")
    if seen["classification"] != [r[15] for r in las.records]:
        problems.append("classifications differ")
    if las.format in (2, 3):
        at = 20 if las.format == 2 else 28
        colours = []
        for r in las.records:
            colours += [v >> 8 for v in struct.unpack_from("<3H", r, at)] + [255]
        if seen["color"] != colours:
            problems.append("colours differ")
    elif seen["color"] is not None:
        problems.append("the reader found colours in a format without them")
    return problems


def finish(failures, skipped=None):
    """Ends a test script: 1 with the failures listed, 77 when skipped, else 0."""
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    if skipped:
        print("SKIP:", skipped)
        return SKIP
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit("readback.py is a module of the reader tests")
