#!/usr/bin/env python3
"""Slabsift on real files written by other software (../shared/data), read in place.

Every LAS file there gets the verdict the folder's README gives it. A refused file ends the run
with its message right after the banner (before any raster is read) and leaves no output. An
accepted file is run over the ASCII grid and over the classic binary grid with a band wide
enough to keep every point over a valid cell; what each run must select is worked out here from
the binary grid's own bytes, so the whole console output and the output's bytes are known in
advance: its header counts and bounds are those of its records, its VLR bytes the input's, and
both rasters give the same file.

Exit status 77 (skipped) when the folder is absent.
"""
import hashlib
import math
import os
import struct
import subprocess
import sys
import tempfile

# slabsift_cli puts the fixture builders (tests/fixtures) on the path.
from slabsift_cli import (asc_description, asc_reading, banner, flt_description, flt_reading,
                          mask_time, options, LasFile, recomputed_header, run_text, subset)

opts = options()
if not opts.data or not os.path.isdir(os.path.join(opts.data, "las")):
    print(f"SKIP: no real data folder at {opts.data!r} (set SLABSIFT_SHARED_DATA)")
    sys.exit(77)

TOOL = os.path.abspath(opts.slabsift)
LAS = os.path.join(opts.data, "las")
DEM = os.path.join(opts.data, "dem")
BANNER = banner(opts.maintainer, opts.organisation, opts.address)
LOW, HIGH = -100000, 100000


def truncated(held, stated):
    return f"holds {held} whole point records, fewer than the {stated} its header states\n"


# The README's verdicts: None for accepted, else the message after "\n" + what names the file.
REFUSED = {
    "garbage_vlr_count.las": lambda p: f"\nFile {p} " + truncated(718, 719),
    "perm_1.2-no-points.las": lambda p: f"\nFile {p} " + truncated(0, 1065),
    "with_color_clipped.las": lambda p: f"\nFile {p} " + truncated(1064, 1065),
}
ACCEPTED = ["100_points.las", "autzen_thin.las", "autzen_trim.las", "autzen_utm.las",
            "crop_4_6.las", "geographic_fmt0.las", "gps_time_nan.las", "hextest.las",
            "lots_of_vlr.las", "mvk_thin.las", "no_points.las", "perm_1.0_0.las",
            "perm_1.0_1.las", "perm_1.1_0.las", "perm_1.1_1.las", "perm_1.2_0.las",
            "perm_1.2_1.las", "perm_1.2_2.las", "perm_1.2_3.las", "sample_c.las", "simple.las",
            "simple_v11.las", "v10_fmt1_vlrs.las", "with_color.las",
            # format 1 with 6 extra bytes a record, carried with it
            "fmt1_len34.las",
            # LAS 1.3 and 1.4 (test_las14_data.py runs them over terrain under their points)
            "simple_v13.las", "vegetation_v13.las", "test_v14.las"]
OVER_THE_DEM = {"autzen_trim.las", "simple.las", "simple_v11.las", "with_color.las",
                "100_points.las", "autzen_thin.las"}


# The progress figures of the pass for each file of 100 records or more: a line every (N div 100)
# records, each the share of records done before it. A multiple of 100 gives 0 to 99; the
# others repeat a figure where the step falls short of a whole percent.
PROGRESS = {
    100: list(range(100)),
    1000: list(range(100)),
    999: [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 18, 19, 20, 21, 22, 23, 24,
          25, 26, 27, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46,
          47, 48, 49, 50, 51, 52, 53, 54, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 63, 64, 65, 66, 67, 68, 69,
          70, 71, 72, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 90, 91,
          92, 93, 94, 95, 96, 97, 98, 99],
    10683: [0] + list(range(100)),
    110000: list(range(100)),
    1065: [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 16, 17, 18, 19, 20, 21, 22, 23,
           24, 25, 26, 27, 28, 29, 30, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
           46, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 61, 62, 63, 64, 65, 66,
           67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88,
           89, 90, 91, 92, 92, 93, 94, 95, 96, 97, 98, 99],
    5380: [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
           25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
           48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 66, 67, 68, 69,
           70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92,
           93, 94, 95, 96, 97, 98, 99],
    6280: [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
           25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
           48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70,
           71, 72, 73, 74, 75, 76, 77, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92,
           93, 94, 95, 96, 97, 98, 99],
    10653: [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
           25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
           48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70,
           71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93,
           94, 95, 96, 97, 98, 99],
    14408: [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
           25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
           48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70,
           71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93,
           94, 95, 96, 97, 98, 99],
    23875: [0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
           25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
           48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70,
           71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93,
           94, 95, 96, 97, 98, 99],
}


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------------------------
# The grid, from the classic header and the little-endian floats of the binary grid
# ---------------------------------------------------------------------------------------------
tokens = read(os.path.join(DEM, "autzen_ground_esri.hdr")).split()
NCOLS, NROWS = int(tokens[1]), int(tokens[3])
MINX, MINY, CELL, NODATA = (float(t) for t in tokens[5:12:2])
assert tokens[12].lower() == b"byteorder" and tokens[13] == b"LSBFIRST"
cells = struct.unpack(f"<{NROWS * NCOLS}f", read(os.path.join(DEM, "autzen_ground_esri.flt")))
GRID = [cells[(NROWS - 1 - r) * NCOLS:(NROWS - r) * NCOLS] for r in range(NROWS)]  # row 0 south

# 96 rows: the ASCII grid reports every row (step 1), the binary grid every ninth row (rows 90
# down to 0), each with the share of the rows read, rounded down.
assert NROWS == 96
ASC_TEXT = (asc_description(os.path.join(DEM, "autzen_ground.asc"), NROWS, NCOLS, MINX, MINY, CELL, NODATA)
            + asc_reading([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                           21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                           40, 41, 42, 43, 44, 45, 46, 47, 48, 50, 51, 52, 53, 54, 55, 56, 57, 58,
                           59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 75, 76, 77,
                           78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95,
                           96, 97, 98, 100]))
FLT_TEXT = (flt_description(os.path.join(DEM, "autzen_ground_esri.flt"), NROWS, NCOLS, MINX, MINY, CELL, NODATA)
            + flt_reading([6, 15, 25, 34, 43, 53, 62, 71, 81, 90, 100]))


def select(data):
    """Indices of the records inside the band, and the no-data and outside counts."""
    las = LasFile(data)
    kept, nodata, outside = [], 0, 0
    for k, r in enumerate(las.records[:las.count]):
        x, y, z = las.position(r)
        row = math.floor((y - MINY) / CELL)
        col = math.floor((x - MINX) / CELL)
        if not (0 <= row < NROWS and 0 <= col < NCOLS):
            outside += 1
        elif GRID[row][col] == NODATA:
            nodata += 1
        elif LOW + GRID[row][col] <= z <= HIGH + GRID[row][col]:
            kept.append(k)
    return kept, nodata, outside


def run(folder, raster, inp, out="out.las"):
    r = subprocess.run([TOOL, os.path.join(DEM, raster), inp, out, str(LOW), str(HIGH)],
                       cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return r.returncode, mask_time(r.stdout).decode("latin-1"), r.stderr


problems = []
found = sorted(n for n in os.listdir(LAS) if n.endswith(".las"))
if found != sorted(ACCEPTED + list(REFUSED)):
    problems.append(f"the folder holds {found}, not the files this test knows")

for name in found:
    path = os.path.join(LAS, name)
    data = read(path)
    digest = hashlib.sha256(data).hexdigest()
    with tempfile.TemporaryDirectory(prefix="slabsift-data-") as folder:
        outcomes = {}
        for raster, text in [("autzen_ground.asc", ASC_TEXT), ("autzen_ground_esri.flt", FLT_TEXT)]:
            status, stdout, stderr = run(folder, raster, path)
            where = f"{name} over {raster}"
            out = os.path.join(folder, "out.las")
            if name in REFUSED:
                want_status, want, output = 255, BANNER + REFUSED[name](path), None
            elif name in ACCEPTED:
                kept, nodata, outside = select(data)
                n = LasFile(data).count
                if (name in OVER_THE_DEM) != bool(kept):
                    problems.append(f"{where}: {len(kept)} points over valid cells, against the README")
                want_status = 0 if kept else 1
                want = BANNER + run_text(text, LOW, HIGH, path, n, "out.las", kept=len(kept),
                                         nodata=nodata, outside=outside, progress=PROGRESS.get(n))
                output = subset(data, kept) if kept else None
            else:
                continue
            if status != want_status:
                problems.append(f"{where}: exit status {status}, expected {want_status}")
            if stdout != want:
                k = next((i for i in range(min(len(stdout), len(want))) if stdout[i] != want[i]),
                         min(len(stdout), len(want)))
                problems.append(f"{where}: stdout differs at byte {k}: expected "
                                f"{want[k - 80:k + 120]!r}, got {stdout[k - 80:k + 120]!r}")
            if stderr:
                problems.append(f"{where}: stderr {stderr[:300]!r}")
            if output is None:
                if os.path.lexists(out):
                    problems.append(f"{where}: an output was left")
                continue
            got = read(out) if os.path.exists(out) else b""
            offset, size = LasFile(data).offset, LasFile(data).header_bytes
            if got[:size] != recomputed_header(got, LasFile(got).records):
                problems.append(f"{where}: the output's header does not describe its records")
            if got[size:offset] != data[size:offset]:
                problems.append(f"{where}: the VLR bytes {size}..{offset} differ from the input's")
            if got != output:
                problems.append(f"{where}: the output is not the input's selected records")
            outcomes[raster] = got
            os.remove(out)
        if len(outcomes) == 2 and len(set(outcomes.values())) != 1:
            problems.append(f"{name}: the two rasters give different outputs")
    if hashlib.sha256(read(path)).hexdigest() != digest:
        problems.append(f"{name} was changed")
    print(("FAIL " if any(p.startswith(name) for p in problems) else "ok   ") + name)

for p in problems:
    print("     " + p)
print(f"{len(found)} files, {len(problems)} problems")
sys.exit(1 if problems else 0)
