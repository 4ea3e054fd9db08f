#!/usr/bin/env python3
"""--height-above-ground and --bilinear end to end, against what this test works out itself.

Height above ground: byte-built files of every version (1.0 to 1.4), formats with and without
colour, wave packets and extra bytes (described by an Extra Bytes VLR or not), EVLRs and the
waveform record after the points. A LAS output must be byte for byte the input's header and
VLRs with the record length grown by 4, the Extra Bytes VLR extended by one descriptor of a float
named HeightAboveGround (after one of undocumented bytes for the records' undescribed extra
bytes) or added after the other VLRs, OffsetToData, the VLR count and the positions after the
points moved, and each kept record followed by float32(z - cell). A LAZ output must decode in
laz-perf (the reference decoder) to those records. Where PDAL is installed (--pdal), PDAL must
read HeightAboveGround equal to z - cell for every kept point of the LAS 1.2 format 3 file, the
LAS 1.4 format 6 file with extra bytes, and the LAZ outputs (PDAL takes an Extra Bytes VLR in a
file before 1.4 only when asked, readers.las.use_eb_vlr).

Bilinear: on a sloped and a curved grid, each with no-data cells, random points over the grid,
its half-cell ring and beyond, on cell centres and the lines between them: the kept records and
the summary's counts must be those of the rule computed here from the cells' float32 values, by
the four weights of the corners (a form of the interpolation other than the tool's), and the
heights above ground those of the interpolated terrain.

Exit status 0 when all pass, 1 otherwise; the laz-perf and PDAL parts are skipped (said) when
their tools are absent.
"""
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

from slabsift_cli import options, summary_counts
from lasfix import (HEADER_BYTES, RECORD_LENGTH, LasFile, asc_grid, evlr, las_file, las_record,
                    recomputed_header, vlr)

opts = options()
TOOL = os.path.abspath(opts.slabsift)
HAVE_LAZ_PERF = bool(opts.node_dir) and os.path.exists(os.path.join(opts.node_dir, "loaders_gl.installed"))
HAVE_PDAL = bool(opts.pdal) and os.path.exists(opts.pdal)

LOW, HIGH = "0.5", "2"
NODATA = -9999.0


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


# ---------------------------------------------------------------------------------------------
# Grids and the rules
# ---------------------------------------------------------------------------------------------

class Grid:
    """Cells as float32 values, rows listed north first, as the .asc file lists them."""

    def __init__(self, north_first, xll, yll, cell):
        self.rows = [[f32(v) for v in row] for row in north_first]
        self.xll, self.yll, self.cell = xll, yll, cell
        self.nrows, self.ncols = len(self.rows), len(self.rows[0])

    def at(self, row_from_south, col):
        return self.rows[self.nrows - 1 - row_from_south][col]

    def text(self):
        return asc_grid([[repr(v) for v in row] for row in self.rows], self.xll, self.yll, self.cell,
                        nodata=int(NODATA))

    def nearest(self, x, y):
        """The cell under the point, None outside the grid."""
        row, col = math.floor((y - self.yll) / self.cell), math.floor((x - self.xll) / self.cell)
        if 0 <= row < self.nrows and 0 <= col < self.ncols:
            return self.at(row, col)
        return None

    def bilinear(self, x, y):
        """The terrain by the four weights of the cell centres around the point; the cell under
        it in the half-cell ring; None outside the grid."""
        cell = self.nearest(x, y)
        if cell is None:
            return None
        u = (x - self.xll) / self.cell - 0.5
        v = (y - self.yll) / self.cell - 0.5
        c, r = math.floor(u), math.floor(v)
        if not (0 <= c < self.ncols - 1 and 0 <= r < self.nrows - 1):
            return cell
        corners = [self.at(r, c), self.at(r, c + 1), self.at(r + 1, c), self.at(r + 1, c + 1)]
        if NODATA in corners:
            return NODATA
        fx, fy = u - c, v - r
        weights = [(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy]
        return sum(w * a for w, a in zip(weights, corners))


def outcome(las, terrain):
    """Kept record numbers with each one's terrain, and the counts on no-data and outside."""
    kept, nodata, outside = [], 0, 0
    for k, r in enumerate(las.records):
        x, y, z = las.position(r)
        ground = terrain(x, y)
        if ground is None:
            outside += 1
        elif ground == NODATA:
            nodata += 1
        elif float(LOW) + ground <= z <= float(HIGH) + ground:
            kept.append((k, ground))
    return kept, nodata, outside


# ---------------------------------------------------------------------------------------------
# The output a height-above-ground run must write
# ---------------------------------------------------------------------------------------------

EB_USER = b"LASF_Spec"


def descriptor(data_type, options=0, name=b"", description=b""):
    d = bytearray(192)
    d[2], d[3] = data_type, options
    d[4:4 + len(name)] = name
    d[160:160 + len(description)] = description
    return bytes(d)


HAG = descriptor(9, 0, b"HeightAboveGround", b"Height above the terrain raster")


def vlr_walk(data, start, count):
    """(header bytes, payload) of each VLR from start."""
    out = []
    for _ in range(count):
        length = struct.unpack_from("<H", data, start + 20)[0]
        out.append((data[start:start + 54], data[start + 54:start + 54 + length]))
        start += 54 + length
    return out


def widened(data, kept, heights_of):
    """The output of a height-above-ground run that keeps the records numbered in kept (with
    their terrain), worked out from the input's bytes."""
    las = LasFile(data)
    start = struct.unpack_from("<H", data, 94)[0] if las.minor >= 3 else HEADER_BYTES[las.minor]
    vlrs = vlr_walk(data, start, las.nvlr)
    standard = RECORD_LENGTH[las.format]
    extra = max(las.reclen - standard, 0)
    found = [k for k, (h, _) in enumerate(vlrs) if h[2:18].rstrip(b"\0") == EB_USER
             and struct.unpack_from("<H", h, 18)[0] == 4]
    if found:
        h, payload = vlrs[found[0]]
    else:
        h = bytearray(54)
        h[2:2 + len(EB_USER)] = EB_USER
        struct.pack_into("<H", h, 18, 4)
        h[22:40] = b"Extra Bytes Record"
        payload = b""
    described = sum({9: 4, 6: 4, 1: 1, 3: 2}[d[2]] if d[2] else d[3] for d in
                    (payload[i:i + 192] for i in range(0, len(payload), 192)))
    if extra > described:
        payload += descriptor(0, extra - described)
    payload += HAG
    h = bytearray(h)
    struct.pack_into("<H", h, 20, len(payload))
    if found:
        vlrs[found[0]] = (bytes(h), payload)
    else:
        vlrs.append((bytes(h), payload))
    records = [las.records[k] + struct.pack("<f", heights_of(k, g)) for k, g in kept]
    header = bytearray(recomputed_header(data, [las.records[k] for k, _ in kept]))
    between = data[las.header_bytes:start]
    offset = len(header) + len(between) + sum(len(a) + len(b) for a, b in vlrs)
    struct.pack_into("<I", header, 96, offset)
    struct.pack_into("<I", header, 100, len(vlrs))
    struct.pack_into("<H", header, 105, las.reclen + 4)
    end = offset + len(records) * (las.reclen + 4)
    for at in ((227,) if las.minor == 3 else (227, 235) if las.minor == 4 else ()):
        was = struct.unpack_from("<Q", data, at)[0]
        struct.pack_into("<Q", header, at, was - las.end + end if was else 0)
    return bytes(header) + between + b"".join(a + b for a, b in vlrs) + b"".join(records) + las.tail


def height(las, k, ground):
    return f32(las.position(las.records[k])[2] - ground)


# ---------------------------------------------------------------------------------------------
# Files
# ---------------------------------------------------------------------------------------------

SLOPE = Grid([[100 + 0.37 * c + 0.73 * (5 - r) for c in range(8)] for r in range(6)], 1000.0, 2000.0, 2.0)
CURVED = Grid([[100 + 3 * math.sin(c / 2.0) * math.cos(r / 3.0) + 0.05 * (c - 3) ** 2 for c in range(8)]
               for r in range(6)], 1000.0, 2000.0, 2.0)
for g, cells in ((SLOPE, [(1, 2), (4, 6)]), (CURVED, [(2, 3), (0, 0), (5, 7)])):
    for r, c in cells:
        g.rows[r][c] = NODATA


def points(grid, n, seed, terrain):
    """Records' X, Y, Z over the grid (scale 0.001 from its corner, z from 0): a share on cell
    centres and the lines between them, some beyond the grid, z about the terrain."""
    rnd = random.Random(seed)
    out = []
    for _ in range(n):
        u = rnd.uniform(-0.3, grid.ncols + 0.3)
        v = rnd.uniform(-0.3, grid.nrows + 0.3)
        kind = rnd.randrange(8)
        if kind == 0:
            u = rnd.randrange(grid.ncols) + 0.5  # on a column of centres
        if kind == 1:
            v = rnd.randrange(grid.nrows) + 0.5
        x, y = grid.xll + u * grid.cell, grid.yll + v * grid.cell
        X, Y = round((x - 1000.0) / 0.001), round((y - 2000.0) / 0.001)
        ground = terrain(1000.0 + X * 0.001, 2000.0 + Y * 0.001)
        ground = 100.0 if ground is None or ground == NODATA else ground
        z = ground + rnd.uniform(0.0, 2.5)
        Z = round(z / 0.001)
        # Clear of the band's edges, so that rounding in another form of the rule cannot decide.
        while min(abs(Z * 0.001 - ground - float(e)) for e in (LOW, HIGH)) < 1e-6:
            Z += 1
        out.append((X, Y, Z))
    return out


def make(version, fmt, xyz, extra=b"", vlrs=b"", nvlr=None, after=b"", **header):
    reclen = RECORD_LENGTH[fmt] + len(extra)
    records = [las_record(fmt, X, Y, Z, ret=1 + k % 3, nret=3, gps=float(k), rgb=(k, 2 * k, 3 * k),
                          extra=extra, reclen=reclen, wave=(1, 8 * k, 8))
               for k, (X, Y, Z) in enumerate(xyz)]
    if nvlr is not None:
        header["nvlr"] = nvlr
    return las_file(records, fmt=fmt, version=version, vlrs=vlrs, after=after, reclen=reclen,
                    scale=(0.001, 0.001, 0.001), origin=(1000.0, 2000.0, 0.0), **header)


def eb_vlr(payload):
    return vlr(user_id=EB_USER, record_id=4, payload=payload, description=b"Extra Bytes Record")


PROJECTION = vlr()
XYZ = points(SLOPE, 400, 1, SLOPE.nearest)
EB3 = eb_vlr(descriptor(1, 0, b"first") + descriptor(3, 0, b"second"))  # 1 + 2 bytes

# name: (file bytes, output name, read by PDAL)
FILES = {
    "LAS 1.0 format 0": (make((1, 0), 0, XYZ), "out.las", False),
    "LAS 1.1 format 1 after a projection VLR": (make((1, 1), 1, XYZ, vlrs=PROJECTION), "out.las", False),
    "LAS 1.2 format 3": (make((1, 2), 3, XYZ, vlrs=PROJECTION), "out.las", True),
    "LAS 1.2 format 2 with 2 undescribed extra bytes": (make((1, 2), 2, XYZ, extra=b"\x07\x09"), "out.las", True),
    "LAS 1.3 format 4 with its waveform record": (make((1, 3), 4, XYZ, after=evlr(b"LASF_Spec", 65535, b"w" * 64),
                                                     waveform=0), "out.las", False),
    "LAS 1.4 format 6 with 3 extra bytes and their Extra Bytes VLR, an EVLR after the points":
        (make((1, 4), 6, XYZ, extra=b"\x05\x06\x07", vlrs=PROJECTION + EB3, nvlr=2, after=evlr(), nevlr=1),
         "out.las", True),
    "LAS 1.4 format 6 with 5 extra bytes, 3 described": (make((1, 4), 6, XYZ, extra=b"\x01\x02\x03\x04\x05",
                                                              vlrs=EB3), "out.las", True),
    "LAS 1.4 format 10 with an EVLR": (make((1, 4), 10, XYZ, after=evlr(), nevlr=1), "out.las", False),
    "LAZ output of LAS 1.2 format 3": (make((1, 2), 3, XYZ), "out.laz", True),
    "LAZ output of LAS 1.4 format 6 with 3 extra bytes and their Extra Bytes VLR":
        (make((1, 4), 6, XYZ, extra=b"\x05\x06\x07", vlrs=EB3), "out.laz", True),
    "LAZ output of LAS 1.4 format 8": (make((1, 4), 8, XYZ), "out.laz", False),
}


def fix_positions(data):
    """Points the header's waveform and EVLR positions at what follows the points."""
    las = LasFile(data)
    h = bytearray(data)
    if las.minor == 3:
        struct.pack_into("<Q", h, 227, las.end)
    if las.minor == 4 and las.nevlr:
        struct.pack_into("<Q", h, 235, las.end)
    return bytes(h)


FILES = {name: (fix_positions(d) if "EVLR" in name or "waveform" in name else d, out, pdal)
         for name, (d, out, pdal) in FILES.items()}


# ---------------------------------------------------------------------------------------------
# Runs and readers
# ---------------------------------------------------------------------------------------------

def run(folder, args, out_name):
    r = subprocess.run([TOOL] + args + ["dem.asc", "in.las", out_name, LOW, HIGH], cwd=folder,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    out = os.path.join(folder, out_name)
    data = open(out, "rb").read() if os.path.exists(out) else None
    return r.returncode, r.stdout, data


def laz_perf(path):
    r = subprocess.run(["node", os.path.join(opts.node_dir, "read_laz_perf.mjs"), path], cwd=opts.node_dir,
                       stdout=subprocess.PIPE, text=True, check=True)
    json.loads(r.stdout)
    return open(path + ".lazperf", "rb").read()


def pdal_heights(path, minor):
    """(x, y, z, HeightAboveGround) of each point as PDAL reads them."""
    text = path + ".txt"
    args = [opts.pdal, "translate", path, text, "--writers.text.precision=15"]
    if minor < 4:
        args.append("--readers.las.use_eb_vlr=true")
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(text) as f:
        head = [c.strip('"') for c in f.readline().strip().split(",")]
        if "HeightAboveGround" not in head:
            return None
        cols = [head.index(c) for c in ("X", "Y", "Z", "HeightAboveGround")]
        return [[float(line.split(",")[c]) for c in cols] for line in f if line.strip()]


def same_float(a, b):
    return f32(a) == f32(b) or abs(a - b) < 1e-12


problems = []
if not HAVE_LAZ_PERF:
    print("note: the npm packages are not installed: the LAZ outputs are not decoded")
if not HAVE_PDAL:
    print(f"note: no PDAL at {opts.pdal!r}: the PDAL reading is not checked")

with tempfile.TemporaryDirectory(prefix="slabsift-terrain-") as folder:
    with open(os.path.join(folder, "dem.asc"), "wb") as f:
        f.write(SLOPE.text())
    for name, (data, out_name, by_pdal) in FILES.items():
        with open(os.path.join(folder, "in.las"), "wb") as f:
            f.write(data)
        las = LasFile(data)
        kept, nodata, outside = outcome(las, SLOPE.nearest)
        status, console, got = run(folder, ["--height-above-ground"], out_name)
        want = widened(data, kept, lambda k, g: height(las, k, g))
        found = []
        if status != 0 or got is None:
            found.append(f"exit status {status}, output {'missing' if got is None else 'written'}")
        counts = [len(kept), len(las.records) - len(kept) - nodata - outside, nodata, outside]
        if summary_counts(console) != counts:
            found.append(f"counts {summary_counts(console)}, not {counts}")
        if got is not None and out_name.endswith(".las") and got != want:
            first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            found.append(f"the output differs from byte {first} ({len(got)} bytes, expected {len(want)})")
        if got is not None and out_name.endswith(".laz"):
            w, g = LasFile(want), LasFile(got)
            if (g.reclen, g.count) != (w.reclen, w.count):
                found.append(f"records of {g.reclen} bytes, {g.count}, not {w.reclen} and {w.count}")
            vlrs = vlr_walk(got, HEADER_BYTES[g.minor], g.nvlr)
            ours = [p for h, p in vlrs if h[2:18].rstrip(b"\0") == EB_USER and h[18] == 4]
            wanted = [p for h, p in vlr_walk(want, HEADER_BYTES[w.minor], w.nvlr) if h[2:18].rstrip(b"\0") == EB_USER]
            if ours != wanted:
                found.append("its Extra Bytes VLR is not the one expected")
            if HAVE_LAZ_PERF:
                decoded = laz_perf(os.path.join(folder, out_name))
                if decoded != b"".join(w.records):
                    found.append("laz-perf decodes other records than the kept ones with their heights")
        if got is not None and by_pdal and HAVE_PDAL:
            read = pdal_heights(os.path.join(folder, out_name), las.minor)
            if read is None:
                found.append("PDAL reads no HeightAboveGround")
            elif len(read) != len(kept):
                found.append(f"PDAL reads {len(read)} points, not {len(kept)}")
            else:
                for (k, ground), (x, y, z, hag) in zip(kept, read):
                    px, py, pz = las.position(las.records[k])
                    if max(abs(px - x), abs(py - y), abs(pz - z)) > 1e-6 or not same_float(hag, pz - ground):
                        found.append(f"PDAL reads point {k} as {x}, {y}, {z} with HeightAboveGround {hag}; "
                                     f"expected {px}, {py}, {pz} with {f32(pz - ground)}")
                        break
        print(f"{'FAIL' if found else 'ok  '} --height-above-ground, {name}")
        problems += [f"{name}: {p}" for p in found]

    # Bilinear, alone and with the heights, on each grid.
    for grid_name, grid in (("sloped", SLOPE), ("curved", CURVED)):
        with open(os.path.join(folder, "dem.asc"), "wb") as f:
            f.write(grid.text())
        data = make((1, 4), 6, points(grid, 3000, 7, grid.bilinear), extra=b"\x05\x06\x07", vlrs=EB3)
        with open(os.path.join(folder, "in.las"), "wb") as f:
            f.write(data)
        las = LasFile(data)
        kept, nodata, outside = outcome(las, grid.bilinear)
        nearest = outcome(las, grid.nearest)[0]
        counts = [len(kept), len(las.records) - len(kept) - nodata - outside, nodata, outside]
        for args in (["--bilinear"], ["--height-above-ground", "--bilinear"]):
            found = []
            status, console, got = run(folder, args, "out.las")
            if summary_counts(console) != counts:
                found.append(f"counts {summary_counts(console)}, not {counts}")
            if got is None:
                found.append(f"exit status {status}, no output")
            else:
                out = LasFile(got)
                length = las.reclen + (4 if len(args) == 2 else 0)
                if out.reclen != length:
                    found.append(f"records of {out.reclen} bytes, not {length}")
                if [r[:las.reclen] for r in out.records] != [las.records[k] for k, _ in kept]:
                    found.append("the kept records are not those of the rule")
                elif len(args) == 2:
                    for r, (k, ground) in zip(out.records, kept):
                        hag = struct.unpack_from("<f", r, las.reclen)[0]
                        want = las.position(las.records[k])[2] - ground
                        if abs(hag - want) > 1e-5:
                            found.append(f"record {k}: HeightAboveGround {hag}, expected {want}")
                            break
            if [k for k, _ in kept] == [k for k, _ in nearest]:
                found.append("the nearest cell keeps the same points: the case shows nothing")
            print(f"{'FAIL' if found else 'ok  '} {' '.join(args)}, {grid_name} grid, {len(kept)} of "
                  f"{len(las.records)} kept ({len(nearest)} by the nearest cell)")
            problems += [f"{' '.join(args)} on the {grid_name} grid: {p}" for p in found]

for p in problems:
    print("     " + p)
print(f"{len(problems)} problems")
sys.exit(1 if problems else 0)
