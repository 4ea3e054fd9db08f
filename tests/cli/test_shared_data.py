#!/usr/bin/env python3
"""Slabsift on real files written by other software (../shared/data), read in place.

Every LAS file there gets the verdict the folder's README gives it. A refused file ends the run
with its message right after the banner (before any raster is read) and leaves no output. An
accepted file is run over the ASCII grid and over the classic binary grid with a band wide
enough to keep every point over a valid cell; what each run must select is worked out here from
the binary grid's own bytes, so the summary's counts and the output's bytes are known in
advance: its header counts and bounds are those of its records, its VLR bytes the input's, and
both rasters give the same file. The whole console of each run is compared with its file in
tests/cli/expected/shared_data/ (the folder's path written $DATA; see slabsift_cli).

Exit status 77 (skipped) when the folder is absent; 0 when refreshing with --set-exact-output.
"""
import hashlib
import math
import os
import struct
import subprocess
import tempfile

# slabsift_cli puts the fixture builders (tests/fixtures) on the path.
from slabsift_cli import (Consoles, LasFile, finish, options, recomputed_header, skip_without_data, subset,
                          summary_counts)

opts = options()
skip_without_data(opts)

TOOL = os.path.abspath(opts.slabsift)
LAS = os.path.join(opts.data, "las")
DEM = os.path.join(opts.data, "dem")
LOW, HIGH = -100000, 100000

# The README's verdicts: these are refused (each console ends with its message), the others
# accepted.
REFUSED = ["garbage_vlr_count.las", "perm_1.2-no-points.las", "with_color_clipped.las"]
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
    return r.returncode, r.stdout, r.stderr


consoles = Consoles(opts, "shared_data")
problems = []
found = sorted(n for n in os.listdir(LAS) if n.endswith(".las"))
if found != sorted(ACCEPTED + REFUSED):
    problems.append(f"the folder holds {found}, not the files this test knows")

for name in found:
    path = os.path.join(LAS, name)
    data = read(path)
    digest = hashlib.sha256(data).hexdigest()
    with tempfile.TemporaryDirectory(prefix="slabsift-data-") as folder:
        outcomes = {}
        for raster in ["autzen_ground.asc", "autzen_ground_esri.flt"]:
            status, stdout, stderr = run(folder, raster, path)
            where = f"{name} over {raster}"
            out = os.path.join(folder, "out.las")
            if name in REFUSED:
                want_status, output = 255, None
            elif name in ACCEPTED:
                kept, nodata, outside = select(data)
                n = LasFile(data).count
                if (name in OVER_THE_DEM) != bool(kept):
                    problems.append(f"{where}: {len(kept)} points over valid cells, against the README")
                want_status = 0 if kept else 1
                counts = [len(kept), n - len(kept) - nodata - outside, nodata, outside]
                if summary_counts(stdout) != counts:
                    problems.append(f"{where}: the summary's counts are {summary_counts(stdout)}, not {counts}")
                output = subset(data, kept) if kept else None
            else:
                continue
            if status != want_status:
                problems.append(f"{where}: exit status {status}, expected {want_status}")
            problems += [f"{where}: {p}" for p in consoles.check(where, stdout)]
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

finish(consoles, problems, f"{len(found)} files")
