#!/usr/bin/env python3
"""Rasters read through GDAL, end to end. Each raster is made here with GDAL's own tools
(gdal_translate, gdalbuildvrt, gdal_create) from the test's grid, and each is also converted to a
binary float grid with `gdal_translate -of EHdr -ot Float32 -unscale`: the run over the raster
must print what the run over its conversion prints after the description, and write the same
output bytes. Refusals end with their message and leave nothing behind. Each run's whole
console is compared with its file in tests/cli/expected/gdal/ (see slabsift_cli).

In a build with libtiff and without GDAL only the cases read directly run (GeoTIFFs and their
mosaics, and their refusals), and their consoles are the same files: the answers do not depend
on whether GDAL is in the build.

Exit status 77 (skipped) when the build has neither GDAL nor libtiff, or GDAL's tools are
missing; 0 when refreshing with --set-exact-output.

Usage: test_gdal.py --slabsift PATH --maintainer M --organisation O --address A --gdal ON|OFF
                    --tiff ON|OFF [--set-exact-output]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

# slabsift_cli puts the fixture builders (tests/fixtures) on the path.
from slabsift_cli import ABSENT, Case, normalise, options, run_table, skip
from lasfix import asc_grid, evlr, las_file, las_record, vlr

opts = options()
TIFF = opts.tiff == "ON"  # GeoTIFFs read directly, with what they declare
GDAL = opts.gdal == "ON"
if not GDAL and not TIFF:
    skip(opts, "this build reads rasters with neither GDAL (SLABSIFT_GDAL) nor libtiff (SLABSIFT_TIFF)")
TOOLS = ["gdal_translate", "gdalbuildvrt", "gdal_create", "gdalsrsinfo", "gdalwarp"]
if any(shutil.which(t) is None for t in TOOLS):
    skip(opts, f"GDAL's tools ({', '.join(TOOLS)}) are not on the PATH (Debian: gdal-bin)")

TOOL = os.path.abspath(opts.slabsift)
NAN = float("nan")

# ---------------------------------------------------------------------------------------------
# The grid: 24 rows of 32 cells of 2.5 units, south-west corner (1000.5, 2000.25). Every cell
# has its own value on quarter units, so that a point given the wrong cell misses its band; a
# few cells are -9999 (no-data) and a few NaN.
# ---------------------------------------------------------------------------------------------
ROWS, COLS, XLL, YLL, CELL = 24, 32, 1000.5, 2000.25, 2.5
NORTH_TO_SOUTH = [[100 + 10.25 * (ROWS - 1 - r) + 0.5 * c for c in range(COLS)] for r in range(ROWS)]
for r, c in [(2, 3), (9, 12), (10, 13), (15, 16), (20, 30)]:
    NORTH_TO_SOUTH[r][c] = -9999
for r, c in [(5, 5), (10, 12), (12, 17)]:
    NORTH_TO_SOUTH[r][c] = NAN
CELLS = {(ROWS - 1 - r, c): v for r, row in enumerate(NORTH_TO_SOUTH) for c, v in enumerate(row)}


def grid_text(rows, nodata=-9999):
    return asc_grid([["nan" if v != v else repr(v) for v in row] for row in rows],
                    xll=XLL, yll=YLL, cell=CELL, nodata=nodata)


# The same terrain as 16-bit integers with a scale of 0.25 and an offset of 50: stored value
# (v - 50) x 4; NaN cells are no-data there.
RAW = [[-9999 if v != v or v == -9999 else int((v - 50) * 4) for v in row] for row in NORTH_TO_SOUTH]

# ---------------------------------------------------------------------------------------------
# Points: scale 0.25, origin (1000, 2000). tile.las lies over columns 12 to 19 and rows 12 to 19
# (it straddles the middle column line, where the four-tile mosaic's east and west tiles meet)
# and its header bounds are true; wide.las has points over the whole raster and beyond, while
# its header claims the same small tile: the window read ahead follows the points (a sample of
# them), not the header. stray.las is 2500 points over the same tile and three far from them
# (two over the raster's far corners, one beyond it), its header bounds true: the sample leaves
# the three out, so the window is the tile's and their cells are read a block at a time.
# stray.laz is the same as LAZ, in 17 chunks: the first chunk begins with a stray point, and the
# window comes from the chunks' first records.
# ---------------------------------------------------------------------------------------------
SCALE, ORIGIN = (0.25, 0.25, 0.25), (1000.0, 2000.0, 0.0)


def point(x, y, dz, k):
    """A record at (x, y) whose z is the cell's value plus dz (dz alone over no-data)."""
    col, row = int((x - XLL) // CELL), int((y - YLL) // CELL)
    v = CELLS.get((row, col), 0)
    base = 0 if v != v or v == -9999 else v
    return las_record(1, round((x - ORIGIN[0]) / 0.25), round((y - ORIGIN[1]) / 0.25),
                      round((base + dz) / 0.25), ret=1 + k % 5, gps=float(k))


BANDS = [0.0, 1.5, -0.5, 2.0, 2.25, -0.25, 0.75]  # against the limits -0.5 and 2: edges and beyond


def tile_points(cols, rows, step=0.75):
    pts, k = [], 0
    for i in range(int((cols[1] - cols[0]) * CELL / step)):
        for j in range(int((rows[1] - rows[0]) * CELL / step)):
            x = XLL + cols[0] * CELL + i * step
            y = YLL + rows[0] * CELL + j * step
            pts.append(point(x, y, BANDS[k % len(BANDS)], k))
            k += 1
    return pts


def las(records, bounds, vlrs=b""):
    return las_file(records, fmt=1, scale=SCALE, origin=ORIGIN, bounds=bounds, vlrs=vlrs)


TILE_RECORDS = tile_points((12, 20), (12, 20))
# MaxX, MinX, MaxY, MinY, MaxZ, MinZ: the points' own extent.
TILE_BOUNDS = (XLL + 20 * CELL - 0.75, XLL + 12 * CELL, YLL + 20 * CELL - 0.75, YLL + 12 * CELL, 400.0, 0.0)
TILE = las(TILE_RECORDS, TILE_BOUNDS)
WIDE = las(tile_points((-2, COLS + 2), (-2, ROWS + 2), step=1.75), TILE_BOUNDS)
STRAYS = [point(XLL + 0.5, YLL + 0.5, 1.0, 1), point(XLL + COLS * CELL - 0.5, YLL + ROWS * CELL - 0.5, 0.0, 2),
          point(XLL + COLS * CELL + 40, YLL - 30, 0.0, 3)]
STRAY_BOUNDS = (XLL + COLS * CELL + 40, XLL, YLL + ROWS * CELL, YLL - 30, 400.0, 0.0)
STRAY = las(tile_points((12, 20), (12, 20), step=0.4)[:2500] + STRAYS, STRAY_BOUNDS)



def stray_laz(folder):
    """The stray points and 2497 of the tile's, again and again (801540 points, so 17 chunks of
    50000 whose first records fall all over the tile), compressed by a run that keeps every
    point: over a grid of 0 that reaches past the farthest stray point, with limits far apart."""
    bulk = b"".join(tile_points((12, 20), (12, 20), step=0.4)[:2497])
    records = b"".join(STRAYS) + bulk * 321
    count = len(records) // len(STRAYS[0])
    own = tempfile.mkdtemp(dir=folder)
    with open(os.path.join(own, "all.las"), "wb") as f:
        f.write(las_file([records], fmt=1, scale=SCALE, origin=ORIGIN, bounds=STRAY_BOUNDS, n=count))
    with open(os.path.join(own, "zero.asc"), "wb") as f:
        f.write(asc_grid([[0] * (COLS + 40)] * (ROWS + 40), xll=XLL - 50, yll=YLL - 50, cell=CELL))
    r = run(own, ["zero.asc", "all.las", "stray.laz", "-100000", "100000"])
    assert r.returncode == 0, r.stdout
    with open(os.path.join(own, "stray.laz"), "rb") as f:
        return f.read()


# The window under tile.las is rows 11 to 20 and columns 11 to 20 (a cell around the bounds),
# ten rows, so that the progress lines show 10 at each row.
def after_limits(stdout):
    """The console from the limits on, the elapsed time made fixed."""
    text = normalise(stdout, opts)
    return text[text.index(b"Limiting values"):]


def same_tail(conversion, line=b""):
    """The check that a console shows line (if any) and then what the conversion's run showed
    from the limits on."""
    def check(stdout):
        text = normalise(stdout, opts)
        k = text.find(b"Limiting values")
        if k < 0 or text[k:] != conversion or not text[:k].endswith(line):
            return [f"the console after the description is not the conversion's{' and ' + repr(line) if line else ''}"]
        return []
    return check


def run(folder, args):
    r = subprocess.run([TOOL] + args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    assert not r.stderr, r.stderr
    return r


def gdal(folder, *args):
    subprocess.run(list(args), cwd=folder, check=True, stdout=subprocess.DEVNULL)


def read_bytes(folder, names):
    out = {}
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            out[n] = f.read()
    return out


# ---------------------------------------------------------------------------------------------
# The rasters: name given to Slabsift, the files it is made of, GDAL's driver, no-data text,
# and the commands that make it (from grid.asc, raw.asc and each other).
# ---------------------------------------------------------------------------------------------
T = "gdal_translate"
QUADRANTS = [("q_nw.tif", 0, 0), ("q_ne.tif", 16, 0), ("q_sw.tif", 0, 12), ("q_se.tif", 16, 12)]
RASTERS = [
    ("striped GeoTIFF", "striped.tif", ["striped.tif"], "GTiff", -9999,
     [[T, "-q", "-ot", "Float32", "grid.asc", "striped.tif"]]),
    ("tiled GeoTIFF, DEFLATE", "tiled.tif", ["tiled.tif"], "GTiff", -9999,
     [[T, "-q", "-ot", "Float32", "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16",
       "-co", "COMPRESS=DEFLATE", "grid.asc", "tiled.tif"]]),
    ("LZW in strips of 5 rows", "lzw.tif", ["lzw.tif"], "GTiff", -9999,
     [[T, "-q", "-ot", "Float32", "-co", "COMPRESS=LZW", "-co", "BLOCKYSIZE=5", "grid.asc", "lzw.tif"]]),
    ("COG", "cog.tif", ["cog.tif"], "GTiff", -9999,
     [[T, "-q", "-of", "COG", "-ot", "Float32", "-co", "COMPRESS=DEFLATE", "grid.asc", "cog.tif"]]),
    ("float64", "f64.tif", ["f64.tif"], "GTiff", -9999,
     [[T, "-q", "-ot", "Float64", "grid.asc", "f64.tif"]]),
    ("int16 with scale and offset", "int16.tif", ["int16.tif"], "GTiff", -9999,
     [[T, "-q", "-ot", "Int16", "-a_scale", "0.25", "-a_offset", "50", "raw.asc", "int16.tif"]]),
    ("no-data NaN", "nan.tif", ["nan.tif"], "GTiff", NAN,
     [[T, "-q", "-ot", "Float32", "-a_nodata", "nan", "grid.asc", "nan.tif"]]),
    ("no no-data", "none.tif", ["none.tif"], "GTiff", None,
     [[T, "-q", "-ot", "Float32", "-a_nodata", "none", "grid.asc", "none.tif"]]),
    ("ERDAS Imagine", "dem.img", ["dem.img"], "HFA", -9999,
     [[T, "-q", "-of", "HFA", "-ot", "Float32", "grid.asc", "dem.img"]]),
    ("VRT of four tiles", "mosaic.vrt", ["mosaic.vrt"] + [q for q, _, _ in QUADRANTS], "VRT", -9999,
     [[T, "-q", "-ot", "Float32", "-srcwin", str(x), str(y), "16", "12", "grid.asc", q] for q, x, y in QUADRANTS]
     + [["gdalbuildvrt", "-q", "mosaic.vrt"] + [q for q, _, _ in QUADRANTS]]),
    ("a /vsizip/ path", "/vsizip/dem.zip/dem.tif", ["dem.zip"], "GTiff", -9999, "zip"),
    # The tool's own forms under a virtual path are GDAL's to open too.
    ("an ASCII grid in a zip", "/vsizip/grids.zip/dem.asc", ["grids.zip"], "AAIGrid", -9999, "grids"),
    ("a binary float grid in a zip", "/vsizip/grids.zip/dem.flt", ["grids.zip"], "EHdr", -9999, "grids"),
    # Cells of 2.5 to within rounding, as other software writes them.
    ("cells square to within rounding", "nearly.tif", ["nearly.tif"], "GTiff", -9999,
     [[T, "-q", "-ot", "Float32", "-a_ullr", repr(XLL), repr(YLL + ROWS * 2.4999999999999), repr(XLL + COLS * 2.5000000000001),
       repr(YLL), "grid.asc", "nearly.tif"]]),
    ("cells square to within rounding, through GDAL", "nearly.img", ["nearly.img"], "HFA", -9999,
     [[T, "-q", "-of", "HFA", "nearly.tif", "nearly.img"]]),
]


def make_rasters(folder):
    with open(os.path.join(folder, "grid.asc"), "wb") as f:
        f.write(grid_text(NORTH_TO_SOUTH))
    with open(os.path.join(folder, "raw.asc"), "wb") as f:
        f.write(asc_grid(RAW, xll=XLL, yll=YLL, cell=CELL))
    for _, _, _, _, _, commands in RASTERS:
        if commands == "zip":
            with zipfile.ZipFile(os.path.join(folder, "dem.zip"), "w", zipfile.ZIP_DEFLATED) as z:
                z.write(os.path.join(folder, "tiled.tif"), "dem.tif")
            continue
        if commands == "grids":
            gdal(folder, T, "-q", "-of", "EHdr", "-ot", "Float32", "grid.asc", "zipped.flt")
            with zipfile.ZipFile(os.path.join(folder, "grids.zip"), "w", zipfile.ZIP_DEFLATED) as z:
                for member, source in [("dem.asc", "grid.asc"), ("dem.flt", "zipped.flt"), ("dem.hdr", "zipped.hdr")]:
                    z.write(os.path.join(folder, source), member)
            continue
        for c in commands:
            gdal(folder, *c)


def same_as_conversion(folder, what, name, files, driver, nodata, las_name, las_bytes, low, high, options=()):
    """The case: the run over the raster against the run over its conversion to .flt, both with
    the options given."""
    conv = "conv_" + what.replace(" ", "_").replace("/", "").replace(",", "") + ".flt"
    gdal(folder, T, "-q", "-of", "EHdr", "-ot", "Float32", "-unscale", name, conv)
    # In a folder of its own, so that the input and output names are those of the case.
    own = tempfile.mkdtemp(dir=folder)
    with open(os.path.join(own, las_name), "wb") as f:
        f.write(las_bytes)
    out = os.path.join(own, "out.las")
    r = run(own, [*options, os.path.join(folder, conv), las_name, "out.las", str(low), str(high)])
    output = ABSENT
    if os.path.exists(out):
        with open(out, "rb") as f:
            output = f.read()
    assert r.returncode == 0, f"{what}: the conversion's run selects nothing"
    return Case(" ".join([f"{what}, {las_name}", *options]), [*options, name, las_name, "out.las", str(low), str(high)],
                {**read_bytes(folder, files), las_name: las_bytes}, r.returncode, output,
                also=same_tail(after_limits(r.stdout)))


# ---------------------------------------------------------------------------------------------
# The coordinate check. The LAS file declares its system by GeoTIFF keys (NAD83 / New York Long
# Island in metres, EPSG 32118, with or without heights in feet) or by WKT; the raster by
# GDAL's -a_srs, or a .prj beside an ASCII grid.
# ---------------------------------------------------------------------------------------------
def geokeys(epsg, vertical_unit=None):
    keys = [(1024, 0, 1, 1), (1025, 0, 1, 1), (3072, 0, 1, epsg)]  # projected, pixel is area, EPSG code
    if vertical_unit is not None:
        keys.append((4099, 0, 1, vertical_unit))
    return struct.pack("<4H", 1, 1, 0, len(keys)) + b"".join(struct.pack("<4H", *k) for k in keys)


def srs_text(code, form):
    return subprocess.run(["gdalsrsinfo", "-o", form, code], check=True, stdout=subprocess.PIPE).stdout


METRES = "NAD83 / New York Long Island, in metre"
FEET = "NAD83 / New York Long Island (ftUS), in US survey foot"


def warning(las_name, las_system, raster, raster_system):
    return ("Warning: the coordinate system of %s (%s) differs from that of %s (%s)\n"
            % (las_name, las_system, raster, raster_system))


def unknown_unit(unit, of, other):
    return ('Warning: unknown height unit "%s" of %s: its heights are compared with those of %s as they are\n'
            % (unit, of, other))


def crs_cases(folder):
    keys_m = las(TILE_RECORDS, TILE_BOUNDS, vlr(payload=geokeys(32118)))
    keys_m_ft = las(TILE_RECORDS, TILE_BOUNDS, vlr(payload=geokeys(32118, 9002)))
    keys_ft = las(TILE_RECORDS, TILE_BOUNDS, vlr(payload=geokeys(2263)))
    wkt_m = las(TILE_RECORDS, TILE_BOUNDS, vlr(record_id=2112, payload=srs_text("EPSG:32118", "wkt1").strip() + b"\0",
                                               description=b"OGC WKT"))
    # A 1.4 file (format 6) whose WKT is an extended VLR after its points.
    wkt = srs_text("EPSG:32118", "wkt1").strip() + b"\0"
    records6 = [las_record(6, *struct.unpack_from("<3i", r, 0)) for r in TILE_RECORDS]
    wkt_evlr = las_file(records6, fmt=6, version=(1, 4), scale=SCALE, origin=ORIGIN, bounds=TILE_BOUNDS,
                        evlr=375 + sum(len(r) for r in records6), nevlr=1,
                        after=evlr(b"LASF_Projection", 2112, wkt, b"OGC WKT"))
    keys_m_odd = las(TILE_RECORDS, TILE_BOUNDS, vlr(payload=geokeys(32118, 9999)))
    for code, name in [("EPSG:32118", "m.tif"), ("EPSG:2263", "ft.tif"), ("EPSG:32118", "cm.tif"),
                       ("EPSG:32118", "furlong.tif")]:
        gdal(folder, T, "-q", "-ot", "Float32", "-a_srs", code, "grid.asc", name)
    # Mosaics of two halves of m.tif and of ft.tif, their SRS the halves' WKT.
    for system in ("m", "ft"):
        for half, x in (("w", 0), ("e", 16)):
            gdal(folder, T, "-q", "-srcwin", str(x), "0", "16", str(ROWS), f"{system}.tif", f"{system}_{half}.tif")
        gdal(folder, "gdalbuildvrt", "-q", f"{system}_mosaic.vrt", f"{system}_w.tif", f"{system}_e.tif")
    # Heights in a band's unit, as gdal_edit names it.
    for name, unit in [("cm.tif", "cm"), ("furlong.tif", "furlong")]:
        gdal(folder, "gdal_edit.py", "-units", unit, name)
    conv = "conv_striped_GeoTIFF.flt"  # made by the first case, from the same cells
    rasters = read_bytes(folder, ["m.tif", "ft.tif", "striped.tif", "cm.tif", "furlong.tif"])
    ft_prj = srs_text("EPSG:2263", "wkt_esri")
    m_prj = srs_text("EPSG:32118", "wkt1")  # with its EPSG authority
    # The LAS file's WKT, laid out over lines and indented as an editor might: the same text but
    # for blanks.
    wkt_laid_out = wkt.rstrip(b"\0").replace(b",", b",\n    ").replace(b"[", b" [")
    out = []
    # What, the raster (and the .prj beside dem.asc), the LAS file, the warning, and whether the
    # run loads GDAL: only a raster read through it, or a pair that is not the same system on
    # its face (the same EPSG codes, or the same text but for blanks), does.
    table = [
        ("same system, by keys", "m.tif", None, "keys_m.las", keys_m, "", True),
        # The GeoTIFF reader gives the raster's keys: the WKT's authority is their EPSG code.
        ("same system, by WKT", "m.tif", None, "wkt_m.las", wkt_m, "", not TIFF),
        ("metres against feet", "ft.tif", None, "keys_m.las", keys_m,
         warning("keys_m.las", METRES, "ft.tif", FEET), True),
        ("heights in feet against metres", "m.tif", None, "keys_m_ft.las", keys_m_ft,
         warning("keys_m_ft.las", METRES.replace(",", " + unknown,") + ", heights in foot", "m.tif", METRES), True),
        ("a 1.4 file's WKT after its points, metres against feet", "ft.tif", None, "wkt_evlr.las", wkt_evlr,
         warning("wkt_evlr.las", METRES, "ft.tif", FEET), True),
        ("a raster without a system", "striped.tif", None, "keys_m.las", keys_m, "", not TIFF),
        # GDAL only to read the GeoTIFF, in a build without libtiff.
        ("a LAS file without a system", "ft.tif", None, "tile.las", TILE, "", not TIFF),
        ("metres against a .prj in feet", "dem.asc", ft_prj, "wkt_m.las", wkt_m,
         warning("wkt_m.las", METRES, "dem.asc", FEET), True),
        ("a .prj under a LAS file without a system", "dem.asc", ft_prj, "tile.las", TILE, "", False),
        ("the LAS file's WKT as the .prj, but for blanks", "dem.asc", wkt_laid_out, "wkt_m.las", wkt_m, "", False),
        ("EPSG keys against the .prj's EPSG authority", "dem.asc", m_prj, "keys_m.las", keys_m, "", False),
        ("EPSG keys with heights in feet against the .prj's authority", "dem.asc", m_prj, "keys_m_ft.las", keys_m_ft,
         warning("keys_m_ft.las", METRES.replace(",", " + unknown,") + ", heights in foot", "dem.asc", METRES), True),
        ("other EPSG keys against the .prj's authority", "dem.asc", m_prj, "keys_ft.las", keys_ft,
         warning("keys_ft.las", FEET, "dem.asc", METRES), True),
        # Units of heights by their factors, not their names.
        ("heights in centimetres against metres", "cm.tif", None, "keys_m.las", keys_m,
         warning("keys_m.las", METRES, "cm.tif", METRES + ", heights in cm"), True),
        ("a band's unit of heights that cannot be read", "furlong.tif", None, "keys_m.las", keys_m,
         unknown_unit("furlong", "furlong.tif", "keys_m.las"), True),
        ("a key's unit of heights that cannot be read", "m.tif", None, "keys_m_odd.las", keys_m_odd,
         unknown_unit("EPSG unit 9999", "keys_m_odd.las", "m.tif"), True),
        # A mosaic read directly declares its SRS's WKT: its authority is the keys' EPSG code.
        ("a mosaic's WKT against the same EPSG keys", "m_mosaic.vrt", None, "keys_m.las", keys_m, "", not TIFF),
        ("a mosaic in feet against keys in metres", "ft_mosaic.vrt", None, "keys_m.las", keys_m,
         warning("keys_m.las", METRES, "ft_mosaic.vrt", FEET), True),
    ]
    for what, raster, prj, las_name, las_bytes, line, loads in table:
        own = tempfile.mkdtemp(dir=folder)
        with open(os.path.join(own, las_name), "wb") as f:
            f.write(las_bytes)
        r = run(own, [os.path.join(folder, conv), las_name, "out.las", "-0.5", "2"])
        with open(os.path.join(own, "out.las"), "rb") as f:
            output = f.read()
        if raster == "dem.asc":
            files = {"dem.asc": grid_text(NORTH_TO_SOUTH), "dem.prj": prj}
        elif raster.endswith(".vrt"):
            stem = raster.split("_")[0]
            files = read_bytes(folder, [raster, f"{stem}_w.tif", f"{stem}_e.tif"])
        else:
            files = {raster: rasters[raster]}
        out.append(Case("coordinate check: " + what, [raster, las_name, "out.las", "-0.5", "2"],
                        {**files, las_name: las_bytes}, r.returncode, output,
                        also=same_tail(after_limits(r.stdout), line.encode()), loads_gdal=loads))
    return out


# ---------------------------------------------------------------------------------------------
# No-data from a mask: the grid's -9999 cells made transparent by an alpha band (GDAL takes a
# Byte or UInt16 one for a mask), an internal mask, or a mask beside a no-data value of the
# band's own. Each run must select what the run over a conversion with those cells as its no-data
# cells selects. The grid has no NaN cells here, which a raster whose mask alone marks its
# no-data cells counts as no-data too.
# ---------------------------------------------------------------------------------------------
def mask_cases(folder):
    solid = [[300.0 if v != v else v for v in row] for row in NORTH_TO_SOUTH]
    with open(os.path.join(folder, "solid.asc"), "wb") as f:
        f.write(grid_text(solid))
    gdal(folder, T, "-q", "-of", "EHdr", "-ot", "Float32", "solid.asc", "conv_solid.flt")
    warp = ["gdalwarp", "-q", "-dstalpha", "-dstnodata", "None"]
    gdal(folder, *warp, "-ot", "UInt16", "solid.asc", "alpha.tif")
    # Its masked cells are 0 in band 1, which no other cell is.
    gdal(folder, T, "-q", "-of", "EHdr", "-ot", "Float32", "-b", "1", "-a_nodata", "0", "alpha.tif", "conv_alpha.flt")
    gdal(folder, *warp, "-ot", "Float32", "solid.asc", "alpha32.tif")
    gdal(folder, T, "-q", "-b", "1", "-mask", "2", "-a_nodata", "none", "alpha32.tif", "masked.tif")
    gdal(folder, T, "-q", "-b", "1", "-mask", "2", "-a_nodata", "-5000", "alpha32.tif", "valued.tif")
    out = []
    for what, name, conv in [("an alpha band (gdalwarp -dstalpha)", "alpha.tif", "conv_alpha.flt"),
                             ("an internal mask", "masked.tif", "conv_solid.flt"),
                             ("a mask beside the band's no-data value", "valued.tif", "conv_solid.flt")]:
        own = tempfile.mkdtemp(dir=folder)
        with open(os.path.join(own, "tile.las"), "wb") as f:
            f.write(TILE)
        r = run(own, [os.path.join(folder, conv), "tile.las", "out.las", "-0.5", "2"])
        with open(os.path.join(own, "out.las"), "rb") as f:
            output = f.read()
        files = read_bytes(folder, [n for n in os.listdir(folder) if n.startswith(name)])
        out.append(Case("no-data from " + what, [name, "tile.las", "out.las", "-0.5", "2"],
                        {**files, "tile.las": TILE}, r.returncode, output, also=same_tail(after_limits(r.stdout))))
    return out


def on_demand_only(folder):
    """A raster of 2100 x 2100 cells (the grid in its south-west corner, the rest 150) under a
    header whose bounds claim all of it for 676 points: the window read ahead is that of the
    points, not the 4.41 million cells the header claims."""
    side = 2100
    gdal(folder, "gdal_create", "-q", "-of", "GTiff", "-outsize", str(side), str(side), "-bands", "1", "-ot",
         "Float32", "-burn", "150", "-a_nodata", "-9999", "-a_srs", "EPSG:32118", "-a_ullr", str(XLL),
         str(YLL + side * CELL), str(XLL + side * CELL), str(YLL), "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE",
         "claimed.tif")
    gdal(folder, T, "-q", "-a_srs", "EPSG:32118", "grid.asc", "grid_srs.tif")
    gdal(folder, "gdalwarp", "-q", "-r", "near", "-srcnodata", "None", "grid_srs.tif", "claimed.tif")
    bounds = (XLL + side * CELL, XLL, YLL + side * CELL, YLL, 400.0, 0.0)
    claims = las(TILE_RECORDS, bounds)
    # Its description is of 2100 x 2100 cells, and its reading that of the points' window.
    return same_as_conversion(folder, "bounds claiming 4.41 million cells", "claimed.tif", ["claimed.tif"], "GTiff",
                              -9999, "claims.las", claims, -0.5, 2)


def damaged(tiff):
    """The GeoTIFF with the middle half of its bytes after its directory overwritten: its
    compressed tiles no longer decode."""
    data = bytearray(tiff)
    for k in range(len(data) // 2, len(data) * 3 // 4):
        data[k] = (k * 37) & 0xFF
    return bytes(data)


def refused(name, args, files):
    return Case(name, args, files, 255, ABSENT)


def rotated_vrt(gt):
    return ("<VRTDataset rasterXSize=\"%d\" rasterYSize=\"%d\">\n"
            "  <GeoTransform>%s</GeoTransform>\n"
            "  <VRTRasterBand dataType=\"Float32\" band=\"1\">\n"
            "    <SimpleSource><SourceFilename relativeToVRT=\"1\">striped.tif</SourceFilename>"
            "<SourceBand>1</SourceBand></SimpleSource>\n"
            "  </VRTRasterBand>\n</VRTDataset>\n" % (COLS, ROWS, ", ".join(gt))).encode()


def cases(folder):
    make_rasters(folder)
    out = []
    for what, name, files, driver, nodata, _ in RASTERS:
        out.append(same_as_conversion(folder, what, name, files, driver, nodata, "tile.las", TILE, -0.5, 2))
    strays = stray_laz(folder)
    # Points outside the window, read on demand, over a tiled and a scaled raster and the mosaic.
    for what, name, files, driver, nodata, _ in RASTERS:
        if name in ("tiled.tif", "int16.tif", "mosaic.vrt"):
            out.append(same_as_conversion(folder, what, name, files, driver, nodata, "wide.las", WIDE, -0.5, 2))
            out.append(same_as_conversion(folder, what, name, files, driver, nodata, "stray.las", STRAY, -0.5, 2))
            out.append(same_as_conversion(folder, what, name, files, driver, nodata, "stray.laz", strays, -0.5, 2))
            # The bilinear terrain's four cells and the heights above it, off the window too.
            for las_name, las_bytes in (("wide.las", WIDE), ("stray.las", STRAY)):
                out.append(same_as_conversion(folder, what, name, files, driver, nodata, las_name, las_bytes, -0.5, 2,
                                              ("--bilinear", "--height-above-ground")))

    out.append(on_demand_only(folder))

    striped = read_bytes(folder, ["striped.tif"])
    cog = read_bytes(folder, ["cog.tif"])["cog.tif"]
    gdal(folder, "gdal_create", "-q", "-of", "GTiff", "-outsize", "4", "3", "-bands", "1", "-ot", "Float32",
         "nogeo.tif")
    gdal(folder, T, "-q", "-a_ullr", "1000", "2048", "1080", "2000", "striped.tif", "oblong.tif")
    args = lambda raster: [raster, "tile.las", "out.las", "-0.5", "2"]  # noqa: E731
    out += [
        refused("rotated geotransform", args("rot.vrt"),
                {**striped, "rot.vrt": rotated_vrt(["1000.5", "2.5", "0.5", "2060.25", "0.25", "-2.5"]),
                 "tile.las": TILE}),
        refused("south-up geotransform", args("south.vrt"),
                {**striped, "south.vrt": rotated_vrt(["1000.5", "2.5", "0", "2000.25", "0", "2.5"]),
                 "tile.las": TILE}),
        refused("cells not square", args("oblong.tif"), {**read_bytes(folder, ["oblong.tif"]), "tile.las": TILE}),
        refused("missing raster", args("missing.tif"), {"tile.las": TILE}),
        refused("missing member of a zip", args("/vsizip/dem.zip/other.tif"),
                {**read_bytes(folder, ["dem.zip"]), "tile.las": TILE}),
        refused("a file GDAL cannot open", args("junk.tif"),
                {"junk.tif": b"not a raster at all\n", "tile.las": TILE}),
        refused("a raster without georeference", args("nogeo.tif"),
                {**read_bytes(folder, ["nogeo.tif"]), "tile.las": TILE}),
        # A COG keeps its directory first and its tiles after: cut short, it opens, describes
        # itself, and fails where its one tile is read, with libtiff's reason.
        refused("a COG cut short", args("cut.tif"), {"cut.tif": cog[:len(cog) // 2], "tile.las": TILE}),
        # A striped GeoTIFF cut in its last strip; a tiled one whose compressed tiles are
        # overwritten; one cut inside its directory (which libtiff cannot open, so GDAL says why).
        refused("a GeoTIFF cut short in its cells", args("cut_strips.tif"),
                {"cut_strips.tif": striped["striped.tif"][:-100], "tile.las": TILE}),
        refused("a GeoTIFF whose tiles are damaged", args("damaged.tif"),
                {"damaged.tif": damaged(read_bytes(folder, ["tiled.tif"])["tiled.tif"]), "tile.las": TILE}),
        refused("a GeoTIFF cut inside its directory", args("cut_head.tif"),
                {"cut_head.tif": striped["striped.tif"][:60], "tile.las": TILE}),
    ]
    if not GDAL:
        return [c for c in out if direct(c)]
    return out + mask_cases(folder) + crs_cases(folder)


# The rasters (of RASTERS, and the one of on_demand_only) and the refusals that never reach
# GDAL in a build with libtiff.
DIRECT = {"striped GeoTIFF", "tiled GeoTIFF, DEFLATE", "LZW in strips of 5 rows", "COG", "float64",
          "int16 with scale and offset", "no-data NaN", "no no-data", "VRT of four tiles",
          "cells square to within rounding", "bounds claiming 4.41 million cells", "missing raster", "a COG cut short",
          "a GeoTIFF cut short in its cells", "a GeoTIFF whose tiles are damaged"}


def direct(case):
    """Whether the GeoTIFF reader answers the case alone: its raster (the longest of the names
    its name begins with) or its refusal is one of DIRECT's."""
    whats = [w for w in DIRECT if case.name.startswith(w + ", ")]
    longest = max([w for w, *_ in RASTERS if case.name.startswith(w + ", ")] + whats, key=len, default="")
    return case.name in DIRECT or longest in DIRECT


with tempfile.TemporaryDirectory(prefix="slabsift-gdal-") as work:
    table = cases(work)
sys.exit(run_table(opts, table, "gdal", partial=not GDAL))
