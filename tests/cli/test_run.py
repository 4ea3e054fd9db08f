#!/usr/bin/env python3
"""End-to-end runs of Slabsift: one row a real invocation, with the files it is given, the exit
status, the whole standard output byte for byte (only the elapsed seconds masked), and what the
output file must hold afterwards (ABSENT: it must not exist). Every other file must come out of
the run unchanged.

Usage: test_run.py --slabsift PATH --maintainer M --organisation O --address A [-k NAME]
"""
import struct
import sys

# slabsift_cli puts the fixture builders (tests/fixtures) on the path.
from slabsift_cli import (ABSENT, USAGE, Case, Fifo, Hardlink, Symlink, asc_description, asc_reading,
                          banner, files, flt_description, flt_reading, gdal_description,
                          gdal_reading, limits, options,
                          processing, run_table, run_text, subset, summary)
from lasfix import asc_grid, flt_grid, hdr_classic, las_file, las_record, vlr

opts = options()
BANNER = banner(opts.maintainer, opts.organisation, opts.address)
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
ASC_TEXT = asc_description("dem.asc", 3, 4, 1000, 2000, 10, -9999) + asc_reading()
FLT_TEXT = flt_description("dem.flt", 3, 4, 1000, 2000, 10, -9999) + flt_reading()
# A build with GDAL reads every other raster name through it.
GDAL = opts.gdal == "ON"
GDAL_TXT_TEXT = gdal_description("dem.txt", "AAIGrid", 3, 4, 1000, 2000, 10, -9999) + gdal_reading()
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
MAIN_OUT = subset(IN, [0, 1, 8])
MAIN_TEXT = run_text(ASC_TEXT, -1.5, 30, "in.las", 9, "out.las", kept=3, nodata=1, outside=2)


def main_run(name, args, files, text=MAIN_TEXT, **kw):
    return Case(name, args, {**DEM, "in.las": IN, **files}, 0, BANNER + text, MAIN_OUT, **kw)


def refused(name, args, files, message, out_name="out.las", output=ABSENT, before=""):
    """A run that ends with -1 after the banner, what is printed before the message, and the
    message."""
    return Case(name, args, files, 255, BANNER + before + message, output, out_name)


STD_ARGS = ["dem.asc", "in.las", "out.las", "-1.5", "30"]
# A raster name that no format takes.
NO_READER = ('\nFile extension of %s should be either "asc" or  "flt"\n'
             "Convert another raster to a binary float grid first: "
             "gdal_translate -of EHdr -ot Float32 dem.tif dem.flt\n")
PREVIOUS = b"an earlier output, which a refused run must not open for writing"

cases = [
    # --- main paths ---------------------------------------------------------------------------
    main_run("points kept", STD_ARGS, {}),
    main_run("binary grid gives the same run", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
             {"dem.flt": DEM_FLT, "dem.hdr": DEM_HDR},
             run_text(FLT_TEXT, -1.5, 30, "in.las", 9, "out.las", kept=3, nodata=1, outside=2)),
    main_run("a lower-case grid takes an upper-case header", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
             {"dem.flt": DEM_FLT, "dem.HDR": DEM_HDR},
             run_text(FLT_TEXT, -1.5, 30, "in.las", 9, "out.las", kept=3, nodata=1, outside=2)),
    main_run("an existing output is replaced", STD_ARGS, {"out.las": PREVIOUS}),
    Case("no point kept: output erased, exit 1", ["dem.asc", "in.las", "out.las", "100", "200"],
         {**DEM, "in.las": IN, "out.las": PREVIOUS}, 1,
         BANNER + run_text(ASC_TEXT, 100, 200, "in.las", 9, "out.las", kept=0, nodata=1,
                           outside=2)),
    Case("NaN cell counts as outside the band", ["dem.asc", "in.las", "out.las", "-1000", "1000"],
         {**DEM, "in.las": las([at(2, 1, 0)])}, 1,
         BANNER + run_text(ASC_TEXT, -1000, 1000, "in.las", 1, "out.las", kept=0)),
    Case("no points in the input: shares print 0.00", STD_ARGS,
         {**DEM, "in.las": las([], fmt=3, vlrs=VLRS)}, 1,
         BANNER + run_text(ASC_TEXT, -1.5, 30, "in.las", 0, "out.las", kept=0)),

    # --- command line -------------------------------------------------------------------------
    refused("no arguments: usage", [], {}, USAGE),
    refused("six arguments: usage", STD_ARGS + ["1"], {**DEM, "in.las": IN}, USAGE),
    refused("raster name without an extension", ["dem", "in.las", "out.las", "0", "1"], {"in.las": IN},
            GDAL and "Failed to open file dem for reading\n" or NO_READER % "dem"),
    refused("raster name checked first", ["dem_asc", "i", "o", "0", "1"], {},
            GDAL and "\nFile name (i) is too short\n" or NO_READER % "dem_asc"),
    refused("raster of a four-letter extension", ["dem.tiff", "i", "o", "0", "1"], {"dem.tiff": DEM_ASC},
            GDAL and "\nFile name (i) is too short\n" or NO_READER % "dem.tiff"),
    refused("input name without a dot", ["dem.asc", "in_las", "out.las", "0", "1"], DEM,
            "\nExtension of file in_las should be preceeded by a dot (.)\n"),
    refused("output name too short", ["dem.asc", "in.las", "o.l", "0", "1"], {**DEM, "in.las": IN},
            "\nFile name (o.l) is too short\n", out_name="o.l"),
    refused("same name twice", ["dem.asc", "in.las", "in.las", "0", "1"], {**DEM, "in.las": IN},
            "\nSame file name (in.las) has been specified twice\n", out_name="in.las", output=IN),
    refused("input missing", ["dem.asc", "missing.las", "out.las", "0", "1"], DEM,
            "Unable to open file missing.las in file_access()\n\nFile missing.las does NOT exist\n"),
    # With GDAL an ASCII grid under another name is GDAL's to read (its AAIGrid driver); its
    # header's bounds (all 0) lie off the raster, so every cell is read on demand. GDAL takes a
    # grid of whole numbers for one of integers, where the "nan" cell is 0: the point over it,
    # at 0, lies in the band there and is kept too.
    Case("raster of another extension, read through GDAL", ["dem.txt", "in.las", "out.las", "-1.5", "30"],
         {"dem.txt": DEM_ASC, "in.las": IN}, 0,
         BANNER + run_text(GDAL_TXT_TEXT, -1.5, 30, "in.las", 9, "out.las", kept=4, nodata=1, outside=2),
         subset(IN, [0, 1, 4, 8]))
    if GDAL else
    refused("raster of another extension", ["dem.txt", "in.las", "out.las", "0", "1"],
            {"dem.txt": DEM_ASC, "in.las": IN}, NO_READER % "dem.txt"),
    refused("raster missing", ["nodem.asc", "in.las", "out.las", "0", "1"], {"in.las": IN},
            "Failed to open file nodem.asc for reading\n"),
    refused("binary grid without its header", ["dem.flt", "in.las", "out.las", "0", "1"],
            {"dem.flt": DEM_FLT, "in.las": IN}, "Failed to open file dem.hdr for reading\n"),
    refused("header without its binary grid", ["dem.flt", "in.las", "out.las", "0", "1"],
            {"dem.hdr": DEM_HDR, "in.las": IN}, "Failed to open file dem.flt for reading\n",
            before=flt_description("dem.flt", 3, 4, 1000, 2000, 10, -9999)),

    # --- limits -------------------------------------------------------------------------------
    refused("equal limits", ["dem.asc", "in.las", "out.las", "2", "2"], {**DEM, "in.las": IN},
            "\nHigh Limit ( 2.000 ) should be greater than the Low Limit ( 2.000 )\n" + USAGE),
    refused("limits the wrong way round", ["dem.asc", "in.las", "out.las", "5", "-1.25"],
            {**DEM, "in.las": IN},
            "\nHigh Limit ( -1.250 ) should be greater than the Low Limit ( 5.000 )\n" + USAGE),
    refused("exponent in a limit", ["dem.asc", "in.las", "out.las", "1e3", "2000"],
            {**DEM, "in.las": IN}, "\nInvalid argument value (1e3)\n"),
    refused("plus sign in a limit", ["dem.asc", "in.las", "out.las", "0", "+2"],
            {**DEM, "in.las": IN}, "\nInvalid argument value (+2)\n"),
    Case("a trailing point and a leading point are numbers", ["dem.asc", "in.las", "out.las", "0.", ".5"],
         {**DEM, "in.las": IN}, 1,
         BANNER + run_text(ASC_TEXT, 0, 0.5, "in.las", 9, "out.las", kept=0, nodata=1, outside=2)),
]
# Limits that pass the character rule but that the conversion does not read whole: refused with
# the same message, before any file is opened (the input named here does not exist, and an
# earlier output is left as it was).
for low, high, bad in [("", "30", ""), ("-1", "", ""), ("1-2", "30", "1-2"), ("5-", "30", "5-"),
                       (".-", "30", ".-"), ("-.", "30", "-."), ("0", "2-", "2-"), ("0", "3.-", "3.-")]:
    cases.append(refused(f"limits {low!r} and {high!r}: {bad!r} is not read whole",
                         ["dem.asc", "missing.las", "out.las", low, high], {**DEM, "out.las": PREVIOUS},
                         f"\nInvalid argument value ({bad})\n", output=PREVIOUS))

# Digits beyond the largest double would make an infinite limit: refused as well, before any
# file is opened. 300 digits (about 1e299) are a large number like any other: every point over a
# valid cell below the high limit is kept.
BEYOND_DOUBLE = "1" + "0" * 309
for low, high, bad in [("-" + BEYOND_DOUBLE, "30", "-" + BEYOND_DOUBLE), ("0", BEYOND_DOUBLE, BEYOND_DOUBLE)]:
    cases.append(refused(f"limit of {len(bad)} characters overflows to infinity",
                         ["dem.asc", "missing.las", "out.las", low, high], {**DEM, "out.las": PREVIOUS},
                         f"\nInvalid argument value ({bad})\n", output=PREVIOUS))
cases.append(Case("a limit of 300 digits is a number", ["dem.asc", "in.las", "out.las", "-" + "9" * 300, "30"],
                  {**DEM, "in.las": IN}, 0,
                  BANNER + run_text(ASC_TEXT, -float("9" * 300), 30, "in.las", 9, "out.las", kept=4, nodata=1,
                                    outside=2),
                  subset(IN, [0, 1, 7, 8])))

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
         BANNER + run_text(ASC_TEXT, -1.5, 30, "in.las", 5, "out.las", kept=3),
         subset(EDGES, [0, 1, 4])),
    Case("grid borders", ["dem.asc", "in.las", "out.las", "0", "2"], {**DEM, "in.las": BORDERS}, 0,
         BANNER + run_text(ASC_TEXT, 0, 2, "in.las", 6, "out.las", kept=2, outside=4),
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
         BANNER + run_text(ASC_TEXT, 100, 200, "in.las", 9, "out.las", kept=0, nodata=1, outside=2),
         ABSENT, "sub/real.las"),
]

# --- progress of the pass ---------------------------------------------------------------------
# Each figure is the share of records done before the line: 150 records print every record,
# two thirds of a percent apart; 1050 print every tenth, 20/21 of a percent apart. Neither goes
# past 99.
SHARE_OF_150 = [f for j in range(50) for f in (2 * j, 2 * j, 2 * j + 1)]
SHARE_OF_1050 = ([0] + list(range(0, 21)) + list(range(20, 41)) + list(range(40, 61)) + list(range(60, 81))
                 + list(range(80, 100)))
for n, figures in [(50, [0]), (150, SHARE_OF_150), (1050, SHARE_OF_1050), (10000, list(range(100)))]:
    data = las([at(k % 4, 0, 1, fmt=0) for k in range(n)], fmt=0)
    cases.append(Case(f"progress with {n} points", STD_ARGS, {**DEM, "in.las": data}, 0,
                      BANNER + run_text(ASC_TEXT, -1.5, 30, "in.las", n, "out.las", kept=n,
                                        progress=figures),
                      subset(data, range(n))))

# --- 2. the output is the input under another name --------------------------------------------
for out_name, link in [("./in.las", None), ("hard.las", Hardlink("in.las")),
                       ("soft.las", Symlink("in.las"))]:
    cases.append(refused(f"same file as {out_name}", ["dem.asc", "in.las", out_name, "0", "1"],
                         {**DEM, "in.las": IN, **({out_name: link} if link else {})},
                         f"\nSame file name ({out_name}) has been specified twice\n",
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
                         f"\nSame file name ({out_name}) has been specified twice\n",
                         out_name=out_name, output=content))

# --- 3. the output name is checked before the work ---------------------------------------------
cases += [
    refused("output not named .las", ["dem.asc", "in.las", "out.txt", "-1.5", "30"],
            {**DEM, "in.las": IN}, "\nFile extension of out.txt is not .las\n", out_name="out.txt"),
    refused("output not named .las or .laz is not touched", ["dem.asc", "in.las", "out.LAX", "-1.5", "30"],
            {**DEM, "in.las": IN, "out.LAX": PREVIOUS}, "\nFile extension of out.LAX is not .las\n",
            out_name="out.LAX", output=PREVIOUS),
    refused("input not named .las or .laz in any case", ["dem.asc", "in.LAX", "out.las", "-1.5", "30"],
            {**DEM, "in.LAX": IN}, "\nFile extension of in.LAX is not .las\n"),
    # A .laz name is read through the decoder: plain LAS under it is refused, not guessed at.
    refused("input named .laz holding plain LAS", ["dem.asc", "in.LAZ", "out.las", "-1.5", "30"],
            {**DEM, "in.LAZ": IN},
            "\nin.LAZ is named .laz but its points are not compressed (PointDataFormatID 1)\n"),
]
# Upper-case and mixed-case .las names, for the input and the output: read, written, replaced,
# or erased when nothing is kept.
for inp, out, previous in [("IN.LAS", "out.las", None), ("in.las", "TILE.LAS", None),
                           ("In.Las", "Out.lAs", PREVIOUS)]:
    cases.append(Case(f"{inp} to {out}", ["dem.asc", inp, out, "-1.5", "30"],
                      {**DEM, inp: IN, **({out: previous} if previous else {})}, 0,
                      BANNER + run_text(ASC_TEXT, -1.5, 30, inp, 9, out, kept=3, nodata=1, outside=2),
                      MAIN_OUT, out_name=out))
cases.append(Case("no point kept: TILE.LAS erased", ["dem.asc", "IN.LAS", "TILE.LAS", "100", "200"],
                  {**DEM, "IN.LAS": IN, "TILE.LAS": PREVIOUS}, 1,
                  BANNER + run_text(ASC_TEXT, 100, 200, "IN.LAS", 9, "TILE.LAS", kept=0, nodata=1,
                                    outside=2), out_name="TILE.LAS"))

# --- 4. the corner in double precision: 4999999.75 is not a single-precision float ------------
# In single precision the corner becomes 4999999.5 or 5000000.0; either moves one of these
# points out of column 0, where its band is.
CORNER = asc_grid([[0, 1000]], xll=4999999.75, yll=0, cell=1)
CORNER_IN = las([las_record(0, 80, 50, 50), las_record(0, 160, 50, 50)], fmt=0,
                scale=(0.01, 0.01, 0.01), origin=(4999999.0, 0.0, 0.0))
cases.append(Case("corner 4999999.75 in double precision", ["dem.asc", "in.las", "out.las", "0", "1"],
                  {"dem.asc": CORNER, "in.las": CORNER_IN}, 0,
                  BANNER + run_text(asc_description("dem.asc", 1, 2, 4999999.75, 0, 1, -9999)
                                    + asc_reading(), 0, 1, "in.las", 2, "out.las", kept=2),
                  subset(CORNER_IN, [0, 1])))

# --- 5. the no-data value read as a number, and grids without one -----------------------------
# Three cells: no-data, 5 and 7; points over each, 0.5 above the cell.
NODATA_IN = las([las_record(0, 20, 20, -39994), las_record(0, 60, 20, 22), las_record(0, 100, 20, 30)],
                fmt=0, origin=(0.0, 0.0, 0.0))


def nodata_case(name, grid, shown, nodata=1, kept=(1, 2), flt=False, text=None):
    files_ = {"in.las": NODATA_IN, **grid}
    raster = "dem.flt" if flt else "dem.asc"
    describe = flt_description if flt else asc_description
    reading = flt_reading if flt else asc_reading
    return Case(name, [raster, "in.las", "out.las", "0", "1"], files_, 0,
                BANNER + run_text(describe(raster, 1, 3, 0, 0, 10, shown) + reading(), 0, 1,
                                  "in.las", 3, "out.las", kept=len(kept), nodata=nodata),
                subset(NODATA_IN, kept))


cases += [
    nodata_case("no-data -99.5", {"dem.asc": asc_grid([[-99.5, 5, 7]], cell=10, nodata=-99.5)},
                -99.5),
    nodata_case("no-data -3.4028234663852886e+38",
                {"dem.asc": asc_grid([["-3.4028234663852886e+38", 5, 7]], cell=10,
                                     nodata="-3.4028234663852886e+38")}, -FLT_MAX),
    nodata_case("binary grid no-data -3.4028235e+38",
                {"dem.flt": flt_grid([[-FLT_MAX, 5, 7]]),
                 "dem.hdr": hdr_classic(1, 3, cell=10, nodata="-3.4028235e+38")}, -FLT_MAX, flt=True),
    # Without a no-data pair, -9999 is a height like any other: the point 0.5 above it is kept.
    nodata_case("ASCII grid without a no-data pair",
                {"dem.asc": asc_grid([[-9999, 5, 7]], cell=10, nodata=None)}, None, nodata=0,
                kept=(0, 1, 2)),
    nodata_case("binary grid whose sixth pair is byteorder",
                {"dem.flt": flt_grid([[-9999, 5, 7]]),
                 "dem.hdr": hdr_classic(1, 3, cell=10, nodata=None, byteorder="LSBFIRST")}, None,
                nodata=0, kept=(0, 1, 2), flt=True),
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
                           "dem.hdr": DEM_HDR + f"BYTEORDER {order}\n".encode()},
                          run_text(FLT_TEXT, -1.5, 30, "in.las", 9, "out.las", kept=3, nodata=1,
                                   outside=2)))

# --- 8. rasters that cannot be right: refused before any output is opened ----------------------
OPENING = asc_reading(())


def bad_raster(name, grid, message, before="", flt=False):
    raster = "dem.flt" if flt else "dem.asc"
    return refused(name, [raster, "in.las", "out.las", "0", "1"],
                   {"in.las": IN, "out.las": PREVIOUS, **grid}, message, output=PREVIOUS,
                   before=before)


def asc_header(pairs):
    return "".join(f"{k} {v}\n" for k, v in pairs)


def asc_text(ncols=4, nrows=3, xll=1000, yll=2000, cell=10, nodata=-9999, body="1 2 3 4\n" * 3):
    return {"dem.asc": (asc_header([("ncols", ncols), ("nrows", nrows), ("xllcorner", xll),
                                    ("yllcorner", yll), ("cellsize", cell),
                                    ("NODATA_value", nodata)]) + body).encode()}


DESC_34 = asc_description("dem.asc", 3, 4, 1000, 2000, 10, -9999)
cases += [
    bad_raster("negative row count", asc_text(nrows=-3),
               "\nRaster file dem.asc: nrows (-3) should be a whole number from 0 to 2147483647\n"),
    bad_raster("column count beyond 32 bits", asc_text(ncols=3000000000),
               "\nRaster file dem.asc: ncols (3000000000) should be a whole number from 0 to "
               "2147483647\n"),
    bad_raster("cell size 0", asc_text(cell=0),
               "\nRaster file dem.asc: cell size (0) should be a positive number\n"),
    bad_raster("negative cell size", asc_text(cell=-10),
               "\nRaster file dem.asc: cell size (-10) should be a positive number\n"),
    bad_raster("infinite cell size", asc_text(cell="inf"),
               "\nRaster file dem.asc: cellsize value (inf) is not a number\n"),
    bad_raster("header value not a number", asc_text(yll="2000m"),
               "\nRaster file dem.asc: yllcorner value (2000m) is not a number\n"),
    bad_raster("binary header value not a number",
               {"dem.flt": DEM_FLT, "dem.hdr": DEM_HDR.replace(b"ncols 4", b"ncols four")},
               "\nRaster file dem.hdr: ncols value (four) is not a number\n", flt=True),
    bad_raster("no-data value not a number", asc_text(nodata="none"),
               "\nRaster file dem.asc: NODATA_value value (none) is not a number\n"),
    bad_raster("cell not a number", asc_text(body="1 2 3 4\n5 6 x 8\n9 10 11 12\n"),
               "\nRaster file dem.asc: the cell at row 2, column 3 (x) is not a number\n",
               before=DESC_34 + OPENING),
    bad_raster("grid ends before its last cell", asc_text(body="1 2 3 4\n5 6 7 8\n9 10 11" + " " * 8),
               "\nRaster file dem.asc ends at row 3, column 4, before its last cell\n",
               before=DESC_34 + OPENING),
    bad_raster("grid claims more cells than its file holds",
               asc_text(ncols=100000, nrows=100000),
               "\nRaster file dem.asc is too short for 100000 rows of 100000 cells\n",
               before=asc_description("dem.asc", 100000, 100000, 1000, 2000, 10, -9999)),
    bad_raster("binary grid of the wrong size", {"dem.flt": DEM_FLT[:-4], "dem.hdr": DEM_HDR},
               "\nRaster file dem.flt holds 44 bytes; 3 rows of 4 4-byte cells need 48\n",
               before=flt_description("dem.flt", 3, 4, 1000, 2000, 10, -9999), flt=True),
    bad_raster("binary header ends early", {"dem.flt": DEM_FLT, "dem.hdr": b"ncols 4\nnrows 3\n"},
               "\nRaster file dem.hdr ends before its header is complete\n", flt=True),
    bad_raster("unknown byte order",
               {"dem.flt": DEM_FLT, "dem.hdr": DEM_HDR + b"byteorder VAX\n"},
               "\nRaster header dem.hdr: byte order VAX is neither MSBFIRST nor LSBFIRST\n",
               flt=True),
]

# --- 9. check_las refusals, and 1.0/1.1 files declaring format 2 or 3 --------------------------
def bad_input(name, data, message):
    return refused(name, ["dem.asc", "in.las", "out.las", "0", "1"], {**DEM, "in.las": data},
                   message)


cases += [
    bad_input("input shorter than its header", IN[:150],
              "\nin.las is too short to hold a LAS header (150 of 227 bytes)\n"),
    bad_input("input without the signature", b"LASX" + IN[4:],
              "\nin.las is not a valid .las file\n\n"),
    bad_input("OffsetToData inside the header", las([at(0, 0, 1)], offset=100),
              "\nOffsetToData of in.las is 100, inside the 227-byte header\n"),
    bad_input("OffsetToData past the end", las([at(0, 0, 1)], offset=5000),
              "\nin.las ends at byte 255, before its OffsetToData (5000)\n"),
    bad_input("version 1.5", las([], version=(1, 5)), "\nCannot handle las files of version 1.5\n"),
    bad_input("version 2.0", las([], version=(2, 0)), "\nCannot handle las files of version 2.x\n"),
    bad_input("point format 4", las([], fmt=4),
              "\nPointDataFormatID in in.las is 4. Only 0, 1, 2, or 3 is accepted\n"),
    bad_input("format 1 shorter than its fields", las([], fmt=1, reclen=27),
              "\nData format of in.las (1) is incompatible with Length of Data Record (27)\n"),
    bad_input("LASType 0 with records shorter than 20 bytes", las([], fmt=2, version=(1, 1), reclen=12),
              "\nData format of in.las (2) is incompatible with Length of Data Record (12)\n"),
]
# Extra bytes after a format's fields are carried with the record (PDAL writes them in 1.2).
EXTRA = las([at(0, 0, 1, reclen=34), at(1, 0, 50, reclen=34), at(2, 2, -1.5, ret=7, reclen=34)], fmt=1,
            reclen=34, vlrs=VLRS)
cases.append(Case("format 1 with 6 extra bytes", STD_ARGS, {**DEM, "in.las": EXTRA}, 0,
                  BANNER + run_text(ASC_TEXT, -1.5, 30, "in.las", 3, "out.las", kept=2), subset(EXTRA, [0, 2])))
for version, fmt, reclen in [((1, 1), 3, 40), ((1, 0), 2, 20)]:
    data = las([at(0, 0, 1, fmt=0, reclen=reclen), at(1, 0, 50, fmt=0, reclen=reclen),
                at(2, 0, 0, fmt=0, ret=3, reclen=reclen)], fmt=fmt, version=version, reclen=reclen,
               vlrs=VLRS)
    cases.append(Case(f"LAS {version[0]}.{version[1]} format {fmt} read with {reclen}-byte records",
                      STD_ARGS, {**DEM, "in.las": data}, 0,
                      BANNER + run_text(ASC_TEXT, -1.5, 30, "in.las", 3, "out.las", kept=2),
                      subset(data, [0, 2])))

# --- 10. truncated input, refused before the raster and before any output ------------------------
TRUNCATED = IN[:-10]
HUGE_CLAIM = bytearray(las([at(0, 0, 1)]))
struct.pack_into("<I", HUGE_CLAIM, 107, 3000000000)
cases += [
    refused("truncated input", STD_ARGS, {**DEM, "in.las": TRUNCATED},
            "\nFile in.las holds 8 whole point records, fewer than the 9 its header states\n"),
    refused("truncated input leaves an existing output alone", STD_ARGS,
            {**DEM, "in.las": TRUNCATED, "out.las": PREVIOUS},
            "\nFile in.las holds 8 whole point records, fewer than the 9 its header states\n",
            output=PREVIOUS),
    # 13: the count prints unsigned
    refused("point count above 2147483647 prints unsigned", STD_ARGS,
            {**DEM, "in.las": bytes(HUGE_CLAIM)},
            "\nFile in.las holds 1 whole point records, fewer than the 3000000000 its header states\n"),
]

# --- 12. an output that cannot be written: message, exit -1, nothing left ----------------------
cases.append(refused("output on a full device", STD_ARGS,
                     {**DEM, "in.las": IN, "out.las": Symlink("/dev/full")},
                     "\nFailed to write out.las: No space left on device\n", output=Symlink("/dev/full"),
                     before=ASC_TEXT + limits(-1.5, 30) + files("in.las", 9, "out.las")
                     + processing([0]) + summary(9, 3, 1, 2) + "... updating out.las header\r"))
# A device receives the finished file whole; the console's own stream is refused at once.
cases.append(Case("output to a device", STD_ARGS, {**DEM, "in.las": IN, "out.las": Symlink("/dev/null")}, 0,
                  BANNER + MAIN_TEXT, Symlink("/dev/null")))
for console in ["/dev/stdout", "/proc/self/fd/1"]:
    cases.append(refused(f"output {console}, the console's stream", STD_ARGS,
                         {**DEM, "in.las": IN, "out.las": Symlink(console)},
                         "\nOutput file out.las is the standard output, where the console text goes\n",
                         output=Symlink(console)))

# --- 12b. a pipe, a device or a folder is not read as a grid or a LAS file ---------------------
cases += [
    refused("input that is a pipe", STD_ARGS, {**DEM, "in.las": Fifo()}, "\nin.las is not a regular file\n"),
    refused("input that is a device", STD_ARGS, {**DEM, "in.las": Symlink("/dev/zero")},
            "\nin.las is not a regular file\n"),
    refused("ASCII grid that is a pipe", STD_ARGS, {"dem.asc": Fifo(), "in.las": IN},
            "\ndem.asc is not a regular file\n"),
    refused("binary grid's header that is a pipe", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
            {"dem.flt": DEM_FLT, "dem.hdr": Fifo(), "in.las": IN}, "\ndem.hdr is not a regular file\n"),
    refused("binary grid that is a pipe", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
            {"dem.flt": Fifo(), "dem.hdr": DEM_HDR, "in.las": IN}, "\ndem.flt is not a regular file\n",
            before=flt_description("dem.flt", 3, 4, 1000, 2000, 10, -9999)),
    refused("binary grid that is a folder's name", ["dem.flt", "in.las", "out.las", "-1.5", "30"],
            {"dem.flt": Symlink("."), "dem.hdr": DEM_HDR, "in.las": IN}, "\ndem.flt is not a regular file\n",
            before=flt_description("dem.flt", 3, 4, 1000, 2000, 10, -9999)),
]

# --- 14. the reading progress shows the share of the rows read ----------------------------------
# Every row of 60 (ASCII) and of 15 (binary) reports, with its share rounded down.
SIXTY = [1, 3, 5, 6, 8, 10, 11, 13, 15, 16, 18, 20, 21, 23, 25, 26, 28, 30, 31, 33, 35, 36, 38, 40,
         41, 43, 45, 46, 48, 50, 51, 53, 55, 56, 58, 60, 61, 63, 65, 66, 68, 70, 71, 73, 75, 76, 78,
         80, 81, 83, 85, 86, 88, 90, 91, 93, 95, 96, 98, 100]
FIFTEEN = [6, 13, 20, 26, 33, 40, 46, 53, 60, 66, 73, 80, 86, 93, 100]
TALL_IN = las([at(0, 0, 1, fmt=0)], fmt=0, scale=(0.25, 0.25, 0.25), origin=(0.0, 0.0, 0.0))
for rows, raster, grid, text in [
        (60, "dem.asc", {"dem.asc": asc_grid([[101]] * 60, cell=10)},
         asc_description("dem.asc", 60, 1, 0, 0, 10, -9999)
         + asc_reading(SIXTY)),
        (15, "dem.flt", {"dem.flt": flt_grid([[101]] * 15), "dem.hdr": hdr_classic(15, 1, cell=10)},
         flt_description("dem.flt", 15, 1, 0, 0, 10, -9999)
         + flt_reading(FIFTEEN))]:
    cases.append(Case(f"reading progress of {rows} rows is the share of rows read",
                      [raster, "in.las", "out.las", "0", "2"], {**grid, "in.las": TALL_IN}, 0,
                      BANNER + run_text(text, 0, 2, "in.las", 1, "out.las", kept=1),
                      subset(TALL_IN, [0])))

# --- 15. indices beyond 32 bits are outside; long file names -------------------------------------
# Cells of 1/16 unit and coordinates of a quarter unit: column index 4X. A point at X = 2^30 + 1
# has column 2^32 + 4, which taken modulo 2^32 would be column 4, inside the grid and in the band.
FAR = las([las_record(0, 2**30 + 1, 0, 0), las_record(0, 1, 2**30, 0), las_record(0, 1, 0, 0)],
          fmt=0, scale=(0.25, 0.25, 0.25), origin=(0.0, 0.0, 0.0))
cases.append(Case("index beyond 32 bits is outside", ["dem.asc", "in.las", "out.las", "-1", "1"],
                  {"dem.asc": asc_grid([[0, 0, 0, 0, 0]], cell=0.0625), "in.las": FAR}, 0,
                  BANNER + run_text(asc_description("dem.asc", 1, 5, 0, 0, 0.0625, -9999)
                                    + asc_reading(), -1, 1, "in.las", 3, "out.las", kept=1,
                                    outside=2),
                  subset(FAR, [2])))
LONG_DEM = "terrain_" + "d" * 96 + ".flt"
LONG_IN = "points_" + "i" * 90 + ".las"
LONG_OUT = "sub/" + "o" * 120 + ".las"
cases.append(Case("file names longer than 79 characters",
                  [LONG_DEM, LONG_IN, LONG_OUT, "-1.5", "30"],
                  {LONG_DEM: DEM_FLT, LONG_DEM[:-4] + ".hdr": DEM_HDR, LONG_IN: IN, "sub/keep": b""},
                  0, BANNER + run_text(flt_description(LONG_DEM, 3, 4, 1000, 2000, 10, -9999)
                                       + flt_reading(), -1.5, 30, LONG_IN, 9, LONG_OUT, kept=3,
                                       nodata=1, outside=2),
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
                  {**DEM, "in.las": EXTREME}, 0,
                  BANNER + run_text(ASC_TEXT, -1, 1, "in.las", 2, "out.las", kept=2),
                  EXTREME_OUT))

# --- 17. raster extensions in any case; a .FLT grid's header as .HDR or .hdr -----------------
for raster, grid in [("DEM.ASC", {"DEM.ASC": DEM_ASC}), ("dem.Asc", {"dem.Asc": DEM_ASC}),
                     ("DEM.FLT", {"DEM.FLT": DEM_FLT, "DEM.HDR": DEM_HDR}),
                     ("DEM.FLT", {"DEM.FLT": DEM_FLT, "DEM.hdr": DEM_HDR}),
                     ("Dem.Flt", {"Dem.Flt": DEM_FLT, "Dem.Hdr": DEM_HDR})]:
    describe = asc_description if raster.lower().endswith("asc") else flt_description
    reading = asc_reading if raster.lower().endswith("asc") else flt_reading
    cases.append(main_run(f"raster {raster} with {' and '.join(grid)}", [raster, "in.las", "out.las", "-1.5", "30"],
                          grid, run_text(describe(raster, 3, 4, 1000, 2000, 10, -9999) + reading(), -1.5, 30,
                                         "in.las", 9, "out.las", kept=3, nodata=1, outside=2)))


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
                          {"dem.flt": DEM_FLT, "dem.hdr": asc_header(pairs).encode()},
                          run_text(FLT_TEXT, -1.5, 30, "in.las", 9, "out.las", kept=3, nodata=1, outside=2)))
cases.append(main_run("classic .hdr: byteorder before NODATA_value",
                      ["dem.flt", "in.las", "out.las", "-1.5", "30"],
                      {"dem.flt": DEM_FLT, "dem.hdr": asc_header(USUAL[:5] + [("byteorder", "LSBFIRST"),
                                                                             USUAL[5]]).encode()},
                      run_text(FLT_TEXT, -1.5, 30, "in.las", 9, "out.las", kept=3, nodata=1, outside=2)))
for label, pairs, message in [
        ("a known keyword twice", USUAL[:3] + [("NROWS", 3)] + USUAL[4:],
         "\nRaster file {}: keyword NROWS gives the number of rows a second time\n"),
        ("xllcenter after xllcorner", USUAL[:4] + [("xllcenter", 1005)] + USUAL[4:],
         "\nRaster file {}: keyword xllcenter gives the corner's x a second time\n"),
        ("dx beside cellsize", USUAL[:5] + [("dx", 10), ("dy", 10)],
         "\nRaster file {}: keyword dx gives the cell size a second time\n"),
        ("an unknown keyword in a place given by name",
         [("cellsize", 10), ("spalten", 4), ("zeilen", 3), ("links", 1000), ("unten", 2000), ("leer", -9999)],
         "\nRaster file {}: keyword unten stands in the place of the cell size, which is given already\n"),
        ("unequal dx and dy", USUAL[:4] + [("dx", 10), ("dy", 4), USUAL[5]],
         "\nRaster header {}: dy 4 is not supported (cells must be square: dx and dy must be equal)\n"),
        ("dx without dy", USUAL[:4] + [("dx", 10), USUAL[5]], "\nRaster file {}: dx is given without dy\n")]:
    cases.append(bad_raster(f"ASCII header: {label}", {"dem.asc": grid_text(pairs)}, message.format("dem.asc")))
    cases.append(bad_raster(f"classic .hdr: {label}", {"dem.flt": DEM_FLT, "dem.hdr": asc_header(pairs).encode()},
                            message.format("dem.hdr"), flt=True))
cases.append(bad_raster("classic .hdr: a no-data pair after the sixth",
                        {"dem.flt": DEM_FLT, "dem.hdr": asc_header(USUAL + [("nodata", -1)]).encode()},
                        "\nRaster file dem.hdr: keyword nodata gives the no-data value a second time\n", flt=True))
# Past its six places a classic header's other keywords are not read, as before.
cases.append(main_run("classic .hdr: unknown keywords past the six places are not read",
                      ["dem.flt", "in.las", "out.las", "-1.5", "30"],
                      {"dem.flt": DEM_FLT, "dem.hdr": asc_header(USUAL + [("nbits", 32), ("layout", "bil")]).encode()},
                      run_text(FLT_TEXT, -1.5, 30, "in.las", 9, "out.las", kept=3, nodata=1, outside=2)))

# --- 19. a NaN no-data value; headers of five pairs ----------------------------------------
NAN_GRID = [["nan", 5, 7]]
cases += [
    nodata_case("no-data nan: NaN cells are no-data cells",
                {"dem.asc": asc_grid(NAN_GRID, cell=10, nodata="nan")}, NAN),
    nodata_case("binary grid, no-data NaN", {"dem.flt": flt_grid([[NAN, 5, 7]]),
                                             "dem.hdr": hdr_classic(1, 3, cell=10, nodata="NaN")}, NAN, flt=True),
    nodata_case("classic .hdr of five pairs: no no-data value",
                {"dem.flt": flt_grid([[-9999, 5, 7]]), "dem.hdr": hdr_classic(1, 3, cell=10, nodata=None)}, None,
                nodata=0, kept=(0, 1, 2), flt=True),
]
FIVE_PAIRS = "ncols {}\nnrows {}\nxllcorner 0\nyllcorner 0\ncellsize 10\n"
for cols, rows in [(4, 0), (0, 3)]:
    cases.append(Case(f"ASCII grid of {rows} rows and {cols} columns, header of five pairs", STD_ARGS,
                      {"dem.asc": FIVE_PAIRS.format(cols, rows).encode(), "in.las": IN}, 1,
                      BANNER + run_text(asc_description("dem.asc", rows, cols, 0, 0, 10, None)
                                        + asc_reading([100] if rows else ()), -1.5, 30, "in.las", 9, "out.las",
                                        kept=0, outside=9)))
# Rows without columns report as rows do.
for rows, raster, grid, text in [
        (60, "dem.asc", {"dem.asc": FIVE_PAIRS.format(0, 60).encode()},
         asc_description("dem.asc", 60, 0, 0, 0, 10, None)
         + asc_reading(SIXTY)),
        (1000, "dem.flt", {"dem.flt": b"", "dem.hdr": hdr_classic(1000, 0, cell=10)},
         flt_description("dem.flt", 1000, 0, 0, 0, 10, -9999) + flt_reading(range(10, 101, 10)))]:
    cases.append(Case(f"{rows} rows of 0 columns print their progress", [raster, "in.las", "out.las", "0", "2"],
                      {**grid, "in.las": TALL_IN}, 1,
                      BANNER + run_text(text, 0, 2, "in.las", 1, "out.las", kept=0, outside=1)))

sys.exit(run_table(opts, cases))
