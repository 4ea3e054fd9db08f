#!/usr/bin/env python3
"""The direct GeoTIFF reader against GDAL's, form by form. Each form is made with GDAL's tools
(or written by hand, tests/fixtures/tifffix.py) from one grid; raster_dump reads it with the
direct reader and through GDAL, with no tile, under a small tile (a window read ahead and the
other cells a block at a time) and under a tile off the raster (every cell a block at a time),
and the two dumps (the description, the window and every cell's bits) must be the same. A form
marked "declined" must be declined by the direct reader (GDAL reads it, or refuses it, as
before); one marked "either" may be taken or declined, and is the same when taken.

Exit status 77 (skipped) when GDAL's tools are missing.

Usage: test_both_readers.py --dump PATH
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from tifffix import ASCII, DOUBLE, geokeys, tiff  # noqa: E402

p = argparse.ArgumentParser()
p.add_argument("--dump", required=True)
p.add_argument("-k", dest="only", default="")
opts = p.parse_args()
TOOLS = ["gdal_translate", "gdalbuildvrt", "gdalwarp"]
if any(shutil.which(t) is None for t in TOOLS):
    print(f"skipped: GDAL's tools ({', '.join(TOOLS)}) are not on the PATH (Debian: gdal-bin)")
    sys.exit(77)

# 24 rows of 32 cells of 2.5 units from (1000.5, 2000.25); a few cells -9999, a few NaN.
ROWS, COLS, XLL, YLL, CELL = 24, 32, 1000.5, 2000.25, 2.5
NAN = float("nan")
GRID = [[100 + 10.25 * (ROWS - 1 - r) + 0.5 * c for c in range(COLS)] for r in range(ROWS)]
for r, c in [(2, 3), (9, 12), (10, 13), (15, 16), (20, 30)]:
    GRID[r][c] = -9999
for r, c in [(5, 5), (10, 12), (12, 17)]:
    GRID[r][c] = NAN
# Whole numbers for the integer types: 0 to 255, with -9999 and NaN as 0 (the no-data value).
WHOLE = [[0 if v != v or v == -9999 else int(v) % 256 for v in row] for row in GRID]


def asc(rows, nodata=-9999):
    head = f"ncols {COLS}\nnrows {ROWS}\nxllcorner {XLL}\nyllcorner {YLL}\ncellsize {CELL}\nNODATA_value {nodata}\n"
    return (head + "".join(" ".join("nan" if v != v else repr(v) for v in row) + "\n" for row in rows)).encode()


NORTH = YLL + ROWS * CELL
SCALE = (DOUBLE, [CELL, CELL, 0.0])
TIE = (DOUBLE, [0.0, 0.0, 0.0, XLL, NORTH, 0.0])
FLAT = [v for row in GRID for v in row]
SCALED_BY_2 = b'<GDALMetadata>\n  <Item name="SCALE" sample="0" role="scale">2</Item>\n</GDALMetadata>\n\0'
EXTREMES = [1e39, -1e39, 3.4e38, 1e-50, float("inf"), float("-inf"), NAN, -9999.0] * (ROWS * COLS // 8)


def by_hand(data):
    return ("hand", data)


def translate(*args, source="grid.asc"):
    return ("gdal", [["gdal_translate", "-q", *args, source, "OUT"]])


def mosaic(*args, parts=(("q_nw.tif", 0, 0, 16, 12), ("q_ne.tif", 16, 0, 16, 12), ("q_sw.tif", 0, 12, 16, 12),
                         ("q_se.tif", 16, 12, 16, 12)), make="-ot Float32", source="grid.asc"):
    commands = [["gdal_translate", "-q", *make.split(), "-srcwin", str(x), str(y), str(w), str(h), source, name]
                for name, x, y, w, h in parts]
    return ("gdal", commands + [["gdalbuildvrt", "-q", *args, "OUT"] + [name for name, *_ in parts]])


T = "tiff"
F32 = ["-ot", "Float32"]
FORMS = [
    # name, extension, how it is made, reader, expectation
    ("striped", "tif", translate(*F32), T, "same"),
    ("tiled DEFLATE", "tif", translate(*F32, "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16",
                                      "-co", "COMPRESS=DEFLATE"), T, "same"),
    ("LZW strips of 5 rows, float predictor", "tif",
     translate(*F32, "-co", "COMPRESS=LZW", "-co", "PREDICTOR=3", "-co", "BLOCKYSIZE=5"), T, "same"),
    ("ZSTD tiles, float predictor", "tif", translate(*F32, "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co",
                                                     "BLOCKYSIZE=32", "-co", "COMPRESS=ZSTD", "-co", "PREDICTOR=3"),
     T, "same"),
    ("LZMA", "tif", translate(*F32, "-co", "COMPRESS=LZMA"), T, "same"),
    ("PackBits", "tif", translate(*F32, "-co", "COMPRESS=PACKBITS"), T, "same"),
    ("LERC", "tif", translate(*F32, "-co", "COMPRESS=LERC"), T, "either"),
    ("COG", "tif", translate("-of", "COG", *F32, "-co", "COMPRESS=DEFLATE", "-co", "BLOCKSIZE=16",
                             "-co", "OVERVIEWS=FORCE_USE_EXISTING"), T, "same"),
    ("COG with overviews", "tif", translate("-of", "COG", *F32, "-co", "BLOCKSIZE=16", "-co", "OVERVIEW_COUNT=2"),
     T, "same"),
    ("BigTIFF", "tif", translate(*F32, "-co", "BIGTIFF=YES", "-co", "TILED=YES", "-co", "BLOCKXSIZE=16",
                                 "-co", "BLOCKYSIZE=16"), T, "same"),
    ("float64", "tif", translate("-ot", "Float64"), T, "same"),
    ("float64 beyond the float range", "tif",
     by_hand(tiff(COLS, ROWS, EXTREMES, {33550: SCALE, 33922: TIE, 42113: (ASCII, b"-9999\0")}, bits=64, code="d")),
     T, "same"),
    ("Byte", "tif", translate("-ot", "Byte", "-a_nodata", "0", source="whole.asc"), T, "same"),
    ("UInt16, horizontal predictor", "tif", translate("-ot", "UInt16", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=2",
                                                       source="whole.asc"), T, "same"),
    ("Int16 with scale and offset", "tif", translate("-ot", "Int16", "-a_scale", "0.25", "-a_offset", "50",
                                                      source="whole.asc"), T, "same"),
    ("UInt32 with scale", "tif", translate("-ot", "UInt32", "-a_scale", "0.001", source="whole.asc"), T, "same"),
    ("Int32", "tif", translate("-ot", "Int32", source="whole.asc"), T, "same"),
    ("float64 beyond the float range, scaled", "tif",
     by_hand(tiff(COLS, ROWS, EXTREMES, {33550: SCALE, 33922: TIE, 42112: (ASCII, SCALED_BY_2)}, bits=64, code="d")),
     T, "same"),
    ("signed bytes", "tif", translate("-ot", "Byte", "-co", "PIXELTYPE=SIGNEDBYTE", source="whole.asc"), T,
     "declined"),
    ("no-data NaN", "tif", translate(*F32, "-a_nodata", "nan"), T, "same"),
    ("no no-data", "tif", translate(*F32, "-a_nodata", "none"), T, "same"),
    ("pixel is point", "tif", translate(*F32, "-mo", "AREA_OR_POINT=Point"), T, "same"),
    ("pixel is point, tie point at a cell's centre", "tif",
     by_hand(tiff(COLS, ROWS, FLAT, {33550: SCALE, 33922: (DOUBLE, [0.5, 0.5, 0, XLL + 1.25, NORTH - 1.25, 0]),
                                     34735: geokeys((1025, 0, 1, 2))})), T, "same"),
    ("north-up matrix", "tif",
     by_hand(tiff(COLS, ROWS, FLAT, {34264: (DOUBLE, [CELL, 0, 0, XLL, 0, -CELL, 0, NORTH, 0, 0, 0, 0, 0, 0, 0, 1])})),
     T, "same"),
    ("north-up matrix, pixel is point", "tif",
     by_hand(tiff(COLS, ROWS, FLAT, {34264: (DOUBLE, [CELL, 0, 0, XLL, 0, -CELL, 0, NORTH, 0, 0, 0, 0, 0, 0, 0, 1]),
                                     34735: geokeys((1025, 0, 1, 2))})), T, "same"),
    ("rotated matrix", "tif",
     by_hand(tiff(COLS, ROWS, FLAT, {34264: (DOUBLE, [CELL, 0.5, 0, XLL, 0.25, -CELL, 0, NORTH, 0, 0, 0, 0, 0, 0, 0, 1])})),
     T, "declined"),
    ("negative y scale", "tif", by_hand(tiff(COLS, ROWS, FLAT, {33550: (DOUBLE, [CELL, -CELL, 0]), 33922: TIE})), T,
     "declined"),
    ("two tie points", "tif",
     by_hand(tiff(COLS, ROWS, FLAT, {33550: SCALE, 33922: (DOUBLE, TIE[1] + [32, 24, 0, XLL + 80, YLL, 0])})), T,
     "declined"),
    ("a tie point without a scale", "tif", by_hand(tiff(COLS, ROWS, FLAT, {33922: TIE})), T, "declined"),
    ("no georeference", "tif", by_hand(tiff(COLS, ROWS, FLAT, {})), T, "declined"),
    ("oblong cells", "tif", translate(*F32, "-a_ullr", "1000", "2048", "1080", "2000"), T, "declined"),
    ("two bands", "tif", translate(*F32, "-b", "1", "-b", "1"), T, "declined"),
    ("an alpha band", "tif", ("gdal", [["gdal_translate", "-q", *F32, "grid.asc", "plain.tif"],
                                       ["gdalwarp", "-q", "-dstalpha", "plain.tif", "OUT"]]), T, "declined"),
    ("an internal mask", "tif", ("gdal", [["gdal_translate", "-q", *F32, "--config", "GDAL_TIFF_INTERNAL_MASK", "YES",
                                           "-mask", "1", "grid.asc", "OUT"]]), T, "declined"),
    # GDAL takes the no-data value of the .aux.xml over the file's own.
    ("a .aux.xml beside it", "tif", ("gdal", [["gdal_translate", "-q", *F32, "grid.asc", "OUT"],
                                              ["sh", "-c", "echo '<PAMDataset><PAMRasterBand band=\"1\"><NoDataValue>100"
                                               "</NoDataValue></PAMRasterBand></PAMDataset>' > form.tif.aux.xml"]]),
     T, "declined"),
    # Mosaics.
    ("mosaic of four, no-data", "vrt", mosaic(), "vrt", "same"),
    ("mosaic of four, no no-data", "vrt", mosaic("-srcnodata", "None"), "vrt", "same"),
    ("mosaic with a mosaic no-data of its own", "vrt", mosaic("-vrtnodata", "0"), "vrt", "same"),
    ("mosaic of overlapping tiles", "vrt",
     mosaic(parts=(("a.tif", 0, 0, 20, 24), ("b.tif", 12, 0, 20, 24), ("c.tif", 6, 6, 10, 10))), "vrt", "same"),
    ("mosaic with gaps", "vrt", mosaic(parts=(("a.tif", 0, 0, 10, 24), ("b.tif", 20, 4, 12, 16))), "vrt", "same"),
    ("mosaic with gaps and no no-data", "vrt", mosaic("-srcnodata", "None", parts=(("a.tif", 0, 0, 10, 24),
                                                                                 ("b.tif", 20, 4, 12, 16))),
     "vrt", "same"),
    ("mosaic of scaled Int16", "vrt", mosaic(make="-ot Int16 -a_scale 0.25 -a_offset 50", source="whole.asc"), "vrt",
     "either"),
    ("mosaic of UInt16 tiles", "vrt", mosaic(make="-ot UInt16 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16",
                                             source="whole.asc"), "vrt", "same"),
    ("mosaic resampled", "vrt", mosaic("-tr", "5", "5"), "vrt", "declined"),
    ("mosaic of Float64 with no-data", "vrt", mosaic(make="-ot Float64"), "vrt", "declined"),
    ("mosaic of Float64 without no-data", "vrt", mosaic("-srcnodata", "None", make="-ot Float64"), "vrt", "same"),
    ("a VRT of one file, by gdal_translate", "vrt", ("gdal", [["gdal_translate", "-q", *F32, "grid.asc", "one.tif"],
                                                            ["gdal_translate", "-q", "-of", "VRT", "one.tif", "OUT"]]),
     "vrt", "same"),
    ("a VRT that scales", "vrt", ("gdal", [["gdal_translate", "-q", *F32, "grid.asc", "one.tif"],
                                           ["gdal_translate", "-q", "-of", "VRT", "-scale", "0", "500", "0", "255",
                                            "one.tif", "OUT"]]), "vrt", "declined"),
]

TILES = [None, (XLL + 12 * CELL, YLL + 12 * CELL, XLL + 20 * CELL, YLL + 20 * CELL, 100), (0, 0, 0, 0, 1000)]


def dump(folder, reader, name, tile, tag):
    out = os.path.join(folder, f"{tag}.dump")
    args = [opts.dump, reader, name, out] + ([] if tile is None else [repr(v) for v in tile])
    r = subprocess.run(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if r.returncode != 0:
        return f"status {r.returncode}: {r.stdout[-300:]!r} {r.stderr[-300:]!r}"
    with open(out) as f:
        return f.read()


def main():
    failed = ran = 0
    with tempfile.TemporaryDirectory(prefix="slabsift-both-") as work:
        for k, (what, ext, (how, made), reader, expect) in enumerate(FORMS):
            if opts.only and opts.only not in what:
                continue
            ran += 1
            folder = os.path.join(work, str(k))
            os.makedirs(folder)
            with open(os.path.join(folder, "grid.asc"), "wb") as f:
                f.write(asc(GRID))
            with open(os.path.join(folder, "whole.asc"), "wb") as f:
                f.write(asc(WHOLE, nodata=0))
            name = "form." + ext
            if how == "hand":
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(made)
            else:
                for c in made:
                    subprocess.run([name if a == "OUT" else a for a in c], cwd=folder, check=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            problems = []
            for t, tile in enumerate(TILES):
                direct = dump(folder, reader, name, tile, f"direct{t}")
                declined = direct.startswith("declined")
                if expect == "declined" and not declined:
                    problems.append("taken, where it should be declined")
                if expect == "same" and declined:
                    problems.append(direct.strip())
                if declined:
                    break
                through = dump(folder, "gdal", name, tile, f"gdal{t}")
                if direct != through:
                    a, b = direct.splitlines(), through.splitlines()
                    line = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                    problems.append(f"tile {tile}: line {line + 1} differs:\n  direct {a[line][:200] if line < len(a) else ''}"
                                    f"\n  GDAL   {b[line][:200] if line < len(b) else ''}")
            print(("FAIL " if problems else "ok   ") + what + ("" if problems else f" ({'declined' if declined else 'the same'})"))
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    print(f"{ran - failed} of {ran} forms passed")
    return 1 if failed else 0


sys.exit(main())
