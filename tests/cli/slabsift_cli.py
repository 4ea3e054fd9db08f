"""What the end-to-end tests share: the console texts Slabsift prints, an independent reading of
LAS bytes to say what an output must hold, and a runner for a table of invocations.

The console texts are written out here from the tool's documented formats, not taken from the
tool, so a changed blank, carriage return or figure fails the comparison.
"""
import argparse
import math
import os
import re
import stat
import subprocess
import sys
import tempfile
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from lasfix import LasFile, recomputed_header, subset  # noqa: E402,F401  (the tests' one LAS decoder)

# The elapsed time is the one figure that varies from run to run.
TIME = "#.###"
_TIME_RE = re.compile(rb"Completed in \d+\.\d{3} seconds")


def mask_time(stdout):
    return _TIME_RE.sub(b"Completed in " + TIME.encode() + b" seconds", stdout)


# ---------------------------------------------------------------------------------------------
# Console texts
# ---------------------------------------------------------------------------------------------

def banner(maintainer, organisation, address):
    return ("\nQuorvex LiDAR Utilities"
            f"\n\nDeveloped and maintained by {maintainer}"
            f"\n{organisation}"
            f"\n{address}"
            "\n\n** No warranty regarding script behavior is given or implied **"
            "\n** Acknowledging the author's efforts ensures script updates and availability **\n")


USAGE = ("\nUsage:\n"
         "Slabsift <Raster file (.flt or .asc)> <Input LAS> <Output LAS>\n"
         + " " * 21 + "<Minimum elevation value relative to raster cell value>\n"
         + " " * 21 + "<Maximum elevation value relative to raster cell value>\n\n")


def _nodata_line(nodata):
    if nodata is None:
        return "NODATA value %18s\n\n" % "none"
    return "NODATA value %18.2f\n\n" % nodata


def _grid_lines(rows, cols, x, y):
    return ("Rows         %15d\n" % rows + "Columns      %15d\n" % cols
            + "SW corner X  %18.2f\n" % x + "SW corner Y  %18.2f\n" % y)


def asc_description(name, rows, cols, x, y, cell, nodata):
    return ("\rASCII Raster file %s\n" % name + _grid_lines(rows, cols, x, y)
            + "Cellsize     %22.6f\n" % cell + _nodata_line(nodata))


def flt_description(name, rows, cols, x, y, cell, nodata):
    return ("\rFloating point raster file %s\n" % name + _grid_lines(rows, cols, x, y)
            + "Cellsize     %19.3f\n" % cell + _nodata_line(nodata))


def gdal_description(name, driver, rows, cols, x, y, cell, nodata):
    """A raster read through GDAL: nodata is the value, None or NaN."""
    return ("\rGDAL raster file %s (%s)\n" % (name, driver) + _grid_lines(rows, cols, x, y)
            + "Cellsize     %22.6f\n" % cell + _nodata_line(nodata))


def gdal_reading(figures=(100,)):
    """The window's rows read, as the binary grid's lines show them."""
    return flt_reading(figures)


def asc_reading(figures=(100,)):
    return "\r... Reading raster ..." + " " * 56 + "".join(
        "\r... Reading raster ... %3d%% done%46s\r" % (f, " ") for f in figures)


def flt_reading(figures=(100,)):
    return "\r... Reading raster ..." + " " * 55 + "".join(
        "\r... Reading Raster ... %3d%% done%46s\r" % (f, " ") for f in figures)


def limits(low, high):
    return ("Limiting values relative to raster\n" + "Minimum %24.3f\n" % low
            + "Maximum %24.3f\n\n" % high)


def files(inp, n, out):
    return ("Input LAS File          %s\n" % inp + "%28u points\n" % n
            + "Output LAS File         %s\n" % out)


def processing(figures):
    return "".join("... processing ... ( %d%% done )\r" % f for f in figures)


def summary(n, kept, nodata, outside):
    def share(c):
        return 0.0 if n == 0 else c * 100.0 / n
    rest = n - kept - nodata - outside
    return ("\r"
            + "%28u points ( %.2f%% of input) meet selection criteria\n" % (kept, share(kept))
            + "%28u points ( %.2f%% of input) do not\n" % (rest, share(rest))
            + "%28u points ( %.2f%% of input) on NODATA raster cells\n" % (nodata, share(nodata))
            + "%28u points ( %.2f%% of input) outside the raster\n\n" % (outside, share(outside)))


def updated(out):
    return ("... updating %s header\r" % out + "\rHeader of file %s has been updated    " % out
            + "\n\nCompleted in %s seconds\n" % TIME)


def erased(out):
    return ("\r*** Output file (%s) contains no points and it is erased ***\n" % out
            + "\nCompleted in %s seconds\n" % TIME)


def default_progress(n):
    """The pass's progress figures for a file of fewer than 100 records: record 0 alone prints a
    line, showing 0. A larger file's figures are given to run_text as a literal table."""
    assert n < 100, f"give the progress figures of {n} records as a table"
    return [0] if n else []


def run_text(raster_text, low, high, inp, n, out, kept, nodata=0, outside=0, progress=None):
    """Everything a run that reaches the pass prints after the banner."""
    return (raster_text + limits(low, high) + files(inp, n, out)
            + processing(default_progress(n) if progress is None else progress)
            + summary(n, kept, nodata, outside) + (updated(out) if kept else erased(out)))


# ---------------------------------------------------------------------------------------------
# The table runner
# ---------------------------------------------------------------------------------------------

@dataclass
class Symlink:
    target: str


@dataclass
class Hardlink:
    target: str


@dataclass
class Fifo:
    """A named pipe that nothing writes to or reads from."""


ABSENT = None


@dataclass
class Case:
    """One invocation. files: name -> bytes, Symlink, Hardlink or Fifo, made in a fresh folder.
    output: the bytes the output must hold after the run, ABSENT, or a Symlink the output
    name must still be. Every other file must be unchanged."""
    name: str
    args: list
    files: dict
    status: int
    stdout: str
    output: object = ABSENT
    out_name: str = "out.las"


def options():
    p = argparse.ArgumentParser()
    p.add_argument("--slabsift", required=True)
    p.add_argument("--maintainer", required=True)
    p.add_argument("--organisation", required=True)
    p.add_argument("--address", required=True)
    p.add_argument("--data", default="")
    p.add_argument("--node-dir", dest="node_dir", default="", help="where npm installed laz-perf")
    p.add_argument("--gdal", default="OFF", help="ON when the build reads rasters through GDAL")
    p.add_argument("-k", dest="only", default="", help="run only the cases whose name holds this")
    return p.parse_args()


def _make(folder, files):
    for name, content in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, Symlink):
            os.symlink(content.target, path)
        elif isinstance(content, Fifo):
            os.mkfifo(path)
        elif isinstance(content, Hardlink):
            os.link(os.path.join(folder, content.target), path)
        else:
            with open(path, "wb") as f:
                f.write(content)


def _snapshot(folder, names):
    state = {}
    for name in names:
        path = os.path.join(folder, name)
        if os.path.islink(path):
            state[name] = ("link", os.readlink(path))
        elif stat.S_ISFIFO(os.stat(path).st_mode) if os.path.exists(path) else False:
            state[name] = ("fifo",)
        elif os.path.exists(path):
            with open(path, "rb") as f:
                state[name] = ("file", f.read())
    return state


def _show(b):
    return "\n".join(repr(line) for line in b.splitlines(keepends=True))


def run_case(tool, case):
    """Runs one case; returns a list of what went wrong (empty when it passed)."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="slabsift-cli-") as folder:
        _make(folder, case.files)
        others = [n for n in case.files if n != case.out_name]
        before = _snapshot(folder, others)
        r = subprocess.run([tool] + case.args, cwd=folder, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        if r.returncode != case.status:
            problems.append(f"exit status {r.returncode}, expected {case.status}")
        got = mask_time(r.stdout)
        want = case.stdout.encode("latin-1")
        if got != want:
            common = next((k for k in range(min(len(got), len(want))) if got[k] != want[k]),
                          min(len(got), len(want)))
            problems.append(f"stdout differs from byte {common}:\n--- expected\n"
                            f"{_show(want[max(0, common - 200):common + 300])}\n--- got\n"
                            f"{_show(got[max(0, common - 200):common + 300])}")
        if r.stderr:
            problems.append(f"stderr is not empty: {r.stderr[:500]!r}")
        out_path = os.path.join(folder, case.out_name)
        if isinstance(case.output, Symlink):
            if not os.path.islink(out_path) or os.readlink(out_path) != case.output.target:
                problems.append(f"{case.out_name} is no longer the link to {case.output.target}")
        elif case.output is ABSENT:
            if os.path.lexists(out_path):
                problems.append(f"{case.out_name} exists after the run")
        elif not os.path.isfile(out_path):
            problems.append(f"{case.out_name} is missing")
        else:
            with open(out_path, "rb") as f:
                data = f.read()
            if data != case.output:
                common = next((k for k in range(min(len(data), len(case.output)))
                               if data[k] != case.output[k]), min(len(data), len(case.output)))
                problems.append(f"{case.out_name} differs from byte {common} "
                                f"({len(data)} bytes, expected {len(case.output)})")
        # Nothing else is left behind, a temporary file least of all.
        made = {os.path.normpath(n) for n in case.files} | {os.path.normpath(case.out_name)}
        for root, dirs, names in os.walk(folder):
            for n in names:
                rel = os.path.relpath(os.path.join(root, n), folder)
                if rel not in made:
                    problems.append(f"the run left {rel} behind")
        after = _snapshot(folder, others)
        for name in others:
            if before.get(name) != after.get(name):
                problems.append(f"{name} was changed by the run")
    return problems


def run_table(opts, cases):
    failed = 0
    ran = 0
    names = set()
    for case in cases:
        assert case.name not in names, f"two cases named {case.name}"
        names.add(case.name)
        if opts.only and opts.only not in case.name:
            continue
        ran += 1
        problems = run_case(os.path.abspath(opts.slabsift), case)
        print(("FAIL " if problems else "ok   ") + case.name)
        for p in problems:
            print("     " + p.replace("\n", "\n     "))
        failed += bool(problems)
    print(f"{ran - failed} of {ran} cases passed")
    return 1 if failed else 0


# ---------------------------------------------------------------------------------------------
# A terrain under a real file's points, and the selection it must give
# ---------------------------------------------------------------------------------------------

def terrain(las):
    """The grid under the file's points: corner at the smallest whole coordinates, square cells
    of a whole width such that four columns and four rows cover the points; three columns,
    four rows, flat at 0 but for the no-data cell in the south-west corner. The band: the
    median elevation (to two decimals) to one above the highest."""
    xyz = [las.position(r) for r in las.records]
    lo = [math.floor(min(p[a] for p in xyz)) for a in range(3)]
    hi = [max(p[a] for p in xyz) for a in range(3)]
    cell = float(math.ceil(max(hi[0] - lo[0], hi[1] - lo[1]) / 4) + 1)
    north_first = [[0.0, 0.0, 0.0] for _ in range(4)]
    north_first[3][0] = -9999
    zs = sorted(p[2] for p in xyz)
    return lo[0], lo[1], cell, north_first, "%.2f" % zs[len(zs) // 2], "%.2f" % (hi[2] + 1)


def select(las, xll, yll, cell, north_first, low, high):
    south_first = north_first[::-1]
    kept, nodata, outside = [], 0, 0
    for k, r in enumerate(las.records):
        x, y, z = las.position(r)
        row, col = math.floor((y - yll) / cell), math.floor((x - xll) / cell)
        if not (0 <= row < 4 and 0 <= col < 3):
            outside += 1
        elif south_first[row][col] == -9999:
            nodata += 1
        elif float(low) + south_first[row][col] <= z <= float(high) + south_first[row][col]:
            kept.append(k)
    return kept, nodata, outside
