#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into corpus/<harness>/ beside this script.

The seeds are small valid inputs of every form each reader takes, built byte by byte with the
test fixtures, so that the fuzzer starts from inside each format rather than from nothing.
Run it again after changing it and commit the result; the fuzzer adds its own finds to the
folders when it runs.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import lasfix  # noqa: E402
import tifffix  # noqa: E402


def points_over_grid(fmt, reclen=None):
    """Points over the run harness's 4 x 4 grid of 10-unit cells (scale 0.01): inside and
    outside the band, on the no-data and the NaN cell, outside the grid, return numbers 0-7."""
    spots = [(500, 500, 350), (1500, 2500, 9000), (1500, 2500, 1100), (3900, 3900, 1600),
             (-1, 0, 0), (4000, 100, 100), (3500, 500, 1300), (0, 3999, 1400),
             (2147483647, -2147483648, 0)]
    return [lasfix.las_record(fmt, x, y, z, ret=k % 8, reclen=reclen)
            for k, (x, y, z) in enumerate(spots)]


def las_seeds():
    seeds = {}
    for (major, minor), fmts in {(1, 0): (0, 1), (1, 1): (0, 1), (1, 2): (0, 1, 2, 3)}.items():
        for fmt in fmts:
            seeds[f"v1{minor}_fmt{fmt}.las"] = lasfix.las_file(points_over_grid(fmt), fmt=fmt,
                                                                version=(major, minor))
    # 1.0 and 1.1 declaring format 2 or 3 are read with their own record length.
    seeds["v10_fmt2_len24.las"] = lasfix.las_file(points_over_grid(0, reclen=24), fmt=2, version=(1, 0),
                                                  reclen=24)
    seeds["v11_fmt3_len40.las"] = lasfix.las_file(points_over_grid(0, reclen=40), fmt=3, version=(1, 1),
                                                  reclen=40)
    seeds["with_vlr.las"] = lasfix.las_file(points_over_grid(3), fmt=3, vlrs=lasfix.vlr())
    # Extra bytes after the standard fields, as PDAL writes them in 1.2 files too.
    seeds["v12_fmt3_extra4.las"] = lasfix.las_file(points_over_grid(3, reclen=38), fmt=3, reclen=38)
    # 1.3: formats 0 to 5, the waveform data packet record after the points.
    for fmt in range(6):
        records = points_over_grid(fmt)
        end = 235 + len(records) * lasfix.RECORD_LENGTH[fmt]
        seeds[f"v13_fmt{fmt}.las"] = lasfix.las_file(records, fmt=fmt, version=(1, 3), waveform=end,
                                                     after=lasfix.evlr(b"LASF_Spec", 65535, bytes(40)))
    # 1.4: formats 0 to 10, with two extra bytes, a waveform EVLR and one more after it.
    for fmt in range(11):
        reclen = lasfix.RECORD_LENGTH[fmt] + 2
        records = points_over_grid(fmt, reclen=reclen)
        end = 375 + len(records) * reclen
        seeds[f"v14_fmt{fmt}.las"] = lasfix.las_file(
            records, fmt=fmt, version=(1, 4), reclen=reclen, waveform=end, evlr=end, nevlr=2,
            after=lasfix.evlr(b"LASF_Spec", 65535, bytes(24)) + lasfix.evlr())
    seeds["no_points.las"] = lasfix.las_file([], fmt=1)
    whole = lasfix.las_file(points_over_grid(0), fmt=0)
    seeds["truncated.las"] = whole[:-7]
    seeds["header_only.las"] = whole[:227]
    return seeds


GRID_ROWS = [[1, 2, 3, 4], [5, -9999, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]]
MIXED_TOKENS = ["220.25", "-3.5", "1234567", ".5", "7.", "-0", "1e3", "+2", "0.0000001", "12345678",
                "-9999", "1.5E-2", "inf", "99.99"]
MIXED_ROWS = [[MIXED_TOKENS[(5 * r + c) % len(MIXED_TOKENS)] for c in range(16)] for r in range(12)]


def asc_seeds():
    return {
        "plain.asc": lasfix.asc_grid(GRID_ROWS, xll=0, yll=0, cell=10),
        "no_nodata.asc": lasfix.asc_grid(GRID_ROWS, nodata=None, cell=2.5),
        "centre.asc": lasfix.asc_grid(GRID_ROWS, keywords=("NCOLS", "NROWS", "XLLCENTER", "YLLCENTER",
                                                           "CELLSIZE", "NODATA_VALUE"), nodata=-3.4028235e+38),
        "crlf_tabs.asc": lasfix.asc_grid([[0.5, -1e3, float("nan"), float("inf")]] * 3, eol="\r\n", sep="\t"),
        "fraction_nodata.asc": lasfix.asc_grid(GRID_ROWS, nodata=-99.5, fmt="{:e}"),
        "empty_rows.asc": b"ncols 5\nnrows 0\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
        # Long enough for the reader's bulk path for plain decimals, with other forms among them.
        "mixed_cells.asc": lasfix.asc_grid(MIXED_ROWS, fmt="{}"),
    }


def cells_seeds():
    """The cell parser's harness: a kernel byte (0 scalar, 1 SSE2, 2 AVX2), a byte of the last
    flag and the count (127 for all), a block size byte, then the text."""
    plain = " ".join(str(v) for row in MIXED_ROWS for v in row).encode()
    odd = b"1 2\t3\r\n-4.5 +6 0x1p3 1e39 nan(7) -inf 12345678 abc 9 " + b"7" * 90 + b"\v\f.5"
    seeds = {}
    for kernel, name in enumerate(("scalar", "sse2", "avx2")):
        seeds[f"{name}_all.txt"] = bytes([kernel, 255, 63]) + plain + b"\n"
        seeds[f"{name}_rows.txt"] = bytes([kernel, 2 * 16, 6]) + plain
        seeds[f"{name}_cut.txt"] = bytes([kernel, 254, 0]) + odd + b" " + plain
    return seeds


def flt_seeds():
    def pack(header, grid):
        return struct.pack("<H", len(header)) + header + grid
    rows = [[1.0, 2.0, 3.0], [4.0, -9999.0, 6.0]]
    return {
        "classic.bin": pack(lasfix.hdr_classic(2, 3, nodata=-9999), lasfix.flt_grid(rows)),
        "classic_msb.bin": pack(lasfix.hdr_classic(2, 3, byteorder="MSBFIRST"), lasfix.flt_grid(rows, True)),
        "byteorder_sixth.bin": pack(lasfix.hdr_classic(2, 3, nodata=None, byteorder="LSBFIRST"),
                                    lasfix.flt_grid(rows)),
        "ehdr.bin": pack(lasfix.hdr_ehdr(2, 3, 0.5, 1.5, 1.0), lasfix.flt_grid(rows)),
        "ehdr_short.bin": pack(b"NROWS 2\nNCOLS 3\nULXMAP 5\nULYMAP 9\nXDIM 2\nYDIM 2\nBYTEORDER M\n",
                               lasfix.flt_grid(rows, True)),
    }


def tiff_seeds():
    """GeoTIFFs of 6 rows of 8 cells: float32 and float64, int16 with GDAL's scale, no-data and
    metadata tags, by tie point and scale, by matrix, and pixel-is-point. Beside them the corpus
    keeps three that gdal_translate made from the same kind of grid (tiled DEFLATE, LZW with the
    float predictor in strips of 2 rows, a ZSTD COG), committed as they are."""
    cells = [100 + 0.5 * k for k in range(48)]
    scale = (tifffix.DOUBLE, [2.0, 2.0, 0.0])
    tie = (tifffix.DOUBLE, [0.0, 0.0, 0.0, 1000.0, 2012.0, 0.0])
    nodata = {42113: (tifffix.ASCII, b"-9999\0")}
    meta = (tifffix.ASCII, b'<GDALMetadata>\n  <Item name="SCALE" sample="0" role="scale">0.25</Item>\n'
                           b'  <Item name="OFFSET" sample="0" role="offset">50</Item>\n</GDALMetadata>\n\0')
    matrix = (tifffix.DOUBLE, [2.0, 0, 0, 1000.0, 0, -2.0, 0, 2012.0, 0, 0, 0, 0, 0, 0, 0, 1])
    return {
        "float32.tif": tifffix.tiff(8, 6, cells, {33550: scale, 33922: tie, **nodata}),
        "float64.tif": tifffix.tiff(8, 6, cells, {33550: scale, 33922: tie}, bits=64, code="d"),
        "int16_scaled.tif": tifffix.tiff(8, 6, [int(c) for c in cells], {33550: scale, 33922: tie, 42112: meta, **nodata},
                                         bits=16, sample_format=2, code="h"),
        "matrix.tif": tifffix.tiff(8, 6, cells, {34264: matrix}),
        "point.tif": tifffix.tiff(8, 6, cells, {33550: scale, 33922: tie, 34735: tifffix.geokeys((1025, 0, 1, 2))}),
    }


def vrt_seeds():
    """Mosaics of the VRT harness's part.tif (8 x 6 cells of 2 units from (1000, 2000)): one
    simple source, complex ones with no-data overlapping, and one with a gap and a mosaic
    no-data value."""
    def vrt(sources, cols=8, rows=6, nodata=""):
        return (f'<VRTDataset rasterXSize="{cols}" rasterYSize="{rows}">\n'
                f'  <GeoTransform>1000, 2, 0, 2012, 0, -2</GeoTransform>\n'
                f'  <VRTRasterBand dataType="Float32" band="1">\n{nodata}{sources}  </VRTRasterBand>\n'
                f'</VRTDataset>\n').encode()

    def source(kind, src, dst, extra=""):
        return (f'    <{kind}>\n      <SourceFilename relativeToVRT="1">part.tif</SourceFilename>\n'
                f'      <SourceBand>1</SourceBand>\n'
                f'      <SrcRect xOff="{src[0]}" yOff="{src[1]}" xSize="{src[2]}" ySize="{src[3]}" />\n'
                f'      <DstRect xOff="{dst[0]}" yOff="{dst[1]}" xSize="{src[2]}" ySize="{src[3]}" />\n'
                f'{extra}    </{kind}>\n')
    return {
        "simple.vrt": vrt(source("SimpleSource", (0, 0, 8, 6), (0, 0))),
        "complex.vrt": vrt(source("ComplexSource", (0, 0, 8, 6), (0, 0), "      <NODATA>-9999</NODATA>\n") +
                           source("ComplexSource", (2, 1, 4, 4), (3, 2), "      <NODATA>101</NODATA>\n"),
                           nodata="    <NoDataValue>-9999</NoDataValue>\n"),
        "gap.vrt": vrt(source("SimpleSource", (0, 0, 4, 6), (0, 0)) + source("SimpleSource", (4, 0, 4, 6), (8, 0)),
                       cols=12, nodata="    <NoDataValue>0</NoDataValue>\n"),
    }


def main():
    for harness, seeds in (("las_check", las_seeds()), ("run", las_seeds()), ("ascii_grid", asc_seeds()),
                           ("ascii_cells", cells_seeds()), ("float_grid", flt_seeds()), ("geotiff", tiff_seeds()), ("vrt", vrt_seeds())):
        folder = os.path.join(HERE, "corpus", harness)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
