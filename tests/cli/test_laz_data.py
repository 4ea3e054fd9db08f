#!/usr/bin/env python3
"""Slabsift on the real LAZ files of ../shared/data/laz, read in place, against the same run over
each file's uncompressed twin (NAME.decoded.las), over a terrain laid under its points.

For each file, five runs: the twin to .las (the baseline), the LAZ to .las, the LAZ to .laz, the
twin to .laz, and the LAZ output read back to .las; for the first, the LAZ to a pipe named .laz. Each must print the baseline's counts. The
.las outputs must be byte for byte what this test makes of the LAZ input's header and VLRs (the
compression bit off, the laszip VLR and COPC's info VLR and hierarchy EVLR gone, the VLR count,
OffsetToData and counts and bounds made true) and the baseline's kept records; every .laz output
must hold the same header but for its compression marks, the laszip VLR of its format's items
after the other VLRs, and records that laz-perf (the reference decoder) decodes to the baseline's
kept ones. The names take the extensions in several cases. Each run's whole console is compared
with its file in tests/cli/expected/laz_data/ (see slabsift_cli), and its counts with the table.

Exit status 77 (skipped) when the folder or the npm packages are absent; 0 when refreshing with
--set-exact-output.
"""
import json
import os
import struct
import subprocess
import tempfile
import threading

from slabsift_cli import Consoles, counts_problems, finish, options, select, skip, terrain
from lasfix import LasFile, asc_grid, subset

opts = options()
if not opts.data or not os.path.isdir(os.path.join(opts.data, "laz")):
    skip(opts, f"no real data folder at {opts.data!r} (set SLABSIFT_SHARED_DATA)")
if not opts.node_dir or not os.path.exists(os.path.join(opts.node_dir, "loaders_gl.installed")):
    skip(opts, "the npm packages are not installed (reader.npm_setup skipped or failed)")
consoles = Consoles(opts, "laz_data")
TOOL = os.path.abspath(opts.slabsift)

# file: version, stored PointDataFormatID, record length, points, and the run's outcome (kept,
# on no-data, outside).
TABLE = [
    ("1.2-with-color.copc", (1, 4), 135, 36, 1065, (480, 84, 0)),
    ("autzen_trim", (1, 2), 131, 34, 110000, (31275, 14042, 20799)),
    ("faceraster_numerical_imprecision", (1, 2), 131, 34, 18074, (8083, 1574, 1833)),
    ("laszip-generated", (1, 2), 131, 34, 1065, (480, 84, 0)),
    ("laszip-generated_with2bytespadding", (1, 2), 131, 34, 1065, (480, 84, 0)),
    ("liblas-generated", (1, 2), 131, 34, 1065, (480, 84, 0)),
    ("lone-star", (1, 1), 129, 28, 518862, (259403, 9981, 0)),
    ("pdal_v12_f0", (1, 2), 128, 20, 30000, (7174, 3431, 7726)),
    ("pdal_v12_f1", (1, 2), 129, 28, 30000, (7174, 3431, 7726)),
    ("pdal_v12_f2", (1, 2), 130, 26, 30000, (7174, 3431, 7726)),
    ("pdal_v12_f3", (1, 2), 131, 34, 30000, (7174, 3431, 7726)),
    ("pdal_v12_f3_extra", (1, 2), 131, 38, 30000, (7174, 3431, 7726)),
    ("pdal_v14_f6", (1, 4), 134, 30, 30000, (7866, 3722, 7288)),
    ("pdal_v14_f6_extra", (1, 4), 134, 34, 30000, (7866, 3722, 7288)),
    ("pdal_v14_f7", (1, 4), 135, 36, 30000, (7866, 3722, 7288)),
    ("pdal_v14_f8", (1, 4), 136, 38, 30000, (7866, 3722, 7288)),
]

# The items a LAZ output of each point format carries (type, size, version), before the extra
# bytes' item; the compressor: 2 (pointwise) for formats 0 to 3, 3 (layered) for 6 to 8.
ITEMS = {
    0: (2, [(6, 20, 2)]), 1: (2, [(6, 20, 2), (7, 8, 2)]), 2: (2, [(6, 20, 2), (8, 6, 2)]),
    3: (2, [(6, 20, 2), (7, 8, 2), (8, 6, 2)]),
    6: (3, [(10, 30, 3)]), 7: (3, [(10, 30, 3), (11, 6, 3)]), 8: (3, [(10, 30, 3), (12, 8, 3)]),
}
BASE_LENGTH = {0: 20, 1: 28, 2: 26, 3: 34, 6: 30, 7: 36, 8: 38}
LASZIP = (b"laszip encoded", 22204)
COPC = b"copc"

# The names of each file's runs, the extensions in a different case for each file.
CASES = [("in.laz", "out.las", "out.laz", "twin.laz"), ("IN.LAZ", "OUT.LAS", "OUT.LAZ", "TWIN.LAZ"),
         ("In.LaZ", "Out.lAs", "Out.lAz", "Twin.lAz")]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def vlr_walk(data):
    """The bytes after the version's header up to HeaderSize, each VLR's bytes, and the bytes
    after the last VLR up to OffsetToData."""
    las = LasFile(data)
    start = max(las.header_bytes, min(struct.unpack_from("<H", data, 94)[0], las.offset))
    at, vlrs = start, []
    for _ in range(las.nvlr):
        length = struct.unpack_from("<H", data, at + 20)[0]
        vlrs.append(data[at:at + 54 + length])
        at += 54 + length
    return data[las.header_bytes:start], vlrs, data[at:las.offset]


def identity(record):
    return record[2:18].rstrip(b"\0"), struct.unpack_from("<H", record, 18)[0]


def plain(data, records):
    """The uncompressed file a run's output stands for before its selection: data's header with
    the compression bits off, the VLRs but the laszip and COPC ones, then records, then the EVLRs
    but COPC's, the header's VLR count, OffsetToData and EVLR position and count set to match."""
    las = LasFile(data)
    extra, vlrs, tail = vlr_walk(data)
    kept = [v for v in vlrs if identity(v) != LASZIP and identity(v)[0] != COPC]
    h = bytearray(data[:las.header_bytes])
    h[104] &= 0x3F
    offset = las.header_bytes + len(extra) + sum(map(len, kept)) + len(tail)
    struct.pack_into("<II", h, 96, offset, las.nvlr - (len(vlrs) - len(kept)))
    evlrs, at = [], las.evlr
    for _ in range(las.nevlr):
        length = struct.unpack_from("<Q", data, at + 20)[0]
        if data[at + 2:at + 18].rstrip(b"\0") != COPC:
            evlrs.append(data[at:at + 60 + length])
        at += 60 + length
    if las.minor >= 4:
        struct.pack_into("<QI", h, 235, offset + len(records) * las.reclen if evlrs else 0, len(evlrs))
    return bytes(h) + extra + b"".join(kept) + tail + b"".join(records) + b"".join(evlrs)


def laz_problems(got, want, decoded):
    """What is wrong with a .laz output that should be the .las output want compressed."""
    out, las = LasFile(got), LasFile(want)
    problems = []
    fmt = las.format
    compressor, items = ITEMS[fmt]
    if las.reclen > BASE_LENGTH[fmt]:
        items = items + [(0 if fmt < 6 else 14, las.reclen - BASE_LENGTH[fmt], 2 if fmt < 6 else 3)]
    extra, vlrs, tail = vlr_walk(got)
    want_extra, want_vlrs, want_tail = vlr_walk(want)
    if (extra, vlrs[:-1], tail) != (want_extra, want_vlrs, want_tail) or identity(vlrs[-1]) != LASZIP:
        problems.append("the VLRs are not the .las output's followed by the laszip VLR")
    else:
        payload = vlrs[-1][54:]
        found = (struct.unpack_from("<HH", payload, 0), struct.unpack_from("<I", payload, 12)[0],
                 [struct.unpack_from("<3H", payload, 34 + 6 * k) for k in range(struct.unpack_from("<H", payload, 32)[0])])
        if found != ((compressor, 0), 50000, items):
            problems.append(f"the laszip VLR says compressor, coder, chunk size, items {found}")
    head, want_head = bytearray(got[:out.header_bytes]), bytearray(want[:las.header_bytes])
    marks = (head[104], struct.unpack_from("<II", head, 96))
    want_marks = (fmt | 0x80, (las.offset + len(vlrs[-1]), las.nvlr + 1))
    if marks != want_marks:
        problems.append(f"format byte, OffsetToData and VLR count {marks}, expected {want_marks}")
    head[96:105] = want_head[96:105]
    if head != want_head:
        k = next(i for i in range(len(head)) if head[i] != want_head[i])
        problems.append(f"the header differs at byte {k}")
    if decoded != b"".join(las.records):
        problems.append(f"laz-perf decodes {len(decoded)} bytes of records, not the {len(las.records)} kept")
    return problems


def run(folder, args, problems, name, n, outcome):
    r = subprocess.run([TOOL, "dem.asc"] + args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=300)
    problems += [f"{name} {args[:2]}: {p}" for p in consoles.check(f"{name}, {os.path.basename(args[0])} to {args[1]}", r.stdout)]
    if r.returncode != 0 or r.stderr:
        problems.append(f"{name} {args[:2]}: exit status {r.returncode}, stderr {r.stderr[:300]!r}, "
                        f"stdout ends {r.stdout[-300:]!r}")
        return
    problems += [f"{name} {args[:2]}: {p}" for p in counts_problems(r.stdout, n, outcome)]


def laz_perf(paths):
    """Each file's records as laz-perf decodes them. laz-perf opens no header older than LAS
    1.2, whose 227 bytes 1.0 and 1.1 share: such a file is given to it as a copy marked 1.2."""
    given = []
    for p in paths:
        data = read(p)
        if data[25] < 2:
            p += ".as12.laz"
            with open(p, "wb") as f:
                f.write(data[:25] + b"\x02" + data[26:])
        given.append(p)
    r = subprocess.run(["node", os.path.join(opts.node_dir, "read_laz_perf.mjs")] + given, cwd=opts.node_dir,
                       stdout=subprocess.PIPE, text=True, check=True)
    json.loads(r.stdout)
    return [read(p + ".lazperf") for p in given]


problems = []
for index, (name, version, stored, reclen, n, outcome) in enumerate(TABLE):
    laz_path = os.path.join(opts.data, "laz", name + ".laz")
    twin_path = os.path.join(opts.data, "laz", name + ".decoded.las")
    laz, twin_data = read(laz_path), read(twin_path)
    twin = LasFile(twin_data)
    if ((laz[24], laz[25]), laz[104], twin.reclen, len(twin.records)) != (version, stored, reclen, n):
        problems.append(f"{name}: version, format byte, length, points "
                        f"{((laz[24], laz[25]), laz[104], twin.reclen, len(twin.records))}")
        continue
    xll, yll, cell, grid, low, high = terrain(twin)
    kept, nodata, outside = select(twin, xll, yll, cell, grid, low, high)
    if (len(kept), nodata, outside) != outcome:
        problems.append(f"{name}: this test's selection gives {(len(kept), nodata, outside)}, the table {outcome}")
    in_name, las_name, laz_name, twin_laz = CASES[index % len(CASES)]
    with tempfile.TemporaryDirectory(prefix="slabsift-laz-") as folder:
        with open(os.path.join(folder, "dem.asc"), "wb") as f:
            f.write(asc_grid(grid, xll=xll, yll=yll, cell=cell))
        os.symlink(laz_path, os.path.join(folder, in_name))
        for args in ([twin_path, "baseline.las"], [in_name, las_name], [in_name, laz_name], [twin_path, twin_laz]):
            run(folder, args + [low, high], problems, name, n, outcome)
        run(folder, [laz_name, "again.las", low, high], problems, name, len(kept), (len(kept), 0, 0))
        got = {k: read(os.path.join(folder, k)) if os.path.exists(os.path.join(folder, k)) else b""
               for k in ("baseline.las", las_name, laz_name, twin_laz, "again.las")}
        if index == 0:
            # A pipe named .laz receives the finished file, built in $TMPDIR: the same bytes.
            fifo = os.path.join(folder, "pipe.laz")
            os.mkfifo(fifo)
            received = []
            reader = threading.Thread(target=lambda: received.append(read(fifo)), daemon=True)
            reader.start()
            run(folder, [in_name, "pipe.laz", low, high], problems, name, n, outcome)
            reader.join(timeout=60)
            if reader.is_alive():
                # A run that never opened the pipe leaves the reader waiting for a writer: be
                # that writer, so that the reader sees an empty stream and the test goes on.
                try:
                    os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                except OSError:
                    pass
                reader.join(timeout=10)
            if received != [got[laz_name]]:
                problems.append(f"{name}: the pipe received {len(received[0]) if received else 0} bytes, "
                                f"not the {len(got[laz_name])} of {laz_name}")
        decoded = laz_perf([os.path.join(folder, laz_name), os.path.join(folder, twin_laz)]) \
            if got[laz_name] and got[twin_laz] else [b"", b""]
    want = subset(plain(laz, twin.records), kept)
    if LasFile(got["baseline.las"]).records != [twin.records[k] for k in kept]:
        problems.append(f"{name}: the baseline run did not keep the expected records")
    for k in (las_name, "again.las"):
        if got[k] != want:
            first = next((i for i in range(min(len(got[k]), len(want))) if got[k][i] != want[i]),
                         min(len(got[k]), len(want)))
            problems.append(f"{name}: {k} differs from byte {first} ({len(got[k])} bytes, expected {len(want)})")
    for k, records, expected in ((laz_name, decoded[0], want),
                                 (twin_laz, decoded[1], subset(plain(twin_data, twin.records), kept))):
        problems += [f"{name}: {k}: {p}" for p in laz_problems(got[k], expected, records)] if got[k] else []
    if read(laz_path) != laz:
        problems.append(f"{name} was changed")
    print(("FAIL " if any(p.startswith(name + ":") or p.startswith(name + " ") for p in problems) else "ok   ")
          + name)

finish(consoles, problems, f"{len(TABLE)} files")
