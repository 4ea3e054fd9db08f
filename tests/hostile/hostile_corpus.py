#!/usr/bin/env python3
"""The hostile corpus: one row a broken or malicious input, run end to end through Slabsift.

usage: hostile_corpus.py <path to Slabsift>

A refused row must end with status 255 and one message line naming the file, with no signal,
no sanitizer report and no memory taken for what its header merely claims; its inputs stay as
they were, no output is left behind, and an output that existed before the run is untouched
(every refusal here comes before the output is opened). The few rows that are not refusals
say what they do instead.
"""
import hashlib
import os
import struct
import sys
import tempfile

from hostile_common import GRID_ROWS, LIMITS, failures_of_refusal, good_las, lasfix, run

# A header claiming gigabytes must not get them: the tool itself needs a few MiB (tens under
# AddressSanitizer).
PEAK_RSS_LIMIT_KIB = 256 * 1024

PEAKS = []  # peak resident memory of each case's first run, KiB

DIRECTORY = object()  # a files entry that makes a folder of that name
GOOD_LAS = good_las()
GOOD_ASC = lasfix.asc_grid(GRID_ROWS, cell=10)
FLT_CELLS = lasfix.flt_grid(GRID_ROWS)
GOOD_HDR = lasfix.hdr_classic(4, 4, cell=10)


def patched(data, offset, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)


def asc(ncols="4", nrows="4", xll="0", yll="0", cell="10", nodata="-9999", cells=None, keyword="ncols"):
    """An ASCII grid whose header values are given as text; cells replace the 4 x 4 values."""
    rows = cells if cells is not None else [[str(v) for v in row] for row in GRID_ROWS]
    head = f"{keyword} {ncols}\nnrows {nrows}\nxllcorner {xll}\nyllcorner {yll}\ncellsize {cell}\n"
    head += f"NODATA_value {nodata}\n"
    return (head + "".join(" ".join(row) + "\n" for row in rows)).encode()


def cells_with(row, col, text):
    rows = [[str(v) for v in r] for r in GRID_ROWS]
    rows[row][col] = text
    return rows


# Every boundary between two fields of the 227-byte header, and the header's end.
HEADER_BOUNDARIES = [6, 8, 12, 14, 16, 24, 25, 26, 58, 90, 92, 94, 96, 100, 104, 105, 107, 111, 115,
                     119, 123, 127, 131, 139, 147, 155, 163, 171, 179, 187, 195, 203, 211, 219]

ALL_MAXIMA = GOOD_LAS
for offset, fmt, value in [(94, "<H", 0xFFFF), (96, "<I", 0xFFFFFFFF), (100, "<I", 0xFFFFFFFF),
                           (107, "<I", 0xFFFFFFFF)] + [(111 + 4 * k, "<I", 0xFFFFFFFF) for k in range(5)]:
    ALL_MAXIMA = patched(ALL_MAXIMA, offset, fmt, value)

# LAS 1.3 and 1.4 headers: a 1.4 file of format 6 with two EVLRs after its points, and a 1.3
# file of format 4 with the waveform data packet record after them.
EVLRS = lasfix.evlr(b"LASF_Spec", 65535, bytes(32)) + lasfix.evlr()
V14_END = 375 + 6 * 30
GOOD_14 = good_las(fmt=6, version=(1, 4), after=EVLRS, waveform=V14_END, evlr=V14_END, nevlr=2)
V13_END = 235 + 6 * 57
GOOD_13 = good_las(fmt=4, version=(1, 3), after=lasfix.evlr(b"LASF_Spec", 65535, bytes(32)), waveform=V13_END)
# Every boundary between the fields that 1.3 and 1.4 add after byte 227, and the header's end.
V14_BOUNDARIES = [227, 231, 235, 239, 243, 247, 251, 255, 263, 367, 374]


def v14_case(name, data, phrase):
    return (name, {"points.las": data}, "terrain.asc", "points.las", ("refused", "points.las", phrase))


NEW_HEADERS = [
    v14_case(f"1.4 cut at header byte {cut}", GOOD_14[:cut], f"is too short to hold a LAS 1.4 header ({cut} of 375 bytes)")
    for cut in V14_BOUNDARIES
] + [
    v14_case("1.3 cut at header byte 231", GOOD_13[:231], "is too short to hold a LAS 1.3 header (231 of 235 bytes)"),
    v14_case("1.4 count 2^64 - 1", patched(GOOD_14, 247, "<Q", 2 ** 64 - 1),
             "holds 11 whole point records, fewer than the 18446744073709551615 its header states"),
    # Two records more than the points hold run into the waveform record the header places after them.
    v14_case("1.4 count two more than its points", patched(GOOD_14, 247, "<Q", 8),
             f"states its waveform data packet record at byte {V14_END}, before the end of its point "
             f"records ({V14_END + 60})"),
    v14_case("1.4 format 6 whose legacy count alone fits", patched(patched(GOOD_14, 247, "<Q", 10 ** 12), 107, "<I", 6),
             "holds 11 whole point records, fewer than the 1000000000000 its header states"),
    v14_case("1.4 EVLR position past the end", patched(GOOD_14, 235, "<Q", len(GOOD_14) + 1),
             f"states its first extended VLR at byte {len(GOOD_14) + 1}, past its end ({len(GOOD_14)} bytes)"),
    v14_case("1.4 EVLR position 2^64 - 1", patched(GOOD_14, 235, "<Q", 2 ** 64 - 1),
             f"states its first extended VLR at byte 18446744073709551615, past its end ({len(GOOD_14)} bytes)"),
    v14_case("1.4 EVLR position among the points", patched(GOOD_14, 235, "<Q", V14_END - 30),
             f"states its first extended VLR at byte {V14_END - 30}, before the end of its point records ({V14_END})"),
    v14_case("1.4 waveform position past the end", patched(GOOD_14, 227, "<Q", len(GOOD_14) - 59),
             f"states its waveform data packet record at byte {len(GOOD_14) - 59}, past its end ({len(GOOD_14)} bytes)"),
    v14_case("1.3 waveform position inside the header", patched(GOOD_13, 227, "<Q", 100),
             f"states its waveform data packet record at byte 100, before the end of its point records ({V13_END})"),
    v14_case("1.4 HeaderSize 227", patched(GOOD_14, 94, "<H", 227),
             "HeaderSize of points.las is 227, below the 375 bytes of a LAS 1.4 header"),
    v14_case("1.3 HeaderSize 0", patched(GOOD_13, 94, "<H", 0),
             "HeaderSize of points.las is 0, below the 235 bytes of a LAS 1.3 header"),
    v14_case("1.4 HeaderSize past OffsetToData", patched(GOOD_14, 94, "<H", 0xFFFF),
             "OffsetToData of points.las is 375, inside the 65535-byte header"),
    v14_case("1.4 record length 29 in format 6", patched(GOOD_14, 105, "<H", 29),
             "Data format of points.las (6) is incompatible with Length of Data Record (29)"),
    v14_case("1.4 format 134 (compressed)", patched(GOOD_14, 104, "<B", 134),
             "PointDataFormatID in points.las is 134. Only 0 to 10 is accepted in LAS 1.4"),
    v14_case("1.4 record length 65535", patched(GOOD_14, 105, "<H", 0xFFFF),
             "holds 0 whole point records, fewer than the 6 its header states"),
]

# Each row: name, the files of its folder, the raster and input arguments, and what the run
# must do: ("refused", file named, phrase of the message), ("as usual",) for the same output
# as over the plain grid, or ("empty grid",) for a grid without cells (every point outside,
# output erased, status 1).
CASES = [
    ("empty file", {"points.las": b""}, "terrain.asc", "points.las",
     ("refused", "points.las", "is not a valid .las file")),
    ("cut after 2 bytes", {"points.las": GOOD_LAS[:2]}, "terrain.asc", "points.las",
     ("refused", "points.las", "is not a valid .las file")),
    ("signature only", {"points.las": b"LASF"}, "terrain.asc", "points.las",
     ("refused", "points.las", "is too short to hold a LAS header (4 of 227 bytes)")),
    ("a directory named x.las", {"x.las": DIRECTORY}, "terrain.asc", "x.las",
     ("refused", "x.las", "is not a regular file")),
] + [
    (f"cut at header byte {cut}", {"points.las": GOOD_LAS[:cut]}, "terrain.asc", "points.las",
     ("refused", "points.las", f"is too short to hold a LAS header ({cut} of 227 bytes)"))
    for cut in HEADER_BOUNDARIES
] + [
    ("cut at the end of the header", {"points.las": GOOD_LAS[:227]}, "terrain.asc", "points.las",
     ("refused", "points.las", "holds 0 whole point records, fewer than the 6 its header states")),
    ("point count 4294967295", {"points.las": patched(GOOD_LAS, 107, "<I", 0xFFFFFFFF)},
     "terrain.asc", "points.las",
     ("refused", "points.las", "holds 6 whole point records, fewer than the 4294967295 its header states")),
    ("far more points than the file holds", {"points.las": patched(GOOD_LAS, 107, "<I", 10**9)},
     "terrain.asc", "points.las",
     ("refused", "points.las", "holds 6 whole point records, fewer than the 1000000000 its header states")),
    ("OffsetToData 4294967295", {"points.las": patched(GOOD_LAS, 96, "<I", 0xFFFFFFFF)},
     "terrain.asc", "points.las",
     ("refused", "points.las", f"ends at byte {len(GOOD_LAS)}, before its OffsetToData (4294967295)")),
    ("OffsetToData one past the end", {"points.las": patched(GOOD_LAS, 96, "<I", len(GOOD_LAS) + 1)},
     "terrain.asc", "points.las",
     ("refused", "points.las", f"before its OffsetToData ({len(GOOD_LAS) + 1})")),
    ("OffsetToData inside the header", {"points.las": patched(GOOD_LAS, 96, "<I", 226)},
     "terrain.asc", "points.las",
     ("refused", "points.las", "OffsetToData of points.las is 226, inside the 227-byte header")),
    ("header size, offset, VLR and point counts all at their maximum", {"points.las": ALL_MAXIMA},
     "terrain.asc", "points.las", ("refused", "points.las", "before its OffsetToData (4294967295)")),
    ("record length 65535 in a 1.1 file of format 3",
     {"points.las": lasfix.las_file([b"\0" * 100], fmt=3, version=(1, 1), reclen=0xFFFF, n=1)},
     "terrain.asc", "points.las",
     ("refused", "points.las", "holds 0 whole point records, fewer than the 1 its header states")),
    ("record length 0 in a 1.2 file", {"points.las": patched(GOOD_LAS, 105, "<H", 0)},
     "terrain.asc", "points.las",
     ("refused", "points.las", "is incompatible with Length of Data Record (0)")),
    ("record length 0 in a 1.0 file of format 2",
     {"points.las": lasfix.las_file([b"\0" * 40], fmt=2, version=(1, 0), reclen=0, n=2)},
     "terrain.asc", "points.las",
     ("refused", "points.las", "is incompatible with Length of Data Record (0)")),

    ("ASCII grid with a header only", {"terrain.asc": asc(cells=[])}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "is too short for 4 rows of 4 cells")),
    ("2^31 rows", {"terrain.asc": asc(nrows="2147483648")}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "nrows (2147483648) should be a whole number from 0 to 2147483647")),
    ("-1 rows", {"terrain.asc": asc(nrows="-1")}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "nrows (-1) should be a whole number from 0 to 2147483647")),
    ("2^31 columns", {"terrain.asc": asc(ncols="2147483648")}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "ncols (2147483648) should be a whole number from 0 to 2147483647")),
    ("-1 columns", {"terrain.asc": asc(ncols="-1")}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "ncols (-1) should be a whole number from 0 to 2147483647")),
    ("cell size 0", {"terrain.asc": asc(cell="0")}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "cell size (0) should be a positive number")),
    ("negative cell size", {"terrain.asc": asc(cell="-10")}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "cell size (-10) should be a positive number")),
    ("cell size NaN", {"terrain.asc": asc(cell="nan")}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "cellsize value (nan) is not a number")),
    ("cell size inf", {"terrain.asc": asc(cell="inf")}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "cellsize value (inf) is not a number")),
    ("no-data text that is not a number", {"terrain.asc": asc(nodata="none")}, "terrain.asc", "points.las",
     ("refused", "terrain.asc", "NODATA_value value (none) is not a number")),
    ("text in place of a cell", {"terrain.asc": asc(cells=cells_with(1, 2, "ground"))}, "terrain.asc",
     "points.las", ("refused", "terrain.asc", "the cell at row 2, column 3 (ground) is not a number")),
    ("a million characters in place of a cell", {"terrain.asc": asc(cells=cells_with(0, 0, "7" * 10**6 + "x"))},
     "terrain.asc", "points.las",
     ("refused", "terrain.asc", f"the cell at row 1, column 1 ({'7' * 40}) is not a number")),
    ("binary grid one byte short", {"terrain.flt": FLT_CELLS[:-1], "terrain.hdr": GOOD_HDR},
     "terrain.flt", "points.las",
     ("refused", "terrain.flt", "holds 63 bytes; 4 rows of 4 4-byte cells need 64")),
    ("binary grid one byte long", {"terrain.flt": FLT_CELLS + b"\0", "terrain.hdr": GOOD_HDR},
     "terrain.flt", "points.las",
     ("refused", "terrain.flt", "holds 65 bytes; 4 rows of 4 4-byte cells need 64")),
    (".hdr claiming 100000 x 100000 cells over a small file",
     {"terrain.flt": FLT_CELLS, "terrain.hdr": lasfix.hdr_classic(100000, 100000, cell=10)},
     "terrain.flt", "points.las",
     ("refused", "terrain.flt", "holds 64 bytes; 100000 rows of 100000 4-byte cells need 40000000000")),

    ("a keyword of a million characters", {"terrain.asc": asc(keyword="k" * 10**6)}, "terrain.asc",
     "points.las", ("as usual",)),
    ("ASCII grid of 0 rows", {"terrain.asc": asc(nrows="0", cells=[])}, "terrain.asc", "points.las",
     ("empty grid",)),
    ("ASCII grid of 0 columns", {"terrain.asc": asc(ncols="0", cells=[])}, "terrain.asc", "points.las",
     ("empty grid",)),
    ("ASCII grid of 0 columns and 2147483647 rows", {"terrain.asc": asc(ncols="0", nrows="2147483647", cells=[])},
     "terrain.asc", "points.las", ("empty grid",)),
    ("binary grid of 0 columns and 2147483647 rows",
     {"terrain.flt": b"", "terrain.hdr": lasfix.hdr_classic(2147483647, 0, cell=10)},
     "terrain.flt", "points.las", ("empty grid",)),
] + NEW_HEADERS


def digest(folder, skip):
    """A fingerprint of every file and folder under folder except skip."""
    h = hashlib.sha256()
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(root, name)
            if name == skip:
                continue
            h.update(path.encode() + b"\0")
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    h.update(f.read())
    return h.hexdigest()


def make_folder(parent, files):
    folder = tempfile.mkdtemp(dir=parent)
    defaults = {"terrain.asc": GOOD_ASC, "points.las": GOOD_LAS}
    for name, data in {**defaults, **files}.items():
        path = os.path.join(folder, name)
        if data is DIRECTORY:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(data)
    return folder


def check_case(slabsift, parent, reference, case):
    name, files, raster, points, expect = case
    folder = make_folder(parent, files)
    output = os.path.join(folder, "kept.las")
    args = [slabsift, raster, points, "kept.las"] + LIMITS
    before = digest(folder, "kept.las")
    problems = []

    result = run(args, folder)
    PEAKS.append(result.peak_rss_kib)
    if result.peak_rss_kib > PEAK_RSS_LIMIT_KIB:
        problems.append(f"took {result.peak_rss_kib} KiB")
    if digest(folder, "kept.las") != before:
        problems.append("an input changed")

    if expect[0] == "refused":
        problems += failures_of_refusal(result, expect[1], expect[2])
        if os.path.exists(output):
            problems.append("left an output behind")
        # Again over an output that exists: the refusal comes before it is opened.
        with open(output, "wb") as f:
            f.write(b"an older output")
        run(args, folder)
        with open(output, "rb") as f:
            if f.read() != b"an older output":
                problems.append("touched the output that existed before")
    else:
        if result.stderr:
            problems.append("wrote to stderr: " + result.stderr[:2000].decode(errors="replace"))
        if expect[0] == "as usual":
            if result.returncode != 0:
                problems.append(f"ended with {result.returncode}, not 0")
            elif open(output, "rb").read() != reference:
                problems.append("output differs from the run over the plain grid")
        else:
            outside = f"{6:28d} points ( 100.00% of input) outside the raster".encode()
            if result.returncode != 1:
                problems.append(f"ended with {result.returncode}, not 1")
            if outside not in result.stdout:
                problems.append("not every point counted outside the raster")
            if b"*** Output file (kept.las) contains no points and it is erased ***" not in result.stdout:
                problems.append("no erasure line")
            if os.path.exists(output):
                problems.append("left an output behind")
    return problems


def main():
    slabsift = os.path.abspath(sys.argv[1])
    failed = 0
    with tempfile.TemporaryDirectory() as parent:
        plain = make_folder(parent, {})
        base = run([slabsift, "terrain.asc", "points.las", "kept.las"] + LIMITS, plain)
        if base.returncode != 0:
            print(f"the run over the plain grid ended with {base.returncode}:\n{base.stdout.decode()}")
            return 1
        with open(os.path.join(plain, "kept.las"), "rb") as f:
            reference = f.read()
        for case in CASES:
            problems = check_case(slabsift, parent, reference, case)
            print(f"{'FAIL' if problems else 'ok  '} {case[0]}")
            for p in problems:
                print(f"       {p}")
            failed += bool(problems)
    print(f"{len(CASES) - failed} of {len(CASES)} hostile cases behave; the largest peak resident memory "
          f"of a run was {max(PEAKS)} KiB (limit {PEAK_RSS_LIMIT_KIB} KiB)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
