#!/usr/bin/env python3
"""End-to-end runs of Slabsift: one row a real invocation, with the files it is given, the exit
status and what the output file must hold afterwards (ABSENT: it must not exist); the whole
standard output is compared byte for byte with the case's file in tests/cli/expected/run/ (the
varying parts normalised as slabsift_cli says). Every other file must come out of the run
unchanged.

Usage: test_run.py --slabsift PATH --maintainer M --organisation O --address A [-k NAME]
                   [--set-exact-output]
"""
import struct
import sys

# slabsift_cli puts the fixture builders (tests/fixtures) on the path.
from slabsift_cli import ABSENT, Case, Fifo, Hardlink, Symlink, options, run_table, subset
from lasfix import asc_grid, flt_grid, hdr_classic, las_file, las_record, vlr

opts = options()
# A build with GDAL reads every other raster name through it, one with libtiff alone the
# GeoTIFF names (.tif, .tiff, .vrt); a case whose console differs names the build it is for.
GDAL = opts.gdal == "ON"
TIFF = opts.tiff == "ON"
BUILD = ", with GDAL" if GDAL else ", with libtiff alone" if TIFF else ", without GDAL"
NAN = float("nan")
FLT_MAX = 3.4028234663852886e+38

# ---------------------------------------------------------------------------------------------
# The standard terrain: 3 rows of 4 cells of 10 units, south-west corner (1000, 2000). Every
# cell has its own value, so a point placed in the wrong cell misses its band. Rows are listed
# as the file stores them, north first; CELL[row][col] counts rows from the south.
# ---------------------------------------------------------------------------------------------
NORTH_TO_SOUTH = [[300, 301, 302, -9999],
                  [200, 201, NAN, 203],
                  [100, 101, 102, 103]]
CELL = NORTH_TO_SOUTH[::-1]
DEM_ASC = asc_grid(NORTH_TO_SOUTH, xll=1000, yll=2000, cell=10)
DEM_HDR = hdr_classic(3, 4, xll=1000, yll=2000, cell=10)
DEM_FLT = flt_grid(NORTH_TO_SOUTH)
DEM = {"dem.asc": DEM_ASC}

# Points: scale 0.25 (exact in binary, so band edges are exact) and offsets at the corner.
SCALE = (0.25, 0.25, 0.25)
ORIGIN = (1000.0, 2000.0, 0.0)


def at(col, row, dz, fmt=1, ret=1, fx=0.5, fy=0.5, reclen=None):
    """A record at (fx, fy) within the cell (col, row) whose z is the cell's value plus dz (dz
    alone over a no-data or NaN cell)."""
    cell = CELL[row][col] if 0 <= row < 3 and 0 <= col < 4 else 0
    base = 0 if cell != cell or cell == -9999 else cell
    return las_record(fmt, round((col + fx) * 40), round((row + fy) * 40), round((base + dz) * 4),
                      ret=ret, gps=1000.5 + row, rgb=(row, col, 7), reclen=reclen)


def las(records, fmt=1, **header):
    header.setdefault("scale", SCALE)
    header.setdefault("origin", ORIGIN)
    return las_file(records, fmt=fmt, **header)


# Two VLRs and three bytes of padding before the points: all of it must reach the output.
VLRS = (vlr() + vlr(user_id=b"LASF_Projection", record_id=2112, payload=b'PROJCS["x"]\x00',
                    description=b"OGC WKT") + b"\x00\xab\xcd")
MAIN_RECORDS = [
    at(0, 0, 1),                                  # kept
    at(1, 2, 29.75, ret=2),                       # kept
    at(1, 0, 50),                                 # above the band
    at(3, 2, 0),                                  # no-data cell
    at(2, 1, 0),                                  # NaN cell: over a cell, outside the band
    las_record(1, 4 * 40 + 1, 20, 400),           # east of the grid
    las_record(1, -4, 20, 400),                   # west of the grid
    at(3, 1, -2),                                 # below the band
    at(2, 2, -1.5, ret=7),                        # kept; return number 7 is in no slot
]
IN = las(MAIN_RECORDS, vlrs=VLRS, nvlr=2, source_id=4711, software=b"other software 1.0")
MAIN_OUT = subset(IN, [0, 1, 8])  # 3 kept, 1 on no-data, 2 outside, 3 not kept


def main_run(name, args, files, **kw):
    return Case(name, args, {**DEM, "in.las": IN, **files}, 0, MAIN_OUT, **kw)


def refused(name, args, files, out_name="out.las", output=ABSENT):
    """A run that ends with -1 (its message is the end of its console)."""
    return Case(name, args, files, 255, output, out_name)


STD_ARGS = ["dem.asc", "in.las", "out.las", "-1.5", "30"]
PREVIOUS = b"an earlier output, which a refused run must not open for writing"

cases = [
    # --- main paths ---------------------------------------------------------------------------
    main_run("points kept", STD_ARGS, {}),
    main_run("binary grid gives the same run", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
             {"dem.flt": DEM_FLT, "dem.hdr": DEM_HDR}),
    main_run("a lower-case grid takes an upper-case header", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
             {"dem.flt": DEM_FLT, "dem.HDR": DEM_HDR}),
    main_run("an existing output is replaced", STD_ARGS, {"out.las": PREVIOUS}),
    Case("no point kept: output erased, exit 1", ["dem.asc", "in.las", "out.las", "100", "200"],
         {**DEM, "in.las": IN, "out.las": PREVIOUS}, 1),
    # COPC needs its octree, which a selection does not keep: the output is plain LAZ, and the
    # run says so (whether or not any point is kept).
    Case("an output named .copc.laz is said to be plain LAZ", ["dem.asc", "in.las", "out.copc.laz", "100", "200"],
         {**DEM, "in.las": IN}, 1, out_name="out.copc.laz"),
    Case("an output named .COPC.LAZ is said to be plain LAZ", ["dem.asc", "in.las", "OUT.Copc.LAZ", "100", "200"],
         {**DEM, "in.las": IN}, 1, out_name="OUT.Copc.LAZ"),
    Case("NaN cell counts as outside the band", ["dem.asc", "in.las", "out.las", "-1000", "1000"],
         {**DEM, "in.las": las([at(2, 1, 0)])}, 1),
    Case("no points in the input: shares print 0.00", STD_ARGS,
         {**DEM, "in.las": las([], fmt=3, vlrs=VLRS)}, 1),

    # --- command line -------------------------------------------------------------------------
    refused("no arguments: usage", [], {}),
    refused("six arguments: usage", STD_ARGS + ["1"], {**DEM, "in.las": IN}),
    # (A raster name that no format takes is refused with how to convert the raster.)
    refused("raster name without an extension" + BUILD, ["dem", "in.las", "out.las", "0", "1"], {"in.las": IN}),
    # The raster's name is judged when the raster is read, after the LAS names and the input.
    refused("a missing input is named before the raster's extension", ["dem.txt", "nope.las", "out.las", "0", "1"],
            {"dem.txt": DEM_ASC}),
    refused("raster of a four-letter extension" + BUILD, ["dem.tiff", "i", "o", "0", "1"], {"dem.tiff": DEM_ASC})
    if GDAL or TIFF else
    refused("raster of a four-letter extension" + BUILD, ["dem.tiff", "in.las", "out.las", "0", "1"],
            {"dem.tiff": DEM_ASC, "in.las": IN}),
    refused("input name without a dot", ["dem.asc", "in_las", "out.las", "0", "1"], DEM),
    refused("output name too short", ["dem.asc", "in.las", "o.l", "0", "1"], {**DEM, "in.las": IN}, out_name="o.l"),
    refused("same name twice", ["dem.asc", "in.las", "in.las", "0", "1"], {**DEM, "in.las": IN},
            out_name="in.las", output=IN),
    refused("input missing", ["dem.asc", "missing.las", "out.las", "0", "1"], DEM),
    # With GDAL an ASCII grid under another name is GDAL's to read (its AAIGrid driver); its
    # header's bounds (all 0) lie off the raster, so every cell is read on demand. GDAL takes a
    # grid of whole numbers for one of integers, where the "nan" cell is 0: the point over it,
    # at 0, lies in the band there and is kept too.
    Case("raster of another extension" + BUILD, ["dem.txt", "in.las", "out.las", "-1.5", "30"],
         {"dem.txt": DEM_ASC, "in.las": IN}, 0, subset(IN, [0, 1, 4, 8]))
    if GDAL else
    refused("raster of another extension" + BUILD, ["dem.txt", "in.las", "out.las", "0", "1"],
            {"dem.txt": DEM_ASC, "in.las": IN}),
    refused("raster missing", ["nodem.asc", "in.las", "out.las", "0", "1"], {"in.las": IN}),
    refused("binary grid without its header", ["dem.flt", "in.las", "out.las", "0", "1"],
            {"dem.flt": DEM_FLT, "in.las": IN}),
    refused("header without its binary grid", ["dem.flt", "in.las", "out.las", "0", "1"],
            {"dem.hdr": DEM_HDR, "in.las": IN}),

    # --- options: before the five arguments, and only there -----------------------------------
    Case("--help: the usage with the options", ["--help"], {}, 0),
    Case("--help with arguments: the usage alone", ["--help"] + STD_ARGS, {**DEM, "in.las": IN}, 0),
    Case("--version", ["--version"], {}, 0),
    refused("an unknown option: the usage with the options", ["--nope"] + STD_ARGS, {**DEM, "in.las": IN}),
    refused("an option with a value is unknown", ["--bilinear=yes"] + STD_ARGS, {**DEM, "in.las": IN}),
    refused("an option after the raster is an argument", ["dem.asc", "--bilinear", "in.las", "out.las", "0", "1"],
            {**DEM, "in.las": IN}),
    refused("options and four arguments: usage", ["--bilinear", "dem.asc", "in.las", "out.las", "0"],
            {**DEM, "in.las": IN}),
    main_run("-- ends the options", ["--"] + STD_ARGS, {}),
    main_run("a raster name beginning with -- after --", ["--", "--dem.asc", "in.las", "out.las", "-1.5", "30"],
             {"--dem.asc": DEM_ASC}),
    main_run("a raster name beginning with - is an argument", ["-dem.asc", "in.las", "out.las", "-1.5", "30"],
             {"-dem.asc": DEM_ASC}),

    # --- limits -------------------------------------------------------------------------------
    refused("equal limits", ["dem.asc", "in.las", "out.las", "2", "2"], {**DEM, "in.las": IN}),
    refused("limits the wrong way round", ["dem.asc", "in.las", "out.las", "5", "-1.25"],
            {**DEM, "in.las": IN}),
    refused("exponent in a limit", ["dem.asc", "in.las", "out.las", "1e3", "2000"],
            {**DEM, "in.las": IN}),
    refused("plus sign in a limit", ["dem.asc", "in.las", "out.las", "0", "+2"],
            {**DEM, "in.las": IN}),
    Case("a trailing point and a leading point are numbers", ["dem.asc", "in.las", "out.las", "0.", ".5"],
         {**DEM, "in.las": IN}, 1),
]
# Limits that pass the character rule but that the conversion does not read whole: refused with
# the same message, before any file is opened (the input named here does not exist, and an
# earlier output is left as it was).
for low, high, bad in [("", "30", ""), ("-1", "", ""), ("1-2", "30", "1-2"), ("5-", "30", "5-"),
                       (".-", "30", ".-"), ("-.", "30", "-."), ("0", "2-", "2-"), ("0", "3.-", "3.-")]:
    cases.append(refused(f"limits {low!r} and {high!r}: {bad!r} is not read whole",
                         ["dem.asc", "missing.las", "out.las", low, high], {**DEM, "out.las": PREVIOUS},
                         output=PREVIOUS))

# Digits beyond the largest double would make an infinite limit: refused as well, before any
# file is opened. 300 digits (about 1e299) are a large number like any other: every point over a
# valid cell below the high limit is kept.
BEYOND_DOUBLE = "1" + "0" * 309
for low, high, bad in [("-" + BEYOND_DOUBLE, "30", "-" + BEYOND_DOUBLE), ("0", BEYOND_DOUBLE, BEYOND_DOUBLE)]:
    cases.append(refused(f"limit of {len(bad)} characters overflows to infinity",
                         ["dem.asc", "missing.las", "out.las", low, high], {**DEM, "out.las": PREVIOUS},
                         output=PREVIOUS))
cases.append(Case("a limit of 300 digits is a number", ["dem.asc", "in.las", "out.las", "-" + "9" * 300, "30"],
                  {**DEM, "in.las": IN}, 0, subset(IN, [0, 1, 7, 8])))

# --- selection geometry ---------------------------------------------------------------------
EDGES = las([at(0, 0, dz, fmt=0) for dz in (-1.5, 30, -1.75, 30.25)] + [at(1, 1, 30, fmt=0)], fmt=0)
BORDERS = las([
    las_record(0, 0, 20, 404),     # x exactly at the west edge: column 0, kept
    las_record(0, 160, 20, 404),   # x at minx + ncols * cellsize: outside
    las_record(0, -1, 20, 404),    # x a quarter unit west of the grid: outside
    las_record(0, 20, 0, 404),     # y exactly at the south edge: row 0, kept
    las_record(0, 20, 120, 404),   # y at miny + nrows * cellsize: outside
    las_record(0, 20, -1, 404),    # y south of the grid: outside
], fmt=0)
cases += [
    Case("band edges are inclusive", STD_ARGS, {**DEM, "in.las": EDGES}, 0,
         subset(EDGES, [0, 1, 4])),
    Case("grid borders", ["dem.asc", "in.las", "out.las", "0", "2"], {**DEM, "in.las": BORDERS}, 0,
         subset(BORDERS, [0, 3])),
]

# --- an output name that is a symbolic link: the file it leads to is replaced, the link stays ---
# (a relative link is read from its own folder, and a chain of links is followed to its end)
CHAIN = {"out.las": Symlink("sub/link.las"), "sub/link.las": Symlink("real.las")}
cases += [
    main_run("output through a symbolic link replaces its target", STD_ARGS,
             {"out.las": Symlink("real.las"), "real.las": PREVIOUS}, out_name="real.las"),
    main_run("output through a chain of links replaces the last target", STD_ARGS,
             {**CHAIN, "sub/real.las": PREVIOUS}, out_name="sub/real.las"),
    main_run("output through a dangling link creates its target", STD_ARGS,
             {"out.las": Symlink("sub/new.las"), "sub/keep": b""}, out_name="sub/new.las"),
    Case("no point kept through a link: target removed, link left dangling",
         ["dem.asc", "in.las", "out.las", "100", "200"],
         {**DEM, "in.las": IN, **CHAIN, "sub/real.las": PREVIOUS}, 1,
         ABSENT, "sub/real.las"),
]

# --- progress of the pass ---------------------------------------------------------------------
# Each figure is the share of records done before the line: 50 records print one line, 0; 150
# print every record, two thirds of a percent apart; 1050 every tenth, 20/21 of a percent apart;
# 10000 every hundredth, 0 to 99. None goes past 99.
for n in [50, 150, 1050, 10000]:
    data = las([at(k % 4, 0, 1, fmt=0) for k in range(n)], fmt=0)
    cases.append(Case(f"progress with {n} points", STD_ARGS, {**DEM, "in.las": data}, 0,
                      subset(data, range(n))))

# --- 2. the output is the input under another name --------------------------------------------
for out_name, link in [("./in.las", None), ("hard.las", Hardlink("in.las")),
                       ("soft.las", Symlink("in.las"))]:
    cases.append(refused(f"same file as {out_name}", ["dem.asc", "in.las", out_name, "0", "1"],
                         {**DEM, "in.las": IN, **({out_name: link} if link else {})},
                         out_name=out_name, output=IN))
# ... or the raster, or a binary grid's header: the run reads them too.
FLT_FILES = {"dem.flt": DEM_FLT, "dem.hdr": DEM_HDR}
for raster, grid, out_name, link, content in [
        ("dem.asc", DEM, "soft.las", Symlink("dem.asc"), DEM_ASC),
        ("dem.asc", DEM, "hard.las", Hardlink("dem.asc"), DEM_ASC),
        ("dem.flt", FLT_FILES, "soft.las", Symlink("dem.flt"), DEM_FLT),
        ("dem.flt", FLT_FILES, "hdr.las", Hardlink("dem.hdr"), DEM_HDR),
        ("dem.flt", {"dem.flt": DEM_FLT, "dem.HDR": DEM_HDR}, "hdr.las", Hardlink("dem.HDR"), DEM_HDR)]:
    cases.append(refused(f"output {out_name} is {link.target}", [raster, "in.las", out_name, "0", "1"],
                         {**grid, "in.las": IN, out_name: link},
                         out_name=out_name, output=content))

# --- 3. the output name is checked before the work ---------------------------------------------
cases += [
    refused("output not named .las", ["dem.asc", "in.las", "out.txt", "-1.5", "30"],
            {**DEM, "in.las": IN}, out_name="out.txt"),
    refused("output not named .las or .laz is not touched", ["dem.asc", "in.las", "out.LAX", "-1.5", "30"],
            {**DEM, "in.las": IN, "out.LAX": PREVIOUS}, out_name="out.LAX", output=PREVIOUS),
    refused("input not named .las or .laz in any case", ["dem.asc", "in.LAX", "out.las", "-1.5", "30"],
            {**DEM, "in.LAX": IN}),
    # A .laz name is read through the decoder: plain LAS under it is refused, not guessed at.
    refused("input named .laz holding plain LAS", ["dem.asc", "in.LAZ", "out.las", "-1.5", "30"],
            {**DEM, "in.LAZ": IN}),
]
# Upper-case and mixed-case .las names, for the input and the output: read, written, replaced,
# or erased when nothing is kept.
for inp, out, previous in [("IN.LAS", "out.las", None), ("in.las", "TILE.LAS", None),
                           ("In.Las", "Out.lAs", PREVIOUS)]:
    cases.append(Case(f"{inp} to {out}", ["dem.asc", inp, out, "-1.5", "30"],
                      {**DEM, inp: IN, **({out: previous} if previous else {})}, 0,
                      MAIN_OUT, out_name=out))
cases.append(Case("no point kept: TILE.LAS erased", ["dem.asc", "IN.LAS", "TILE.LAS", "100", "200"],
                  {**DEM, "IN.LAS": IN, "TILE.LAS": PREVIOUS}, 1, out_name="TILE.LAS"))

# --- 4. the corner in double precision: 4999999.75 is not a single-precision float ------------
# In single precision the corner becomes 4999999.5 or 5000000.0; either moves one of these
# points out of column 0, where its band is.
CORNER = asc_grid([[0, 1000]], xll=4999999.75, yll=0, cell=1)
CORNER_IN = las([las_record(0, 80, 50, 50), las_record(0, 160, 50, 50)], fmt=0,
                scale=(0.01, 0.01, 0.01), origin=(4999999.0, 0.0, 0.0))
cases.append(Case("corner 4999999.75 in double precision", ["dem.asc", "in.las", "out.las", "0", "1"],
                  {"dem.asc": CORNER, "in.las": CORNER_IN}, 0,
                  subset(CORNER_IN, [0, 1])))

# --- 5. the no-data value read as a number, and grids without one -----------------------------
# Three cells: no-data, 5 and 7; points over each, 0.5 above the cell.
NODATA_IN = las([las_record(0, 20, 20, -39994), las_record(0, 60, 20, 22), las_record(0, 100, 20, 30)],
                fmt=0, origin=(0.0, 0.0, 0.0))


def nodata_case(name, grid, kept=(1, 2), flt=False):
    files_ = {"in.las": NODATA_IN, **grid}
    raster = "dem.flt" if flt else "dem.asc"
    return Case(name, [raster, "in.las", "out.las", "0", "1"], files_, 0,
                subset(NODATA_IN, kept))


cases += [
    nodata_case("no-data -99.5", {"dem.asc": asc_grid([[-99.5, 5, 7]], cell=10, nodata=-99.5)}),
    nodata_case("no-data -3.4028234663852886e+38",
                {"dem.asc": asc_grid([["-3.4028234663852886e+38", 5, 7]], cell=10,
                                     nodata="-3.4028234663852886e+38")}),
    nodata_case("binary grid no-data -3.4028235e+38",
                {"dem.flt": flt_grid([[-FLT_MAX, 5, 7]]),
                 "dem.hdr": hdr_classic(1, 3, cell=10, nodata="-3.4028235e+38")}, flt=True),
    # Without a no-data pair, -9999 is a height like any other: the point 0.5 above it is kept.
    nodata_case("ASCII grid without a no-data pair",
                {"dem.asc": asc_grid([[-9999, 5, 7]], cell=10, nodata=None)}, kept=(0, 1, 2)),
    nodata_case("binary grid whose sixth pair is byteorder",
                {"dem.flt": flt_grid([[-9999, 5, 7]]),
                 "dem.hdr": hdr_classic(1, 3, cell=10, nodata=None, byteorder="LSBFIRST")},
                kept=(0, 1, 2), flt=True),
]

# --- 6. cell-centre origin; other keywords are not compared ------------------------------------
CENTRE = asc_grid(NORTH_TO_SOUTH, xll=1005, yll=2005, cell=10,
                  keywords=("NCOLS", "NROWS", "XLLCENTER", "YllCenter", "CELLSIZE", "NODATA_VALUE"))
MISSPELT = asc_grid(NORTH_TO_SOUTH, xll=1000, yll=2000, cell=10,
                    keywords=("spalten", "zeilen", "xllcentre", "links_unten", "zelle", "leer"))
cases += [
    main_run("xllcenter and yllcenter", STD_ARGS, {"dem.asc": CENTRE}),
    main_run("misspelt keywords load by position", STD_ARGS, {"dem.asc": MISSPELT}),
]

# --- 7. byte order of the binary grid ----------------------------------------------------------
for order, big in [("MSBFIRST", True), ("m", True), ("LSBFIRST", False), ("I", False)]:
    cases.append(main_run(f"byteorder {order}", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
                          {"dem.flt": flt_grid(NORTH_TO_SOUTH, big_endian=big),
                           "dem.hdr": DEM_HDR + f"BYTEORDER {order}\n".encode()}))

# --- 8. rasters that cannot be right: refused before any output is opened ----------------------
def bad_raster(name, grid, flt=False):
    raster = "dem.flt" if flt else "dem.asc"
    return refused(name, [raster, "in.las", "out.las", "0", "1"],
                   {"in.las": IN, "out.las": PREVIOUS, **grid}, output=PREVIOUS)


def asc_header(pairs):
    return "".join(f"{k} {v}\n" for k, v in pairs)


def asc_text(ncols=4, nrows=3, xll=1000, yll=2000, cell=10, nodata=-9999, body="1 2 3 4\n" * 3):
    return {"dem.asc": (asc_header([("ncols", ncols), ("nrows", nrows), ("xllcorner", xll),
                                    ("yllcorner", yll), ("cellsize", cell),
                                    ("NODATA_value", nodata)]) + body).encode()}


cases += [
    bad_raster("negative row count", asc_text(nrows=-3)),
    bad_raster("column count beyond 32 bits", asc_text(ncols=3000000000)),
    bad_raster("cell size 0", asc_text(cell=0)),
    bad_raster("negative cell size", asc_text(cell=-10)),
    bad_raster("infinite cell size", asc_text(cell="inf")),
    bad_raster("header value not a number", asc_text(yll="2000m")),
    bad_raster("binary header value not a number",
               {"dem.flt": DEM_FLT, "dem.hdr": DEM_HDR.replace(b"ncols 4", b"ncols four")}, flt=True),
    bad_raster("no-data value not a number", asc_text(nodata="none")),
    bad_raster("cell not a number", asc_text(body="1 2 3 4\n5 6 x 8\n9 10 11 12\n")),
    bad_raster("grid ends before its last cell", asc_text(body="1 2 3 4\n5 6 7 8\n9 10 11" + " " * 8)),
    bad_raster("grid claims more cells than its file holds",
               asc_text(ncols=100000, nrows=100000)),
    bad_raster("binary grid of the wrong size", {"dem.flt": DEM_FLT[:-4], "dem.hdr": DEM_HDR}, flt=True),
    bad_raster("binary header ends early", {"dem.flt": DEM_FLT, "dem.hdr": b"ncols 4\nnrows 3\n"}, flt=True),
    bad_raster("unknown byte order",
               {"dem.flt": DEM_FLT, "dem.hdr": DEM_HDR + b"byteorder VAX\n"},
               flt=True),
]

# --- 9. check_las refusals, and 1.0/1.1 files declaring format 2 or 3 --------------------------
def bad_input(name, data):
    return refused(name, ["dem.asc", "in.las", "out.las", "0", "1"], {**DEM, "in.las": data})


cases += [
    bad_input("input shorter than its header", IN[:150]),
    bad_input("input without the signature", b"LASX" + IN[4:]),
    bad_input("OffsetToData inside the header", las([at(0, 0, 1)], offset=100)),
    bad_input("OffsetToData past the end", las([at(0, 0, 1)], offset=5000)),
    bad_input("version 1.5", las([], version=(1, 5))),
    bad_input("version 2.0", las([], version=(2, 0))),
    bad_input("point format 4", las([], fmt=4)),
    bad_input("format 1 shorter than its fields", las([], fmt=1, reclen=27)),
    bad_input("LASType 0 with records shorter than 20 bytes", las([], fmt=2, version=(1, 1), reclen=12)),
]
# Extra bytes after a format's fields are carried with the record (PDAL writes them in 1.2).
EXTRA = las([at(0, 0, 1, reclen=34), at(1, 0, 50, reclen=34), at(2, 2, -1.5, ret=7, reclen=34)], fmt=1,
            reclen=34, vlrs=VLRS)
cases.append(Case("format 1 with 6 extra bytes", STD_ARGS, {**DEM, "in.las": EXTRA}, 0, subset(EXTRA, [0, 2])))
for version, fmt, reclen in [((1, 1), 3, 40), ((1, 0), 2, 20)]:
    data = las([at(0, 0, 1, fmt=0, reclen=reclen), at(1, 0, 50, fmt=0, reclen=reclen),
                at(2, 0, 0, fmt=0, ret=3, reclen=reclen)], fmt=fmt, version=version, reclen=reclen,
               vlrs=VLRS)
    cases.append(Case(f"LAS {version[0]}.{version[1]} format {fmt} read with {reclen}-byte records",
                      STD_ARGS, {**DEM, "in.las": data}, 0,
                      subset(data, [0, 2])))

# --- 10. truncated input, refused before the raster and before any output ------------------------
TRUNCATED = IN[:-10]
HUGE_CLAIM = bytearray(las([at(0, 0, 1)]))
struct.pack_into("<I", HUGE_CLAIM, 107, 3000000000)
cases += [
    refused("truncated input", STD_ARGS, {**DEM, "in.las": TRUNCATED}),
    refused("truncated input leaves an existing output alone", STD_ARGS,
            {**DEM, "in.las": TRUNCATED, "out.las": PREVIOUS},
            output=PREVIOUS),
    # 13: the count prints unsigned
    refused("point count above 2147483647 prints unsigned", STD_ARGS,
            {**DEM, "in.las": bytes(HUGE_CLAIM)}),
]

# --- 12. an output that cannot be written: message, exit -1, nothing left ----------------------
cases.append(refused("output on a full device", STD_ARGS,
                     {**DEM, "in.las": IN, "out.las": Symlink("/dev/full")}, output=Symlink("/dev/full")))
# A device receives the finished file whole; the console's own stream is refused at once.
cases.append(Case("output to a device", STD_ARGS, {**DEM, "in.las": IN, "out.las": Symlink("/dev/null")}, 0,
                  Symlink("/dev/null")))
for console in ["/dev/stdout", "/proc/self/fd/1"]:
    cases.append(refused(f"output {console}, the console's stream", STD_ARGS,
                         {**DEM, "in.las": IN, "out.las": Symlink(console)}, output=Symlink(console)))

# --- 12b. a pipe, a device or a folder is not read as a grid or a LAS file ---------------------
cases += [
    refused("input that is a pipe", STD_ARGS, {**DEM, "in.las": Fifo()}),
    refused("input that is a device", STD_ARGS, {**DEM, "in.las": Symlink("/dev/zero")}),
    refused("ASCII grid that is a pipe", STD_ARGS, {"dem.asc": Fifo(), "in.las": IN}),
    refused("binary grid's header that is a pipe", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
            {"dem.flt": DEM_FLT, "dem.hdr": Fifo(), "in.las": IN}),
    refused("binary grid that is a pipe", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
            {"dem.flt": Fifo(), "dem.hdr": DEM_HDR, "in.las": IN}),
    refused("binary grid that is a folder's name", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
            {"dem.flt": Symlink("."), "dem.hdr": DEM_HDR, "in.las": IN}),
]

# --- 14. the reading progress shows the share of the rows read ----------------------------------
TALL_IN = las([at(0, 0, 1, fmt=0)], fmt=0, scale=(0.25, 0.25, 0.25), origin=(0.0, 0.0, 0.0))
# Every row of 60 (ASCII) and of 15 (binary) reports, with its share rounded down.
for rows, raster, grid in [
        (60, "dem.asc", {"dem.asc": asc_grid([[101]] * 60, cell=10)}),
        (15, "dem.flt", {"dem.flt": flt_grid([[101]] * 15), "dem.hdr": hdr_classic(15, 1, cell=10)})]:
    cases.append(Case(f"reading progress of {rows} rows is the share of rows read",
                      [raster, "in.las", "out.las", "0", "2"], {**grid, "in.las": TALL_IN}, 0,
                      subset(TALL_IN, [0])))

# --- 15. indices beyond 32 bits are outside; long file names -------------------------------------
# Cells of 1/16 unit and coordinates of a quarter unit: column index 4X. A point at X = 2^30 + 1
# has column 2^32 + 4, which taken modulo 2^32 would be column 4, inside the grid and in the band.
FAR = las([las_record(0, 2**30 + 1, 0, 0), las_record(0, 1, 2**30, 0), las_record(0, 1, 0, 0)],
          fmt=0, scale=(0.25, 0.25, 0.25), origin=(0.0, 0.0, 0.0))
cases.append(Case("index beyond 32 bits is outside", ["dem.asc", "in.las", "out.las", "-1", "1"],
                  {"dem.asc": asc_grid([[0, 0, 0, 0, 0]], cell=0.0625), "in.las": FAR}, 0,
                  subset(FAR, [2])))
LONG_DEM = "terrain_" + "d" * 96 + ".flt"
LONG_IN = "points_" + "i" * 90 + ".las"
LONG_OUT = "sub/" + "o" * 120 + ".las"
cases.append(Case("file names longer than 79 characters",
                  [LONG_DEM, LONG_IN, LONG_OUT, "-1.5", "30"],
                  {LONG_DEM: DEM_FLT, LONG_DEM[:-4] + ".hdr": DEM_HDR, LONG_IN: IN, "sub/keep": b""}, 0,
                  subset(IN, [0, 1, 8]), out_name=LONG_OUT))

# --- 16. extremes at the ends of the signed 32-bit range -----------------------------------------
# Every X is 2147483647 and every Z -2147483648: started from 2147483646 and -2147483646, the
# header would get a MinX and a MaxZ that no record has.
# x = 1021.47..., z = 102.0 (column 2 of the south row, whose cell is 102).
EXTREME = las([las_record(0, 2147483647, 20, -2147483648, ret=1),
               las_record(0, 2147483647, 28, -2147483648, ret=2)], fmt=0,
              scale=(1e-8, 0.25, 1e-8), origin=(1000.0, 2000.0, 123.47483648))
EXTREME_OUT = subset(EXTREME, [0, 1])
assert struct.unpack_from("<d", EXTREME_OUT, 187)[0] == 1000.0 + 1e-8 * 2147483647
assert struct.unpack_from("<d", EXTREME_OUT, 211)[0] == 123.47483648 + 1e-8 * -2147483648
cases.append(Case("extremes at the ends of the 32-bit range", ["dem.asc", "in.las", "out.las", "-1", "1"],
                  {**DEM, "in.las": EXTREME}, 0, EXTREME_OUT))

# --- 17. raster extensions in any case; a .FLT grid's header as .HDR or .hdr -----------------
for raster, grid in [("DEM.ASC", {"DEM.ASC": DEM_ASC}), ("dem.Asc", {"dem.Asc": DEM_ASC}),
                     ("DEM.FLT", {"DEM.FLT": DEM_FLT, "DEM.HDR": DEM_HDR}),
                     ("DEM.FLT", {"DEM.FLT": DEM_FLT, "DEM.hdr": DEM_HDR}),
                     ("Dem.Flt", {"Dem.Flt": DEM_FLT, "Dem.Hdr": DEM_HDR})]:
    cases.append(main_run(f"raster {raster} with {' and '.join(grid)}", [raster, "in.las", "out.las", "-1.5", "30"],
                          grid))


# --- 18. header keywords by name, wherever they stand; other keywords by their place --------
def grid_text(pairs, rows=NORTH_TO_SOUTH):
    return (asc_header(pairs) + "".join(" ".join(str(c) for c in row) + "\n" for row in rows)).encode()


USUAL = [("ncols", 4), ("nrows", 3), ("xllcorner", 1000), ("yllcorner", 2000), ("cellsize", 10),
         ("NODATA_value", -9999)]
for label, pairs in [
        ("nrows before ncols", [USUAL[1], USUAL[0]] + USUAL[2:]),
        ("cellsize above the corners", USUAL[:2] + [USUAL[4], USUAL[2], USUAL[3], USUAL[5]]),
        ("NODATA_VALUE first, keywords in upper case", [("NODATA_VALUE", -9999)]
         + [(k.upper(), v) for k, v in USUAL[:5]]),
        ("known keywords out of place among unknown ones", [("spalten", 4), ("zeilen", 3), ("links", 1000),
                                                           ("unten", 2000), ("nodata", -9999), ("CellSize", 10)]),
        ("equal dx and dy", USUAL[:4] + [("dx", 10), ("dy", 10), USUAL[5]]),
        ("dy before dx, then an unknown keyword in the no-data place",
         USUAL[:4] + [("dy", 10), ("dx", 10), ("leer", -9999)])]:
    cases.append(main_run(f"ASCII header: {label}", STD_ARGS, {"dem.asc": grid_text(pairs)}))
    cases.append(main_run(f"classic .hdr: {label}", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
                          {"dem.flt": DEM_FLT, "dem.hdr": asc_header(pairs).encode()}))
cases.append(main_run("classic .hdr: byteorder before NODATA_value",
                      ["dem.flt", "in.las", "out.las", "-1.5", "30"],
                      {"dem.flt": DEM_FLT, "dem.hdr": asc_header(USUAL[:5] + [("byteorder", "LSBFIRST"),
                                                                             USUAL[5]]).encode()}))
for label, pairs in [
        ("a known keyword twice", USUAL[:3] + [("NROWS", 3)] + USUAL[4:]),
        ("xllcenter after xllcorner", USUAL[:4] + [("xllcenter", 1005)] + USUAL[4:]),
        ("dx beside cellsize", USUAL[:5] + [("dx", 10), ("dy", 10)]),
        ("an unknown keyword in a place given by name",
         [("cellsize", 10), ("spalten", 4), ("zeilen", 3), ("links", 1000), ("unten", 2000), ("leer", -9999)]),
        ("unequal dx and dy", USUAL[:4] + [("dx", 10), ("dy", 4), USUAL[5]]),
        ("dx without dy", USUAL[:4] + [("dx", 10), USUAL[5]])]:
    cases.append(bad_raster(f"ASCII header: {label}", {"dem.asc": grid_text(pairs)}))
    cases.append(bad_raster(f"classic .hdr: {label}", {"dem.flt": DEM_FLT, "dem.hdr": asc_header(pairs).encode()},
                            flt=True))
cases.append(bad_raster("classic .hdr: a no-data pair after the sixth",
                        {"dem.flt": DEM_FLT, "dem.hdr": asc_header(USUAL + [("nodata", -1)]).encode()},
                        flt=True))
# Past its six places a classic header's other keywords are not read, as before.
cases.append(main_run("classic .hdr: unknown keywords past the six places are not read",
                      ["dem.flt", "in.las", "out.las", "-1.5", "30"],
                      {"dem.flt": DEM_FLT,
                       "dem.hdr": asc_header(USUAL + [("nbits", 32), ("layout", "bil")]).encode()}))

# --- 19. a NaN no-data value; headers of five pairs ----------------------------------------
NAN_GRID = [["nan", 5, 7]]
cases += [
    nodata_case("no-data nan: NaN cells are no-data cells",
                {"dem.asc": asc_grid(NAN_GRID, cell=10, nodata="nan")}),
    nodata_case("binary grid, no-data NaN", {"dem.flt": flt_grid([[NAN, 5, 7]]),
                                             "dem.hdr": hdr_classic(1, 3, cell=10, nodata="NaN")}, flt=True),
    nodata_case("classic .hdr of five pairs: no no-data value",
                {"dem.flt": flt_grid([[-9999, 5, 7]]), "dem.hdr": hdr_classic(1, 3, cell=10, nodata=None)},
                kept=(0, 1, 2), flt=True),
]
FIVE_PAIRS = "ncols {}\nnrows {}\nxllcorner 0\nyllcorner 0\ncellsize 10\n"
for cols, rows in [(4, 0), (0, 3)]:
    cases.append(Case(f"ASCII grid of {rows} rows and {cols} columns, header of five pairs", STD_ARGS,
                      {"dem.asc": FIVE_PAIRS.format(cols, rows).encode(), "in.las": IN}, 1))
# Rows without columns report as rows do.
for rows, raster, grid in [
        (60, "dem.asc", {"dem.asc": FIVE_PAIRS.format(0, 60).encode()}),
        (1000, "dem.flt", {"dem.flt": b"", "dem.hdr": hdr_classic(1000, 0, cell=10)})]:
    cases.append(Case(f"{rows} rows of 0 columns print their progress", [raster, "in.las", "out.las", "0", "2"],
                      {**grid, "in.las": TALL_IN}, 1))

sys.exit(run_table(opts, cases, "run"))
