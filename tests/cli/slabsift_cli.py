"""What the end-to-end tests share: the expected consoles, an independent reading of LAS bytes
to say what an output must hold, and a runner for a table of invocations.

Each case's whole console is kept byte for byte in tests/cli/expected/<suite>/<case>.out (the
case's name with every run of other characters than letters, digits, ".", "+" and "-" made one
"_"). The consoles were first written from the tool's documented texts; after a deliberate
change of a text (programs/console.cpp), `--set-exact-output` rewrites them from the current
build, and the difference is then read before it is committed.

Before the comparison, what varies from one build or machine to the next is put in a fixed form:
- the elapsed time, "Completed in 0.012 seconds", becomes "Completed in #.### seconds";
- the banner's maintainer, organisation and address (build settings) become @MAINTAINER@,
  @ORGANISATION@ and @ADDRESS@, each the first occurrence after the one before;
- the real-data folder's path (--data) becomes $DATA;
- the project's version (--project-version) after "Slabsift " becomes @VERSION@.

A case whose console depends on whether the build reads rasters through GDAL names the build
it is for (", with GDAL" or ", without GDAL"): the other build's files are not this build's to
check or remove.
"""
import argparse
import math
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from lasfix import LasFile, recomputed_header, subset  # noqa: E402,F401  (the tests' one LAS decoder)

EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "expected")
_TIME_RE = re.compile(rb"Completed in \d+\.\d{3} seconds")


def normalise(stdout, opts):
    """The console with its varying parts in their fixed form (above)."""
    text = _TIME_RE.sub(b"Completed in #.### seconds", stdout)
    at = 0
    for value, mark in [(opts.maintainer, b"@MAINTAINER@"), (opts.organisation, b"@ORGANISATION@"),
                        (opts.address, b"@ADDRESS@")]:
        value = value.encode()
        k = text.find(value, at) if value else -1
        if k < 0:
            break
        text = text[:k] + mark + text[k + len(value):]
        at = k + len(mark)
    if opts.project_version:
        text = text.replace(b"Slabsift " + opts.project_version.encode(), b"Slabsift @VERSION@")
    if opts.data:
        # as given: the tests name the files there by joining it with their names
        text = text.replace(opts.data.rstrip("/").encode(), b"$DATA")
    return text


def skip(opts, why):
    """Ends a suite that cannot run here: status 77 (skipped), or 0 when refreshing, which then
    leaves its consoles as they are."""
    print(f"SKIP: {why}")
    sys.exit(0 if opts.set_exact_output else 77)


def skip_without_data(opts):
    """Skips the suite when the real-data folder (--data) is absent."""
    if not opts.data or not os.path.isdir(os.path.join(opts.data, "las")):
        skip(opts, f"no real data folder at {opts.data!r} (set SLABSIFT_SHARED_DATA)")


def slug(name):
    return re.sub(r"[^A-Za-z0-9.+-]+", "_", name).strip("_")


def _show(b):
    return "\n".join(repr(line) for line in b.splitlines(keepends=True))


class Consoles:
    """The expected consoles of one suite (a folder of tests/cli/expected): compares a case's
    console with its file, or with --set-exact-output writes the file."""

    def __init__(self, opts, suite):
        self.opts = opts
        self.folder = os.path.join(EXPECTED, suite)
        self.seen = set()

    def check(self, name, stdout):
        """What is wrong with a case's console (empty when it is as expected)."""
        file = slug(name) + ".out"
        assert file not in self.seen, f"two cases keep their console in {file}"
        self.seen.add(file)
        path = os.path.join(self.folder, file)
        got = normalise(stdout, self.opts)
        if self.opts.set_exact_output:
            os.makedirs(self.folder, exist_ok=True)
            with open(path, "wb") as f:
                f.write(got)
            return []
        if not os.path.exists(path):
            return [f"no expected console {os.path.relpath(path, EXPECTED)}"]
        with open(path, "rb") as f:
            want = f.read()
        if got == want:
            return []
        common = next((k for k in range(min(len(got), len(want))) if got[k] != want[k]),
                      min(len(got), len(want)))
        return [f"stdout differs from {os.path.relpath(path, EXPECTED)} at byte {common}:\n--- expected\n"
                f"{_show(want[max(0, common - 200):common + 300])}\n--- got\n"
                f"{_show(got[max(0, common - 200):common + 300])}"]

    def stale(self):
        """Expected consoles that no case checked, after a run of every case: removed when
        refreshing, else reported."""
        if not os.path.isdir(self.folder):
            return []
        # The consoles of the other builds' cases (with GDAL, with libtiff alone, with neither).
        builds = {"_with_GDAL.out", "_with_libtiff_alone.out", "_without_GDAL.out"}
        this = ("_with_GDAL.out" if self.opts.gdal == "ON" else
                "_with_libtiff_alone.out" if self.opts.tiff == "ON" else "_without_GDAL.out")
        others = tuple(builds - {this})
        left = sorted(f for f in set(os.listdir(self.folder)) - self.seen if not f.endswith(others))
        if self.opts.set_exact_output:
            for file in left:
                os.remove(os.path.join(self.folder, file))
            return []
        return [f"{os.path.relpath(os.path.join(self.folder, f), EXPECTED)} belongs to no case" for f in left]


_SUMMARY_RE = re.compile(rb"^ *(\d+) points \( [0-9.]+% of input\) "
                         rb"(meet selection criteria|do not|on NODATA raster cells|outside the raster)$", re.M)


_POINTS_RE = re.compile(rb"^ *(\d+) points$", re.M)


def input_points(stdout):
    """The input's point count as the files lines give it (None when missing)."""
    m = _POINTS_RE.search(stdout.replace(b"\r", b"\n"))
    return int(m.group(1)) if m else None


def counts_problems(stdout, n, outcome):
    """What is wrong with the console's point count and summary counts, for an input of n points
    and the outcome (kept, on no-data, outside) a test worked out itself."""
    counts = [outcome[0], n - sum(outcome), outcome[1], outcome[2]]
    if (input_points(stdout), summary_counts(stdout)) == (n, counts):
        return []
    return [f"the console shows {input_points(stdout)} points and counts {summary_counts(stdout)}, "
            f"not {n} and {counts}"]


def finish(consoles, problems, what):
    """Ends a suite of real files: its problems (an expected console no run checked among them)
    listed, then the tally."""
    problems += consoles.stale()
    if consoles.opts.set_exact_output:
        print(f"expected consoles written to {consoles.folder}")
    for p in problems:
        print("     " + p.replace("\n", "\n     "))
    print(f"{what}, {len(problems)} problems")
    sys.exit(1 if problems else 0)


def summary_counts(stdout):
    """The summary's four counts (kept, not kept, on no-data, outside), read as the many-tiles
    script reads them; None for a line that is missing."""
    found = {m.group(2): int(m.group(1)) for m in _SUMMARY_RE.finditer(stdout.replace(b"\r", b"\n"))}
    return [found.get(k) for k in (b"meet selection criteria", b"do not", b"on NODATA raster cells",
                                   b"outside the raster")]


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
    """One invocation. files: name -> bytes, Symlink, Hardlink or Fifo, made in a fresh folder. Its
    console is kept in the suite's expected folder under its name. output: the bytes the output
    must hold after the run, ABSENT, or a Symlink the output name must still be. Every other
    file must be unchanged. also: what else the console must satisfy, a function of its bytes
    that returns what is wrong (a relation to another run's console, say). loads_gdal: when True
    or False, whether the run must load the GDAL module (seen by the dynamic loader's own
    record, LD_DEBUG=files, kept outside the case's folder)."""
    name: str
    args: list
    files: dict
    status: int
    output: object = ABSENT
    out_name: str = "out.las"
    also: object = None
    loads_gdal: object = None


def options():
    p = argparse.ArgumentParser()
    p.add_argument("--slabsift", required=True)
    p.add_argument("--maintainer", required=True)
    p.add_argument("--organisation", required=True)
    p.add_argument("--address", required=True)
    p.add_argument("--project-version", dest="project_version", default="", help="the version CMake gives")
    p.add_argument("--data", default="")
    p.add_argument("--node-dir", dest="node_dir", default="", help="where npm installed laz-perf")
    p.add_argument("--gdal", default="OFF", help="ON when the build reads rasters through GDAL")
    p.add_argument("--tiff", default="OFF", help="ON when the build reads GeoTIFF directly with libtiff")
    p.add_argument("--pdal", default="", help="PDAL's command, to read outputs with (absent: not read)")
    p.add_argument("-k", dest="only", default="", help="run only the cases whose name holds this")
    p.add_argument("--set-exact-output", action="store_true",
                   help="write each case's console from this build as its expected console")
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


def run_case(tool, case, consoles):
    """Runs one case; returns a list of what went wrong (empty when it passed)."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="slabsift-cli-") as folder:
        _make(folder, case.files)
        others = [n for n in case.files if n != case.out_name]
        before = _snapshot(folder, others)
        env = None
        if case.loads_gdal is not None:
            record = tempfile.mkdtemp(prefix="slabsift-ld-")
            env = {**os.environ, "LD_DEBUG": "files", "LD_DEBUG_OUTPUT": os.path.join(record, "ld")}
        r = subprocess.run([tool] + case.args, cwd=folder, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, env=env)
        if case.loads_gdal is not None:
            loaded = False
            for n in os.listdir(record):
                with open(os.path.join(record, n), "rb") as f:
                    loaded |= b"slabsift_gdal" in f.read()
            shutil.rmtree(record)
            if loaded != case.loads_gdal:
                problems.append("the run loaded the GDAL module" if loaded else "the run did not load the GDAL module")
        if r.returncode != case.status:
            problems.append(f"exit status {r.returncode}, expected {case.status}")
        problems += consoles.check(case.name, r.stdout)
        if case.also is not None:
            problems += case.also(r.stdout)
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


def run_table(opts, cases, suite, partial=False):
    """Runs the cases and checks each console against its file in the suite's folder; partial:
    the table is a part of the suite's (a build that runs only some of its cases), so the other
    files are neither reported nor removed."""
    consoles = Consoles(opts, suite)
    failed = 0
    ran = 0
    names = set()
    for case in cases:
        assert case.name not in names, f"two cases named {case.name}"
        names.add(case.name)
        if opts.only and opts.only not in case.name:
            continue
        ran += 1
        problems = run_case(os.path.abspath(opts.slabsift), case, consoles)
        print(("FAIL " if problems else "ok   ") + case.name)
        for p in problems:
            print("     " + p.replace("\n", "\n     "))
        failed += bool(problems)
    print(f"{ran - failed} of {ran} cases passed")
    stale = [] if opts.only or partial else consoles.stale()
    for p in stale:
        print("FAIL " + p)
    if opts.set_exact_output:
        print(f"expected consoles written to {consoles.folder}")
    return 1 if failed or stale else 0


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
